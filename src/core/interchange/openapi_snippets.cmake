# Files of this family, listed by name.
target_sources(zephra_interchange PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/openapi_snippets_placeholder.cpp)
