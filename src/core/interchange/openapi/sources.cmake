# Files of this folder, listed by name.
target_sources(zephra_interchange PRIVATE
	${CMAKE_CURRENT_LIST_DIR}/openapi_builder.cpp
	${CMAKE_CURRENT_LIST_DIR}/openapi_document.cpp
	${CMAKE_CURRENT_LIST_DIR}/openapi_fetch.cpp
	${CMAKE_CURRENT_LIST_DIR}/openapi_locate.cpp
)
# OpenAPI documents may be YAML.
find_package(yaml-cpp REQUIRED)
target_link_libraries(zephra_interchange PRIVATE yaml-cpp)
