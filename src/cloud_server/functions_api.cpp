/*
 * Answers two named functions and public file reads for the cloud server. handleFunction routes
 * send-workspace-invite, which lets a signed-in user e-mail an invitation whose links must match
 * fixed forms, and invite-open, a static page that passes the token on to the app.
 * handlePublicStorage serves files under the configured storage folder. It checks each path
 * segment first, then checks that the resolved file stays inside that folder.
 */
#include "cloud_server/functions_api.hpp"

#include "base/url_text.hpp"
#include "cloud_server/mail_outbox.hpp"
#include "cloud_server/server_context.hpp"

#include "base/html_escape.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace zephra::cloud {

namespace {

using base::htmlEscape;
using nlohmann::json;

// A missing key or a non-string value gives an empty string.
std::string field(const json& body, const char* key) {
	return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
}

// CR and LF become spaces before truncating, so caller text cannot start new lines in the subject
// or body; limit counts bytes.
std::string oneLine(std::string text, size_t limit) {
	for (char& c : text)
		if (c == '\r' || c == '\n') c = ' ';
	return text.substr(0, limit);
}

HttpResponse sendWorkspaceInvite(ServerContext& ctx, const HttpRequest& request) {
	// identifyCaller's refusal is returned as is; a caller that is identified but not signed in
	// gets 401 here.
	auto identified = identifyCaller(ctx, request);
	if (!identified.caller) return identified.refusal;
	if (identified.caller->role != "authenticated") return jsonResponse(401, {{"error", "Not authenticated"}});
	auto body = json::parse(request.body, nullptr, false);
	if (!body.is_object()) return jsonResponse(400, {{"error", "Expected a JSON object"}});
	std::string to = field(body, "to");
	std::string invite_url = field(body, "inviteUrl");
	std::string web_url = field(body, "inviteWebUrl");
	if (!plausibleAddress(to)) return jsonResponse(400, {{"error", "Invalid recipient address"}});
	// Only links to the app and to our own invitation page go out in our name.
	if (invite_url.rfind("orvane-api://invite?token=", 0) != 0)
		return jsonResponse(400, {{"error", "inviteUrl must be an orvane-api://invite link"}});
	// inviteWebUrl is optional, but when present it must contain the invite-open path with its
	// token parameter.
	if (!web_url.empty() && web_url.find("/functions/v1/invite-open?token=") == std::string::npos)
		return jsonResponse(400, {{"error", "inviteWebUrl must point at the invite-open page"}});
	std::string workspace = oneLine(field(body, "workspaceName"), 120);
	std::string inviter = oneLine(field(body, "inviterEmail"), 254);
	std::string role = oneLine(field(body, "role"), 20);
	// With an inviter the text starts "<inviter> invited you to join…", and without one "You were
	// invited to join…". The role clause and the web link appear only when given.
	std::string text = (inviter.empty() ? std::string("You were") : inviter + " invited you") +
	                   (inviter.empty() ? " invited" : "") + " to join the workspace \"" + workspace + "\" on Zephra" +
	                   (role.empty() ? "" : " as " + role) + ".\n\nOpen in Zephra: " + oneLine(invite_url, 600) + "\n" +
	                   (web_url.empty() ? "" : "Or open this page: " + oneLine(web_url, 800) + "\n");
	auto mail = sendMail(ctx.settings, {to, "Join \"" + workspace + "\" on Zephra", text});
	// An unconfigured mailer is not an error: the answer is 200 with skipped true. A failed send
	// gives 502.
	if (mail.outcome == MailOutcome::NotConfigured)
		return jsonResponse(200, {{"sent", false}, {"skipped", true}, {"reason", "resend_not_configured"}, {"error", nullptr}});
	if (mail.outcome == MailOutcome::Failed)
		return jsonResponse(502, {{"sent", false}, {"skipped", false}, {"error", mail.error}});
	return jsonResponse(200, {{"sent", true}, {"skipped", false}, {"error", nullptr}});
}

HttpResponse inviteOpen(const HttpRequest& request) {
	std::string token = request.param("token").value_or("");
	HttpResponse page;
	page.content_type = "text/html; charset=utf-8";
	// The policy allows no scripts and no outside loads, only the inline style.
	page.headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'");
	page.headers.emplace_back("Referrer-Policy", "no-referrer");
	// The 512-byte cap bounds the page size; an empty or oversized token gets a 400 page.
	if (token.empty() || token.size() > 512) {
		page.status = 400;
		page.body = "<!doctype html><meta charset=utf-8><title>Invitation</title><p>This invitation link has no token.</p>";
		return page;
	}
	// The token is percent-encoded for the URL, and the whole link is HTML-escaped because it is
	// placed in attribute values.
	std::string app_link = htmlEscape("orvane-api://invite?token=" + base::percentEncode(token, base::URI_UNRESERVED));
	// The meta refresh opens the app link at once; the button and the displayed token cover
	// browsers that do not follow it.
	page.body =
	    "<!doctype html><html><head><meta charset=utf-8><meta name=viewport content=\"width=device-width\">"
	    "<meta http-equiv=refresh content=\"0; url=" + app_link + "\"><title>Join the workspace in Zephra</title>"
	    "<style>body{font-family:sans-serif;max-width:32rem;margin:4rem auto;padding:0 1rem}"
	    "a.button{display:inline-block;padding:.6rem 1rem;background:#2563eb;color:#fff;border-radius:.4rem;"
	    "text-decoration:none}</style></head><body><h1>You're invited to a Zephra workspace</h1>"
	    "<p>Zephra should open by itself. If it does not, use the button.</p>"
	    "<p><a class=button href=\"" + app_link + "\">Open in Zephra</a></p>"
	    "<p>Invitation token: <code>" + htmlEscape(token) + "</code></p></body></html>";
	return page;
}

// The type is chosen from the extension alone; anything unlisted is sent as
// application/octet-stream.
std::string mimeType(const fs::path& path) {
	std::string ext = path.extension().string();
	if (ext == ".json") return "application/json";
	if (ext == ".txt" || ext == ".sig" || ext == ".minisig") return "text/plain; charset=utf-8";
	if (ext == ".html") return "text/html; charset=utf-8";
	if (ext == ".gz") return "application/gzip";
	if (ext == ".zip") return "application/zip";
	return "application/octet-stream";
}

HttpResponse storageError(int status, const std::string& error, const std::string& message) {
	return jsonResponse(status, {{"statusCode", std::to_string(status)}, {"error", error}, {"message", message}});
}

}  // namespace

