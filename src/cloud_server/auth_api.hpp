#pragma once
// The auth service under /auth/v1: sign-up (optionally confirmed by e-mail), the password,
// refresh-token and PKCE grants, authorize, the current user and sign-out. Passwords are kept
// only as Argon2id hashes, refresh tokens and one-time codes only as SHA-256 hashes.
#include "cloud_server/http_types.hpp"

namespace zephra::cloud {

struct ServerContext;
HttpResponse handleAuth(ServerContext& ctx, const HttpRequest& request, const std::string& sub_path);

}  // namespace zephra::cloud
