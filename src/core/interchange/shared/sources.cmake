# Files of this folder, listed by name.
target_sources(zephra_interchange PRIVATE
	${CMAKE_CURRENT_LIST_DIR}/import_persist.cpp
	${CMAKE_CURRENT_LIST_DIR}/oauth_cached_header.cpp
	${CMAKE_CURRENT_LIST_DIR}/openapi_import_tree.cpp
	${CMAKE_CURRENT_LIST_DIR}/snippet_json_text.cpp
	${CMAKE_CURRENT_LIST_DIR}/snippet_url.cpp
)
