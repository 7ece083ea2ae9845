# Files of this folder, listed by name.
target_sources(zephra_interchange PRIVATE
	${CMAKE_CURRENT_LIST_DIR}/snippet_generate.cpp
	${CMAKE_CURRENT_LIST_DIR}/snippet_highlight.cpp
	${CMAKE_CURRENT_LIST_DIR}/snippet_request.cpp
	${CMAKE_CURRENT_LIST_DIR}/snippet_targets.cpp
	${CMAKE_CURRENT_LIST_DIR}/snippet_templates_dart.cpp
	${CMAKE_CURRENT_LIST_DIR}/snippet_templates_js.cpp
	${CMAKE_CURRENT_LIST_DIR}/snippet_templates_langs.cpp
	${CMAKE_CURRENT_LIST_DIR}/snippet_templates_shell.cpp
)
