#pragma once
// Delivers the server's e-mails (invitations, sign-up confirmations): through SMTP when the
// operator set an SMTP URL, else as .eml files in the outbox folder.
#include <string>

namespace zephra::cloud {

struct ServerSettings;

struct MailMessage {
	std::string to;
	std::string subject;
	std::string text;
};

enum class MailOutcome { Sent, NotConfigured, Failed };
struct MailResult {
	MailOutcome outcome = MailOutcome::Failed;
	std::string error;
};

// An address we are willing to put into a header: one mailbox, no line breaks or separators.
bool plausibleAddress(const std::string& address);
MailResult sendMail(const ServerSettings& settings, const MailMessage& message);

}  // namespace zephra::cloud