HttpResponse handleFunction(ServerContext& ctx, const HttpRequest& request, const std::string& name) {
	if (name == "send-workspace-invite" && request.method == "POST") return sendWorkspaceInvite(ctx, request);
	if (name == "invite-open" && (request.method == "GET" || request.method == "HEAD")) return inviteOpen(request);
	return jsonResponse(404, {{"error", "Function not found"}, {"code", "NOT_FOUND"}});
}

HttpResponse handlePublicStorage(ServerContext& ctx, const HttpRequest& request, const std::string& sub_path) {
	if (request.method != "GET" && request.method != "HEAD") return storageError(405, "Method not allowed", "Method not allowed");
	// With no storage folder configured, every object is reported missing.
	if (ctx.settings.storage_dir.empty()) return storageError(404, "not_found", "Object not found");
	// Every segment must be a plain name: no "..", ".", empty parts, backslashes or NUL bytes.
	std::vector<std::string> segments;
	std::stringstream ss(sub_path);
	std::string segment;
	// getline drops a trailing empty piece, so "a/b/" yields a and b. A leading or doubled slash
	// yields an empty segment and is refused, as is any name starting with a dot.
	while (std::getline(ss, segment, '/')) {
		if (segment.empty() || segment == "." || segment == ".." || segment.find('\\') != std::string::npos ||
		    segment.find('\0') != std::string::npos || segment[0] == '.')
			return storageError(400, "invalid_key", "Invalid object path");
		segments.push_back(segment);
	}
	// At least two segments are required: "releases/app.zip" passes, while "app.zip" alone gets
	// 400.
	if (segments.size() < 2) return storageError(400, "invalid_key", "Invalid object path");
	std::error_code ec;
	// Both the root and the target are resolved through symbolic links before they are compared.
	fs::path root = fs::canonical(ctx.settings.storage_dir, ec);
	if (ec) return storageError(404, "not_found", "Object not found");
	fs::path target = root;
	for (const auto& s : segments) target /= s;
	fs::path real = fs::canonical(target, ec);
	// A symbolic link inside the folder must not lead out of it either.
	auto [root_end, _] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
	// mismatch walks the root's components against the resolved path; reaching root.end() means
	// the file lies under the root. A failed canonical, such as for a missing file, sets ec and
	// gives 404.
	if (ec || root_end != root.end() || !fs::is_regular_file(real)) return storageError(404, "not_found", "Object not found");
	std::ifstream in(real, std::ios::binary);
	std::stringstream content;
	content << in.rdbuf();
	HttpResponse r;
	r.body = content.str();
	r.content_type = mimeType(real);
	r.headers.emplace_back("Cache-Control", "no-cache");
	// HEAD reads the file and sets its content type but returns an empty body.
	if (request.method == "HEAD") r.body.clear();
	return r;
}

}  // namespace zephra::cloud
