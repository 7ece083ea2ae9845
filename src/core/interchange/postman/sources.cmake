# Files of this folder, listed by name.
target_sources(zephra_interchange PRIVATE
	${CMAKE_CURRENT_LIST_DIR}/postman_export.cpp
	${CMAKE_CURRENT_LIST_DIR}/postman_import.cpp
)
