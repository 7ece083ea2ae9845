/*
 * Turns the backend's user object into the profile the UI shows, and checks installation id text.
 * textAt reads a string key defensively: a missing key, a wrong type or a non-object user all read
 * as empty.
 */
#include "cloud/account_profile.hpp"

#include "base/text.hpp"

#include <regex>

namespace zephra::cloud {

using nlohmann::json;

namespace {

std::string textAt(const json &object, const char *key) {
	if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return {};
	return object[key].get<std::string>();
}

} // namespace

AccountProfile profileFromUser(const json &user) {
	AccountProfile p;
	p.id = textAt(user, "id");
	// user_metadata is taken as given; textAt and the checks below cope with it not being an
	// object.
	json meta = user.is_object() && user.contains("user_metadata") ? user["user_metadata"] : json::object();
	std::string email = textAt(user, "email");
	if (!email.empty()) p.email = email;
	std::string name = base::trimmed(textAt(meta, "full_name"), base::ASCII_SPACE);
	if (name.empty())
		name = base::trimmed(textAt(meta, "name"), base::ASCII_SPACE);
	if (name.empty() && !email.empty()) {
		size_t at = email.find('@');
		name = base::trimmed(at == std::string::npos || at == 0 ? email : email.substr(0, at), base::ASCII_SPACE);
	}
	p.display_name = name.empty() ? "User" : name;
	if (meta.is_object() && meta.contains("avatar_url") && meta["avatar_url"].is_string())
		p.avatar_url = meta["avatar_url"].get<std::string>();
	return p;
}

json profileToJson(const AccountProfile &profile) {
	return {{"id", profile.id},
	        {"displayName", profile.display_name},
	        {"avatarUrl", profile.avatar_url ? json(*profile.avatar_url) : json(nullptr)},
	        {"email", profile.email ? json(*profile.email) : json(nullptr)}};
}

bool isInstallationId(const std::string &text) {
	// The pattern is compiled once, on first call.
	static const std::regex pattern("^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$",
	                                std::regex::icase);
	return std::regex_match(text, pattern);
}

} // namespace zephra::cloud
