#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zephra::http {

// Reads one environment variable; nullopt when unset.
using EnvLookup = std::function<std::optional<std::string>(const char *name)>;
EnvLookup processEnvironment();

// The proxy a request to scheme://host:port goes through by the usual environment rules, or
// "" for a direct connection: `http_proxy`/`HTTP_PROXY` for http, `https_proxy`/`HTTPS_PROXY`
// for https, then `all_proxy`/`ALL_PROXY`; the lower-case spelling wins. `no_proxy`/`NO_PROXY`
// lists the hosts reached directly. Upper-case `HTTP_PROXY` is honoured too: the concern that
// makes some tools ignore it (a web server's CGI setting it from a request header) does not
// arise in a desktop program.
std::string proxyFromEnvironment(std::string_view scheme, std::string_view host, int port, const EnvLookup &env);

// `no_proxy` entries, comma- or blank-separated: `*` (every host), a host name that also
// covers its subdomains (a leading `.` or `*.` is allowed), an IP address, an IPv4 range in
// CIDR form, each optionally with `:port`. Names compare without regard to case.
bool matchesNoProxy(std::string_view no_proxy, std::string_view host, int port);

} // namespace zephra::http
