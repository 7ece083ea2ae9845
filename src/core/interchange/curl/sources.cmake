# Files of this folder, listed by name.
target_sources(zephra_interchange PRIVATE
	${CMAKE_CURRENT_LIST_DIR}/curl_build.cpp
	${CMAKE_CURRENT_LIST_DIR}/curl_export.cpp
	${CMAKE_CURRENT_LIST_DIR}/curl_import.cpp
	${CMAKE_CURRENT_LIST_DIR}/curl_parse.cpp
	${CMAKE_CURRENT_LIST_DIR}/curl_request_name.cpp
)
