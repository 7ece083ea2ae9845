#pragma once

// The signed-in user as the UI shows it, and the installation id's format.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace zephra::cloud {

struct AccountProfile {
	std::string id;
	std::string display_name;
	std::optional<std::string> avatar_url;
	std::optional<std::string> email;
};

// From the backend's user object: full_name, else name, else the e-mail's local part (the
// whole address when "@" is missing or first), else "User"; every candidate trimmed.
AccountProfile profileFromUser(const nlohmann::json &user);
// {id, displayName, avatarUrl, email} as the UI's `user` store field holds it.
nlohmann::json profileToJson(const AccountProfile &profile);

// An RFC 4122 UUID of versions 1–5 (variant 8, 9, a or b), any case.
bool isInstallationId(const std::string &text);

} // namespace zephra::cloud
