/*
 * Builds a plain-text e-mail with its own headers. If an SMTP URL is set, the message is uploaded
 * through libcurl's SMTP client; otherwise it is written as an .eml file into the outbox folder.
 * The recipient is screened by plausibleAddress first, and messageText produces the complete
 * CRLF-terminated message that both paths send unchanged. NotConfigured is returned only when
 * neither an SMTP URL nor an outbox folder is set.
 */
#include "cloud_server/mail_outbox.hpp"

#include "cloud_server/jwt.hpp"
#include "cloud_server/server_context.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>

namespace zephra::cloud {

bool plausibleAddress(const std::string& address) {
	// Requires a local part, one @ and a domain with at least one dot. No part may contain
	// whitespace, angle brackets, commas, semicolons, colons, quotes, parentheses, square
	// brackets, backslashes or a second @. The whole address is capped at 254 characters.
	static const std::regex pattern(R"(^[^\s@<>,;:"()\[\]\\]+@[^\s@<>,;:"()\[\]\\]+\.[^\s@<>,;:"()\[\]\\]+$)");
	return address.size() <= 254 && std::regex_match(address, pattern);
}

namespace {

std::string messageText(const ServerSettings& settings, const MailMessage& message) {
	char date[64];
	std::time_t now = std::time(nullptr);
	std::tm tm {};
	gmtime_r(&now, &tm);
	// The Date header is written in UTC with a fixed +0000 offset.
	std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S +0000", &tm);
	std::string subject;
	// CR and LF become spaces so the subject stays on its own header line.
	for (char c : message.subject) subject += (c == '\r' || c == '\n') ? ' ' : c;
	std::string body;
	// Bare line feeds become CRLF (libcurl escapes lone dots when it speaks SMTP).
	for (char c : message.text) {
		if (c == '\r') continue;
		if (c == '\n') body += "\r\n";
		else body += c;
	}
	// The recipient is wrapped in angle brackets. The sender is used exactly as configured, so it
	// may carry a display name.
	return "From: " + settings.smtp_from + "\r\nTo: <" + message.to + ">\r\nSubject: " + subject + "\r\nDate: " + date +
	       "\r\nMessage-ID: <" + randomToken(12) + "@zephra-cloud>\r\nMIME-Version: 1.0\r\n"
	       "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
	       body + "\r\n";
}

// Read state for the libcurl upload: the message text and how much of it has been handed over so
// far.
struct Upload {
	const std::string* text;
	size_t offset = 0;
};

// libcurl read callback: copies up to size*count bytes from the current offset. Returning 0 once
// all the text is sent ends the upload.
size_t readChunk(char* buffer, size_t size, size_t count, void* user) {
	auto* up = static_cast<Upload*>(user);
	size_t n = std::min(size * count, up->text->size() - up->offset);
	std::memcpy(buffer, up->text->data() + up->offset, n);
	up->offset += n;
	return n;
}

std::string addressOf(const std::string& from) {
	auto lt = from.find('<');
	auto gt = from.find('>');
	if (lt != std::string::npos && gt != std::string::npos && gt > lt) return from.substr(lt, gt - lt + 1);
	return "<" + from + ">";
}

}  // namespace

MailResult sendMail(const ServerSettings& settings, const MailMessage& message) {
	if (!plausibleAddress(message.to)) return {MailOutcome::Failed, "Invalid recipient address"};
	std::string text = messageText(settings, message);
	if (!settings.smtp_url.empty()) {
		CURL* curl = curl_easy_init();
		if (!curl) return {MailOutcome::Failed, "Could not start the mail transfer"};
		// libcurl takes recipients as a list. The list is freed after the transfer whether or not
		// it succeeded.
		curl_slist* rcpt = curl_slist_append(nullptr, ("<" + message.to + ">").c_str());
		Upload up{&text};
		curl_easy_setopt(curl, CURLOPT_URL, settings.smtp_url.c_str());
		curl_easy_setopt(curl, CURLOPT_MAIL_FROM, addressOf(settings.smtp_from).c_str());
		curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt);
		curl_easy_setopt(curl, CURLOPT_READFUNCTION, readChunk);
		curl_easy_setopt(curl, CURLOPT_READDATA, &up);
		curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
		curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
		// TLS is used when the server offers it; otherwise the message goes unencrypted.
		curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
		// Credentials come from the environment, never from the command line (visible in ps).
		if (const char* user = std::getenv("ZEPHRA_SMTP_USER")) curl_easy_setopt(curl, CURLOPT_USERNAME, user);
		if (const char* pass = std::getenv("ZEPHRA_SMTP_PASSWORD")) curl_easy_setopt(curl, CURLOPT_PASSWORD, pass);
		CURLcode rc = curl_easy_perform(curl);
		curl_slist_free_all(rcpt);
		curl_easy_cleanup(curl);
		if (rc != CURLE_OK) return {MailOutcome::Failed, std::string("SMTP delivery failed: ") + curl_easy_strerror(rc)};
		return {MailOutcome::Sent, {}};
	}
	if (settings.outbox_dir.empty()) return {MailOutcome::NotConfigured, {}};
	std::error_code ec;
	// A failure here is ignored; open() below then fails and reports the error.
	std::filesystem::create_directories(settings.outbox_dir, ec);
	auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(
	                 std::chrono::system_clock::now().time_since_epoch())
	                 .count();
	// A millisecond timestamp plus a random suffix keeps file names distinct and roughly ordered
	// by creation time.
	std::string base = settings.outbox_dir + "/" + std::to_string(stamp) + "-" + randomToken(6);
	// Written beside its final name and renamed, so a reader never sees half a message.
	std::string tmp = base + ".tmp";
	// O_EXCL refuses to reuse an existing file, and mode 0600 limits access to the server's own
	// user.
	int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
	if (fd < 0) return {MailOutcome::Failed, "Could not write to the outbox folder"};
	bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
	close(fd);
	// On a short write, a failed fsync or a failed rename, the temporary file is removed.
	if (!ok || rename(tmp.c_str(), (base + ".eml").c_str()) != 0) {
		unlink(tmp.c_str());
		return {MailOutcome::Failed, "Could not write to the outbox folder"};
	}
	return {MailOutcome::Sent, {}};
}

}  // namespace zephra::cloud
