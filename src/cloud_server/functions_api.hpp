#pragma once
// The two backend functions the client calls (send-workspace-invite, invite-open) and the public
// storage files (update manifests and packages) served from a folder.
#include "cloud_server/http_types.hpp"

namespace zephra::cloud {

struct ServerContext;
HttpResponse handleFunction(ServerContext& ctx, const HttpRequest& request, const std::string& name);
HttpResponse handlePublicStorage(ServerContext& ctx, const HttpRequest& request, const std::string& sub_path);

}  // namespace zephra::cloud
