/*
 * Links the database's stored cookies to the HTTP engine's jar. It picks the jar a send uses,
 * converts cookies field by field between the stored and engine forms, and builds the cookie list
 * that scripts see for a URL. It also registers the cookie dialog's commands. Each command reads
 * its workspace argument, runs the database work through `local.run(...)` and blocks on `.get()`,
 * and turns any exception into a failure outcome. `cookie_header` goes from the database to the
 * engine form and then filters for one URL, the same path a send takes.
 */
#include "pipeline/workspace_cookies.hpp"

#include "bridge/command_table.hpp"
#include "data/local_data.hpp"

#include <map>

namespace zephra::pipeline {

using bridge::ArgSpec;
using bridge::CallContext;
using bridge::JsonType;
using bridge::Outcome;
using nlohmann::json;

// The first present value wins. If the UI names "w1" and the request has "w2", the jar is "w1". If
// neither is set and the collection has no workspace either, the key is "".
std::string cookieJarKey(const data::OptString &requested, const data::RequestRecord &draft,
                         const data::OptString &collection_workspace) {
	if (requested) {
		return *requested;
	}
	if (draft.workspaceId) {
		return *draft.workspaceId;
	}
	return collection_workspace.value_or("");
}

// Copies every field except the stored id, which the engine form does not carry.
http::HttpCookie toHttpCookie(const data::StoredCookie &c) {
	http::HttpCookie out;
	out.domain = c.domain;
	out.host_only = c.hostOnly;
	out.path = c.path;
	out.name = c.name;
	out.value = c.value;
	out.expires = c.expires;
	out.secure = c.secure;
	out.http_only = c.httpOnly;
	out.same_site = c.sameSite;
	return out;
}

// Leaves `id` at its default, because an engine cookie has no stored id.
data::StoredCookie toStoredCookie(const http::HttpCookie &c) {
	data::StoredCookie out;
	out.domain = c.domain;
	out.hostOnly = c.host_only;
	out.path = c.path;
	out.name = c.name;
	out.value = c.value;
	out.expires = c.expires;
	out.secure = c.secure;
	out.httpOnly = c.http_only;
	out.sameSite = c.same_site;
	return out;
}

std::vector<http::HttpCookie> toHttpCookies(const std::vector<data::StoredCookie> &cookies) {
	std::vector<http::HttpCookie> out;
	out.reserve(cookies.size());
	for (const auto &c : cookies) {
		out.push_back(toHttpCookie(c));
	}
	return out;
}

std::vector<data::StoredCookie> toStoredCookies(const std::vector<http::HttpCookie> &cookies) {
	std::vector<data::StoredCookie> out;
	out.reserve(cookies.size());
	for (const auto &c : cookies) {
		out.push_back(toStoredCookie(c));
	}
	return out;
}

json scriptCookies(const std::vector<http::HttpCookie> &jar, const std::string &url) {
	json out = json::array();
	// Only cookies that match `url` and have not expired at the current time are kept.
	for (const auto &c : http::cookiesForUrl(jar, url, http::unixNow())) {
		json j = toStoredCookie(c);
		// Takes out the `id` key that the stored form's JSON carries but that this conversion
		// never fills.
		j.erase("id");
		out.push_back(std::move(j));
	}
	return out;
}

namespace {

// An absent, null or non-string `workspaceId` gives "", the jar of local-only work.
std::string workspaceArg(const json &args) {
	auto it = args.find("workspaceId");
	return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Missing fields fall back to these defaults: host-only true, path "/", expires 0, and empty
// strings for the rest, including the id.
data::StoredCookie cookieArg(const json &j) {
	data::StoredCookie c;
	c.id = j.value("id", "");
	c.domain = j.value("domain", "");
	c.hostOnly = j.value("hostOnly", true);
	c.path = j.value("path", "/");
	c.name = j.value("name", "");
	c.value = j.value("value", "");
	c.expires = j.value("expires", std::int64_t {0});
	c.secure = j.value("secure", false);
	c.httpOnly = j.value("httpOnly", false);
	c.sameSite = j.value("sameSite", "");
	return c;
}

// Lets the UI leave out the workspace or send null, and both mean the local-only jar.
ArgSpec workspaceSpec() {
	return ArgSpec::optional_("workspaceId", JsonType::String).orNull();
}

} // namespace

// Every handler captures `local` by reference, so `local` must outlive the table's use of these
// commands.
void registerCookieCommands(bridge::CommandTable &table, data::LocalData &local) {
	table.add(bridge::asyncCommand(
	    "list_cookies", {workspaceSpec()}, [&local](const json &args, const CallContext &) {
		    std::string workspace = workspaceArg(args);
		    try {
			    // Passes the current time, so the listing is filtered by expiry as of this call.
			    auto cookies = local.run([&](data::Repository &repo) { return data::listCookies(repo, workspace, http::unixNow()); }).get();
			    // Grouped by domain, the domains in order, as the dialog lists them.
			    std::map<std::string, json> groups;
			    for (const auto &c : cookies) {
				    // `operator[]` inserts a null JSON value for a new domain, and the next check
				    // turns it into an array the first time only. `std::map` keeps the domains
				    // sorted.
				    auto &group = groups[c.domain];
				    if (group.is_null()) {
					    group = json::array();
				    }
				    group.push_back(c);
			    }
			    json out = json::array();
			    for (auto &[domain, list] : groups) {
				    // Moves each list out, since `groups` is dropped after this loop.
				    out.push_back({{"domain", domain}, {"cookies", std::move(list)}});
			    }
			    return Outcome::success(json {{"domains", std::move(out)}});
		    } catch (const std::exception &e) {
			    return Outcome::failure(e.what());
		    }
	    }));

	table.add(bridge::asyncCommand(
	    "save_cookie",
	    {workspaceSpec(),
	     ArgSpec::required_("cookie", JsonType::Object)
	         .withFields({ArgSpec::optional_("id", JsonType::String), ArgSpec::required_("domain", JsonType::String),
	                      ArgSpec::required_("name", JsonType::String), ArgSpec::optional_("value", JsonType::String),
	                      ArgSpec::optional_("path", JsonType::String), ArgSpec::optional_("hostOnly", JsonType::Boolean),
	                      ArgSpec::optional_("expires", JsonType::Integer), ArgSpec::optional_("secure", JsonType::Boolean),
	                      ArgSpec::optional_("httpOnly", JsonType::Boolean), ArgSpec::optional_("sameSite", JsonType::String)})},
	    [&local](const json &args, const CallContext &) {
		    std::string workspace = workspaceArg(args);
		    // The arg spec has already required `cookie` to be an object with string `domain` and
		    // `name`, so indexing it here is checked input.
		    data::StoredCookie cookie = cookieArg(args["cookie"]);
		    try {
			    auto saved = local.run([&](data::Repository &repo) { return data::saveCookie(repo, workspace, cookie); }).get();
			    // An empty result carries the store's own reason in `saved.error`, and the UI gets
			    // that text unchanged.
			    if (!saved.cookie) {
				    return Outcome::failure(saved.error);
			    }
			    return Outcome::success(json(*saved.cookie));
		    } catch (const std::exception &e) {
			    return Outcome::failure(e.what());
		    }
	    }));

	table.add(bridge::asyncCommand(
	    "delete_cookie", {workspaceSpec(), ArgSpec::required_("id", JsonType::String)},
	    [&local](const json &args, const CallContext &) {
		    std::string workspace = workspaceArg(args);
		    std::string id = args["id"].get<std::string>();
		    try {
			    bool deleted = local.run([&](data::Repository &repo) { return data::deleteCookie(repo, workspace, id); }).get();
			    // Reports whether a cookie with that id was found and removed, rather than failing
			    // on an unknown id.
			    return Outcome::success(json {{"deleted", deleted}});
		    } catch (const std::exception &e) {
			    return Outcome::failure(e.what());
		    }
	    }));

	table.add(bridge::asyncCommand(
	    "clear_cookies", {workspaceSpec(), ArgSpec::optional_("domain", JsonType::String).orNull()},
	    [&local](const json &args, const CallContext &) {
		    std::string workspace = workspaceArg(args);
		    std::optional<std::string> domain;
		    // A missing or null `domain` leaves `domain` empty, and `clearCookies` receives it
		    // that way.
		    if (args.contains("domain") && args["domain"].is_string()) {
			    domain = args["domain"].get<std::string>();
		    }
		    try {
			    int n = local.run([&](data::Repository &repo) { return data::clearCookies(repo, workspace, domain); }).get();
			    // Returns how many cookies were removed, which may be 0.
			    return Outcome::success(json {{"deleted", n}});
		    } catch (const std::exception &e) {
			    return Outcome::failure(e.what());
		    }
	    }));

	// The `Cookie` header a request to `url` would carry from the jar: copied cURL commands
	// and code snippets add it.
	table.add(bridge::asyncCommand(
	    "cookie_header", {workspaceSpec(), ArgSpec::required_("url", JsonType::String)},
	    [&local](const json &args, const CallContext &) {
		    std::string workspace = workspaceArg(args);
		    std::string url = args["url"].get<std::string>();
		    try {
			    // Loads the jar filtered by expiry, converts it to the engine form, keeps the
			    // cookies a request to `url` would send, and formats them as one header value.
			    auto cookies = local.run([&](data::Repository &repo) { return data::listCookies(repo, workspace, http::unixNow()); }).get();
			    return Outcome::success(
			        json {{"header", http::cookieHeaderValue(http::cookiesForUrl(toHttpCookies(cookies), url, http::unixNow()))}});
		    } catch (const std::exception &e) {
			    return Outcome::failure(e.what());
		    }
	    }));
}

} // namespace zephra::pipeline
