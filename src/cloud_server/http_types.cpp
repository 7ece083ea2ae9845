#include "cloud_server/http_types.hpp"

#include <cctype>

namespace zephra::cloud {

std::string HttpRequest::header(const std::string& name) const {
	auto it = headers.find(name);
	return it == headers.end() ? std::string() : it->second;
}

std::optional<std::string> HttpRequest::param(const std::string& name) const {
	for (const auto& [k, v] : query)
		if (k == name) return v;
	return std::nullopt;
}

HttpResponse jsonResponse(int status, const nlohmann::json& body) {
	HttpResponse r;
	r.status = status;
	r.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
	return r;
}

std::string percentDecode(std::string_view text, bool plus_as_space) {
	std::string out;
	out.reserve(text.size());
	for (size_t i = 0; i < text.size(); ++i) {
		char c = text[i];
		if (c == '%' && i + 2 < text.size() &&
		    std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
		    std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
			out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
			i += 2;
		} else if (c == '+' && plus_as_space) {
			out += ' ';
		} else {
			out += c;
		}
	}
	return out;
}

std::string percentEncode(std::string_view text) {
	static const char* digits = "0123456789ABCDEF";
	std::string out;
	for (unsigned char c : text) {
		if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
			out += static_cast<char>(c);
		} else {
			out += '%';
			out += digits[c >> 4];
			out += digits[c & 15];
		}
	}
	return out;
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query) {
	std::vector<std::pair<std::string, std::string>> out;
	size_t start = 0;
	while (start <= query.size()) {
		size_t end = query.find('&', start);
		if (end == std::string_view::npos) end = query.size();
		std::string_view part = query.substr(start, end - start);
		if (!part.empty()) {
			size_t eq = part.find('=');
			if (eq == std::string_view::npos)
				out.emplace_back(percentDecode(part, true), "");
			else
				out.emplace_back(percentDecode(part.substr(0, eq), true), percentDecode(part.substr(eq + 1), true));
		}
		start = end + 1;
	}
	return out;
}

std::string bearerToken(const HttpRequest& request) {
	std::string value = request.header("authorization");
	if (value.size() > 7 && (value.compare(0, 7, "Bearer ") == 0 || value.compare(0, 7, "bearer ") == 0))
		return value.substr(7);
	return {};
}

}  // namespace zephra::cloud
