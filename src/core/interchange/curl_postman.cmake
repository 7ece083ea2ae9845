# Files of this family, listed by name.
target_sources(zephra_interchange PRIVATE
	${CMAKE_CURRENT_SOURCE_DIR}/curl_build.cpp
	${CMAKE_CURRENT_SOURCE_DIR}/curl_export.cpp
	${CMAKE_CURRENT_SOURCE_DIR}/curl_import.cpp
	${CMAKE_CURRENT_SOURCE_DIR}/curl_parse.cpp
	${CMAKE_CURRENT_SOURCE_DIR}/curl_postman_commands.cpp
	${CMAKE_CURRENT_SOURCE_DIR}/curl_request_name.cpp
	${CMAKE_CURRENT_SOURCE_DIR}/import_persist.cpp
	${CMAKE_CURRENT_SOURCE_DIR}/oauth_cached_header.cpp
	${CMAKE_CURRENT_SOURCE_DIR}/postman_export.cpp
	${CMAKE_CURRENT_SOURCE_DIR}/postman_import.cpp
)
# URL parsing and the import tree are shared with the OpenAPI family; text helpers, the secret
# name rule and query decoding come from the pipeline; atomic file writes from prefs.
target_link_libraries(zephra_interchange PRIVATE zephra_http zephra_pipeline zephra_prefs)
