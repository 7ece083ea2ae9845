#pragma once

// JSON text parsed with a limit on nesting. The parser itself is iterative, but copying,
// comparing and printing a value recurse once per level, so a document of a few hundred
// thousand brackets would overflow the stack long after it was accepted. Everything that reads
// JSON from outside the process (bridge calls, payload files, imports, stored rows, the script
// helper's answers, update manifests) reads it through here.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace zephra::base {

// Far deeper than any real collection, request body or bridge call (a folder level costs two).
inline constexpr int MAX_JSON_DEPTH = 256;

template <typename Json>
struct BoundedJson {
	std::optional<Json> value;
	std::string error; // readable, valid UTF-8; empty on success
};

// The parser's message without its exception prefix, made safe to show and to send as JSON.
std::string describeJsonError(std::string_view what);

namespace detail {

// Builds the value like the library's own parser, refusing to open a level past the limit.
template <typename Json>
class DepthLimitedSax : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
	using Base = nlohmann::detail::json_sax_dom_parser<Json>;
	DepthLimitedSax(Json &result, int max_depth) : Base(result, false), max_depth_(max_depth) {
	}
	bool start_object(std::size_t len) {
		return enter() && Base::start_object(len);
	}
	bool end_object() {
		--depth_;
		return Base::end_object();
	}
	bool start_array(std::size_t len) {
		return enter() && Base::start_array(len);
	}
	bool end_array() {
		--depth_;
		return Base::end_array();
	}
	template <class Exception>
	bool parse_error(std::size_t position, const std::string &token, const Exception &ex) {
		error_ = ex.what();
		(void)position;
		(void)token;
		return false;
	}
	bool tooDeep() const {
		return too_deep_;
	}
	const std::string &error() const {
		return error_;
	}

private:
	bool enter() {
		if (++depth_ > max_depth_) {
			too_deep_ = true;
			return false;
		}
		return true;
	}
	int max_depth_;
	int depth_ = 0;
	bool too_deep_ = false;
	std::string error_;
};

} // namespace detail

template <typename Json = nlohmann::json>
BoundedJson<Json> parseBoundedJson(std::string_view text, int max_depth = MAX_JSON_DEPTH) {
	BoundedJson<Json> out;
	Json value;
	detail::DepthLimitedSax<Json> sax(value, max_depth);
	bool ok = false;
	try {
		ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true, false);
	} catch (const std::exception &e) {
		out.error = describeJsonError(e.what());
		return out;
	}
	if (sax.tooDeep()) {
		out.error = "JSON is nested more than " + std::to_string(max_depth) + " levels deep";
		return out;
	}
	if (!ok) {
		out.error = describeJsonError(sax.error().empty() ? "Invalid JSON" : sax.error());
		return out;
	}
	out.value = std::move(value);
	return out;
}

} // namespace zephra::base
