// Serves bodies on 127.0.0.1 for the whole-process comparisons: prints its port, then serves
// until standard input closes.
//   /bytes?n=N   N bytes of ASCII text labelled application/octet-stream, so the client must
//                check all of it for UTF-8 (the slowest case for the engine)
//   /small       a 13-byte text body
#include "support/loopback_http_server.hpp"

#include <cstdio>
#include <iostream>
#include <string>

int main() {
	static const std::string block(1 << 20, 'a');
	zephra::testkit::LoopbackHttpServer server([](httplib::Server &s) {
		s.new_task_queue = [] { return new httplib::ThreadPool(64); };
		s.Get("/bytes", [](const httplib::Request &req, httplib::Response &res) {
			size_t n = std::stoull(req.get_param_value("n"));
			res.set_content_provider(n, "application/octet-stream",
			                         [](size_t offset, size_t length, httplib::DataSink &sink) {
				                         size_t at = offset % block.size();
				                         return sink.write(block.data() + at, std::min(length, block.size() - at));
			                         });
		});
		s.Get("/small", [](const httplib::Request &, httplib::Response &res) { res.set_content("hello, bench\n", "text/plain"); });
	});
	std::printf("%d\n", server.port());
	std::fflush(stdout);
	std::string line;
	while (std::getline(std::cin, line)) {
	}
	return 0;
}
