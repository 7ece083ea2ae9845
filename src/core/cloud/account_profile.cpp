#include "cloud/account_profile.hpp"

#include <regex>

namespace zephra::cloud {

using nlohmann::json;

namespace {

std::string trim(const std::string &s) {
	size_t b = s.find_first_not_of(" \t\r\n\f\v");
	if (b == std::string::npos) return {};
	size_t e = s.find_last_not_of(" \t\r\n\f\v");
	return s.substr(b, e - b + 1);
}

std::string textAt(const json &object, const char *key) {
	if (!object.is_object() || !object.contains(key) || !object[key].is_string()) return {};
	return object[key].get<std::string>();
}

} // namespace

AccountProfile profileFromUser(const json &user) {
	AccountProfile p;
	p.id = textAt(user, "id");
	json meta = user.is_object() && user.contains("user_metadata") ? user["user_metadata"] : json::object();
	std::string email = textAt(user, "email");
	if (!email.empty()) p.email = email;
	std::string name = trim(textAt(meta, "full_name"));
	if (name.empty()) name = trim(textAt(meta, "name"));
	if (name.empty() && !email.empty()) {
		size_t at = email.find('@');
		name = trim(at == std::string::npos || at == 0 ? email : email.substr(0, at));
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
	static const std::regex pattern("^[0-9a-f]{8}-[0-9a-f]{4}-[1-5][0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$",
	                                std::regex::icase);
	return std::regex_match(text, pattern);
}

} // namespace zephra::cloud
