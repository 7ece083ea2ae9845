#pragma once

#include <httplib.h>

namespace zephra::testkit {

// The routes of the HTTP/1.1 test server:
//   /bytes?n=N&fill=F&type=T   N bytes of makeBody(F), streamed in 64 KiB pieces
//   /delay?ms=M                answers "late" after M ms
//   /slow?first=N&ms=M         N bytes at once, then 4 KiB every M ms for a long while
//   /redirect?n=K              302 to /redirect?n=K-1 … /redirect?n=0 answers "arrived"
//   /redirect-to?status=S&to=U redirect with status S to U
//   /set-cookie-then-echo      302 to /echo with a Set-Cookie
//   /status?code=C             status C with the body "status C"
//   /echo                      JSON: method, body, headers (any method cpp-httplib knows)
//   /form                      JSON list of the multipart parts received (contents in Base64)
void installTestRoutes(httplib::Server &server);

} // namespace zephra::testkit
