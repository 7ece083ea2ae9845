#pragma once
// The HTTP/1.1 listener (Boost.Beast): reads requests with a body limit, routes them to the API
// modules, and hands WebSocket upgrades of the realtime path to the realtime module.
#include <boost/asio/io_context.hpp>

#include <string>

namespace zephra::cloud {

struct ServerContext;

struct ListenResult {
	unsigned short port = 0;
	std::string error;
};

ListenResult startHttpServer(boost::asio::io_context& io, ServerContext& ctx, const std::string& host,
                             unsigned short port);

}  // namespace zephra::cloud
