# Files of this folder, listed by name.
target_sources(zephra_interchange PRIVATE
	${CMAKE_CURRENT_LIST_DIR}/curl_postman_commands.cpp
	${CMAKE_CURRENT_LIST_DIR}/openapi_snippet_commands.cpp
)
