/*
 * Serves canned answers on a loopback HTTP server. The test registers an Answer per path with
 * set(). A catch-all GET handler records each request's Accept header, then answers from the map
 * or with a 404 JSON body. The handler and the test-side set()/accept() calls share both maps
 * under `mutex_`.
 */
#include "update/update_server.hpp"

#include <algorithm>
#include <memory>

namespace zephra::updatetest {

UpdateServer::UpdateServer()
    : server_([this](httplib::Server &s) {
	      // The ".*" pattern routes every path here, so unknown paths reach the 404 branch below.
	      s.Get(".*", [this](const httplib::Request &req, httplib::Response &res) {
		      std::lock_guard lock(mutex_);
		      // Recorded before the lookup, so 404 paths also keep their header. A later request
		      // for the same path overwrites it.
		      accepts_[req.path] = req.get_header_value("Accept");
		      auto it = answers_.find(req.path);
		      if (it == answers_.end()) {
			      res.status = 404;
			      res.set_content("{\"error\":\"not_found\"}", "application/json");
			      return;
		      }
		      Answer a = it->second;
		      res.status = a.status;
		      if (a.chunked) {
			      // The provider runs after the handler returns, so the body is held in a
			      // shared_ptr the copyable lambda owns, unaffected by later set() calls.
			      auto body = std::make_shared<std::string>(a.body);
			      res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink &sink) {
				      // At most 40000 bytes per call. A 100000-byte body goes out as 40000, 40000
				      // and 20000, with done() after the third. An empty body calls done() at
				      // once.
				      size_t n = std::min<size_t>(40000, body->size() - offset);
				      if (n > 0) {
					      sink.write(body->data() + offset, n);
				      }
				      if (offset + n >= body->size()) {
					      sink.done();
				      }
				      return true;
			      });
		      } else {
			      res.set_content(a.body, "application/octet-stream");
		      }
	      });
      }) {
}

void UpdateServer::set(const std::string &path, Answer answer) {
	std::lock_guard lock(mutex_);
	answers_[path] = std::move(answer);
}

std::string UpdateServer::accept(const std::string &path) {
	std::lock_guard lock(mutex_);
	// operator[] inserts an empty entry, so a path never requested gives "".
	return accepts_[path];
}

} // namespace zephra::updatetest
