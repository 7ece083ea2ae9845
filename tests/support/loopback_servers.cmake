# Loopback test servers (cpp-httplib HTTP/1.1 and TLS, a raw byte-level HTTP/1.1 server,
# Debian's nghttpd for HTTP/2, a forwarding HTTP/SOCKS5 proxy, the HTTP one also over TLS,
# a throw-away CA for mutual TLS) as the library zephra_loopback_servers. Included by the
# suites and benchmarks that need it; safe to include more than once.
if(NOT TARGET zephra_loopback_servers)
	pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
	add_library(zephra_loopback_servers STATIC
		${CMAKE_CURRENT_LIST_DIR}/loopback_http_server.cpp
		${CMAKE_CURRENT_LIST_DIR}/nghttpd_server.cpp
		${CMAKE_CURRENT_LIST_DIR}/raw_http_server.cpp
		${CMAKE_CURRENT_LIST_DIR}/self_signed_cert.cpp
		${CMAKE_CURRENT_LIST_DIR}/test_pki.cpp
		${CMAKE_CURRENT_LIST_DIR}/tunnel_proxy.cpp
	)
	target_include_directories(zephra_loopback_servers PUBLIC ${CMAKE_CURRENT_LIST_DIR}/..)
	pkg_check_modules(LIBCRYPTO REQUIRED IMPORTED_TARGET libcrypto)
	pkg_check_modules(LIBSSL REQUIRED IMPORTED_TARGET libssl)
	target_link_libraries(zephra_loopback_servers PUBLIC PkgConfig::HTTPLIB PkgConfig::LIBCRYPTO PkgConfig::LIBSSL Threads::Threads)
endif()
