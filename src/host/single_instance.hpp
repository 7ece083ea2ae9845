#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zephra::host {

// What a second launch hands to the first one.
struct Handover {
	std::vector<std::string> args; // the whole command line, program name first
	std::string cwd;
};

// One instance per user and data folder, through a Unix socket in a private folder
// ($XDG_RUNTIME_DIR, else /tmp/zephra-{uid}, mode 0700). Only a peer running as the same user
// is listened to.
class SingleInstance {
public:
	// The socket path for a data folder (distinct folders may run side by side).
	static std::filesystem::path socketPathFor(const std::filesystem::path &data_dir);

	explicit SingleInstance(std::filesystem::path socket_path);
	~SingleInstance();
	SingleInstance(const SingleInstance &) = delete;
	SingleInstance &operator=(const SingleInstance &) = delete;

	enum class Role { Primary, Forwarded, Failed };
	// Tries to hand `handover` to a running instance; when none answers, becomes the primary
	// and listens. `error` explains Failed.
	Role claim(const Handover &handover, std::string &error);

	// Primary only: the listening socket, to watch from an event loop.
	int listeningFd() const {
		return listen_fd_;
	}
	// Primary only: accepts one waiting connection and reads its hand-over. Empty when the
	// peer was not the same user or sent nothing readable.
	std::optional<Handover> acceptOne();

private:
	std::filesystem::path path_;
	int listen_fd_ = -1;
};

// Hands `handover` to the instance listening at `socket_path`, if one runs and takes it. Used
// by the `zephra` executable before it loads the desktop window, so a second launch costs no
// more than a small tool's start. False when nobody listens (or the folder is not private),
// and the caller goes on to start normally.
bool forwardToRunningInstance(const std::filesystem::path &socket_path, const Handover &handover);

// The wire form: a JSON object {"args": […], "cwd": "…"}.
std::string encodeHandover(const Handover &handover);
std::optional<Handover> decodeHandover(const std::string &text);

} // namespace zephra::host
