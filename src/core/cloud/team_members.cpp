/*
 * Turns a member row and the signed-in user's identity into the texts the team screens show: a
 * name, the line under it, initials of up to two characters, and a JSON object that bundles these
 * with the raw fields. Each text falls back in turn through the display name, the row's e-mail and
 * the signed-in user's own e-mail before using a fixed placeholder. A member counts as the
 * signed-in user only when the user ids match and the self id is not empty. sortMembersByRank
 * orders a list by role rank and then by a lowercased name key, and keeps the incoming order of
 * entries that tie.
 */
#include "cloud/team_members.hpp"

#include "base/text.hpp"
#include "cloud/row_fields.hpp"

#include <algorithm>
#include <cctype>

namespace zephra::cloud {

namespace {

std::string present(const std::optional<std::string> &text) {
	return text ? base::trimmed(*text) : std::string();
}

// An empty self id never matches, so a row with an empty user_id is not taken for the signed-in
// user when there is no self id.
bool isSelf(const MemberEntry &member, const SelfIdentity &self) {
	return !self.user_id.empty() && member.user_id == self.user_id;
}

// A display name worth showing: present and not the placeholder "user".
std::string usableDisplayName(const MemberEntry &member) {
	std::string name = present(member.display_name);
	return base::asciiLower(name) == "user" ? std::string() : name;
}

// The first `count` characters (whole UTF-8 sequences) of `text`.
std::string leadingCharacters(const std::string &text, size_t count) {
	size_t i = 0;
	while (i < text.size() && count > 0) {
		unsigned char c = static_cast<unsigned char>(text[i]);
		// The byte length comes from the lead byte: 110xxxxx gives 2, 1110xxxx gives 3 and
		// 11110xxx gives 4. A continuation or invalid byte counts as one character, so the loop
		// always advances. For example, "Émile" with count 1 takes 2 bytes.
		size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
		// The clamp stops a sequence cut short at the end of the text from running past the
		// string.
		i = std::min(text.size(), i + len);
		--count;
	}
	return text.substr(0, i);
}

std::string upper(std::string text) {
	// The cast to unsigned char keeps std::toupper defined for bytes above 0x7F.
	for (char &c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
	return text;
}

} // namespace

std::string memberName(const MemberEntry &member, const SelfIdentity &self) {
	bool me = isSelf(member, self);
	std::string suffix = me ? " (you)" : "";
	if (std::string name = usableDisplayName(member); !name.empty()) return name + suffix;
	if (std::string email = present(member.email); !email.empty()) return email + suffix;
	// Only the signed-in member with no usable name and no e-mail gets here. It falls back to the
	// identity's e-mail, or to "You" when that is empty too.
	if (me) {
		std::string own = base::trimmed(self.email);
		return own.empty() ? "You" : own + " (you)";
	}
	return "Workspace member";
}

// Other members show their e-mail. The signed-in user shows the identity's e-mail even when the
// row holds a different one. If the signed-in user's identity e-mail is empty, the role
// description is shown even when the row has an e-mail.
std::string memberLine(const MemberEntry &member, const SelfIdentity &self) {
	bool me = isSelf(member, self);
	std::string email = present(member.email);
	if (!me && !email.empty()) return email;
	if (me && !base::trimmed(self.email).empty())
		return base::trimmed(self.email);
	return std::string(roleDescription(member.role));
}

std::string memberInitials(const MemberEntry &member, const SelfIdentity &self) {
	// Unlike memberName, this does not drop the placeholder "user", so such a name gives "US".
	std::string name = present(member.display_name);
	if (!name.empty()) {
		std::vector<std::string> words;
		size_t i = 0;
		// At most two words are collected. "Ada Lovelace King" gives "AL", and the third word is
		// never read.
		while (i < name.size() && words.size() < 2) {
			while (i < name.size() && std::isspace(static_cast<unsigned char>(name[i]))) ++i;
			size_t start = i;
			while (i < name.size() && !std::isspace(static_cast<unsigned char>(name[i]))) ++i;
			if (i > start) words.push_back(name.substr(start, i - start));
		}
		if (words.size() >= 2) return upper(leadingCharacters(words[0], 1) + leadingCharacters(words[1], 1));
		// The name is trimmed and not empty, so here it is a single word, and its first two
		// characters are used: "ada" gives "AD".
		return upper(leadingCharacters(name, 2));
	}
	std::string email = present(member.email);
	// The identity's e-mail is used only for the signed-in member and only when the row has none.
	if (email.empty() && isSelf(member, self))
		email = base::trimmed(self.email);
	if (!email.empty()) return upper(leadingCharacters(email, 2));
	return "??";
}

// The key is recomputed on each comparison. Entries with neither a name nor an e-mail have an
// empty key, so they come first within their rank. stable_sort keeps full ties in the backend's
// order.
void sortMembersByRank(std::vector<MemberEntry> &members) {
	auto key = [](const MemberEntry &m) {
		std::string name = present(m.display_name);
		if (name.empty()) name = present(m.email);
		return base::asciiLower(name);
	};
	std::stable_sort(members.begin(), members.end(), [&](const MemberEntry &a, const MemberEntry &b) {
		if (roleRank(a.role) != roleRank(b.role)) return roleRank(a.role) < roleRank(b.role);
		return key(a) < key(b);
	});
}

nlohmann::json memberToJson(const MemberEntry &member, const SelfIdentity &self) {
	// displayName and email keep the raw, untrimmed values, or null when absent. Only the derived
	// name, line and initials are trimmed.
	return {{"userId", member.user_id},
	        {"role", roleName(member.role)},
	        {"displayName", member.display_name ? nlohmann::json(*member.display_name) : nlohmann::json(nullptr)},
	        {"email", member.email ? nlohmann::json(*member.email) : nlohmann::json(nullptr)},
	        {"name", memberName(member, self)},
	        {"line", memberLine(member, self)},
	        {"initials", memberInitials(member, self)},
	        {"isSelf", !self.user_id.empty() && member.user_id == self.user_id}};
}

} // namespace zephra::cloud
