#pragma once
// The realtime change feed at /realtime/v1/websocket: the Phoenix channel protocol (JSON,
// vsn 1.0.0) with postgres_changes subscriptions. The database announces changes with
// pg_notify('zephra_changes', …) carrying keys only; every changed row is read again as each
// subscriber, so a subscriber never receives a row its policies would not let it SELECT.
#include "cloud_server/pg.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include <memory>
#include <string>

namespace zephra::cloud {

struct ServerContext;
struct Realtime;

std::unique_ptr<Realtime, void (*)(Realtime*)> startRealtime(ServerContext& ctx, const ConnParams& listen_params);
void stopRealtime(Realtime& realtime);

// Takes over an upgraded connection (the HTTP layer has checked the path).
void acceptRealtimeSocket(ServerContext& ctx, boost::asio::ip::tcp::socket socket,
                          boost::beast::http::request<boost::beast::http::string_body> request);

}  // namespace zephra::cloud
