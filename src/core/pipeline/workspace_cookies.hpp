#pragma once

// The workspace cookie jar between the database and the engine: which jar a send uses, the
// conversions both ways, what scripts see as `pm.cookies`, and the cookies dialog's commands.

#include "data/cookie_store.hpp"
#include "data/records.hpp"
#include "http/cookie_jar.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace zephra::bridge {
class CommandTable;
}
namespace zephra::data {
class LocalData;
}

namespace zephra::pipeline {

// The jar of a send: the workspace the UI names, else the request's, else its collection's;
// "" is the jar of local-only work.
std::string cookieJarKey(const data::OptString &requested, const data::RequestRecord &draft,
                         const data::OptString &collection_workspace);

http::HttpCookie toHttpCookie(const data::StoredCookie &cookie);
data::StoredCookie toStoredCookie(const http::HttpCookie &cookie);
std::vector<http::HttpCookie> toHttpCookies(const std::vector<data::StoredCookie> &cookies);
std::vector<data::StoredCookie> toStoredCookies(const std::vector<http::HttpCookie> &cookies);

// `pm.cookies`' list: the jar's cookies a request to `url` would carry.
nlohmann::json scriptCookies(const std::vector<http::HttpCookie> &jar, const std::string &url);

// `list_cookies`, `save_cookie`, `delete_cookie`, `clear_cookies`, `cookie_header`.
void registerCookieCommands(bridge::CommandTable &table, data::LocalData &local);

} // namespace zephra::pipeline
