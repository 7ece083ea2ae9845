#pragma once
// The REST table interface under /rest/v1: reads, upserts, updates and deletes of public tables,
// and remote procedures at /rest/v1/rpc/NAME. Each request is one transaction run as the caller,
// so the row-level security policies decide what it sees and changes.
#include "cloud_server/http_types.hpp"

namespace zephra::cloud {

struct ServerContext;
HttpResponse handleRest(ServerContext& ctx, const HttpRequest& request, const std::string& sub_path);

}  // namespace zephra::cloud
