# Files of this family, listed by name.
find_package(yaml-cpp REQUIRED)
target_sources(zephra_interchange PRIVATE
	${CMAKE_CURRENT_SOURCE_DIR}/openapi_builder.cpp
	${CMAKE_CURRENT_SOURCE_DIR}/openapi_document.cpp
	${CMAKE_CURRENT_SOURCE_DIR}/openapi_fetch.cpp
	${CMAKE_CURRENT_SOURCE_DIR}/openapi_import_tree.cpp
	${CMAKE_CURRENT_SOURCE_DIR}/openapi_locate.cpp
	${CMAKE_CURRENT_SOURCE_DIR}/openapi_snippet_commands.cpp
	${CMAKE_CURRENT_SOURCE_DIR}/snippet_generate.cpp
	${CMAKE_CURRENT_SOURCE_DIR}/snippet_highlight.cpp
	${CMAKE_CURRENT_SOURCE_DIR}/snippet_json_text.cpp
	${CMAKE_CURRENT_SOURCE_DIR}/snippet_request.cpp
	${CMAKE_CURRENT_SOURCE_DIR}/snippet_targets.cpp
	${CMAKE_CURRENT_SOURCE_DIR}/snippet_templates_dart.cpp
	${CMAKE_CURRENT_SOURCE_DIR}/snippet_templates_js.cpp
	${CMAKE_CURRENT_SOURCE_DIR}/snippet_templates_langs.cpp
	${CMAKE_CURRENT_SOURCE_DIR}/snippet_templates_shell.cpp
	${CMAKE_CURRENT_SOURCE_DIR}/snippet_url.cpp
)
target_link_libraries(zephra_interchange PRIVATE yaml-cpp zephra_http zephra_pipeline zephra_prefs)
