/*
 * Keeps one running process per user and data folder by meeting on a Unix stream socket. A later
 * launch calls `claim` or `forwardToRunningInstance`: each connects, sends the JSON-encoded
 * `Handover`, half-closes its write side and waits for a one-byte acknowledgement. If nobody
 * accepts the connection, `claim` removes any leftover socket file, binds and listens, and this
 * process becomes the primary. The primary watches `listeningFd()` and calls `acceptOne` for each
 * readable event; `acceptOne` checks the peer's uid, reads to end of stream, decodes, and
 * acknowledges only a decoded hand-over. The destructor closes and unlinks the socket only when
 * this object became the primary.
 */
#include "host/single_instance.hpp"

#include "base/bounded_json.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zephra::host {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A hand-over is a command line: anything larger is not one.
constexpr size_t MAX_HANDOVER_BYTES = 1 << 20;

// Copies the path with its terminating NUL into the zeroed address. It returns false when the path
// and its NUL would not fit in `sun_path`, so a long path is refused rather than cut short.
bool fillAddress(const fs::path &path, sockaddr_un &addr) {
	std::memset(&addr, 0, sizeof addr);
	addr.sun_family = AF_UNIX;
	std::string p = path.string();
	if (p.size() >= sizeof addr.sun_path) {
		return false;
	}
	std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
	return true;
}

bool writeAll(int fd, const std::string &data) {
	size_t done = 0;
	while (done < data.size()) {
		// MSG_NOSIGNAL makes a peer that closed early produce an error instead of a SIGPIPE that
		// would end the process. Partial sends resume from `done`.
		ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
		if (n < 0) {
			if (errno == EINTR) {
				continue;
			}
			return false;
		}
		done += static_cast<size_t>(n);
	}
	return true;
}

// "" when `folder` is private to this user, else why not: nobody else may plant a socket where
// we look for ours.
std::string privateFolderProblem(const fs::path &folder) {
	struct stat st;
	// A failed stat, another owner or any group/other permission bit counts as not private. For
	// example, mode 0755 masked with 077 leaves 055 and is refused, while 0700 leaves 0.
	if (::stat(folder.c_str(), &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
		return "instance folder " + folder.string() + " is not private to this user";
	}
	return {};
}

enum class Delivery { Taken, NobodyListening, Refused };

// Connects to the socket; when somebody listens, sends the hand-over and waits for the
// primary's acknowledgement, so the links are not lost when the caller exits at once.
Delivery deliver(int fd, const sockaddr_un &addr, const Handover &handover) {
	if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
		return Delivery::NobodyListening;
	}
	bool sent = writeAll(fd, encodeHandover(handover));
	::shutdown(fd, SHUT_WR);
	char ack;
	// Refused covers both a failed send and a primary that closed without acknowledging, for
	// example because it could not decode the hand-over.
	return sent && ::recv(fd, &ack, 1, 0) == 1 ? Delivery::Taken : Delivery::Refused;
}

} // namespace

bool forwardToRunningInstance(const fs::path &socket_path, const Handover &handover) {
	sockaddr_un addr;
	// The folder is checked before connecting, so nothing is sent to a socket in a folder that is
	// not private to this user.
	if (!fillAddress(socket_path, addr) || !privateFolderProblem(socket_path.parent_path()).empty()) {
		return false;
	}
	int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0) {
		return false;
	}
	Delivery delivery = deliver(fd, addr, handover);
	::close(fd);
	return delivery == Delivery::Taken;
}

fs::path SingleInstance::socketPathFor(const fs::path &data_dir) {
	fs::path base;
	// An empty XDG_RUNTIME_DIR is treated as unset.
	if (const char *runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
		base = fs::path(runtime) / "zephra";
	} else {
		base = fs::temp_directory_path() / ("zephra-" + std::to_string(::getuid()));
	}
	std::error_code ec;
	// Different spellings of the same data folder (relative, with `..`, through a symlink) resolve
	// to one path and so to one socket. On error, the path is hashed as given.
	fs::path canonical = fs::weakly_canonical(data_dir, ec);
	size_t hash = std::hash<std::string> {}((ec ? data_dir : canonical).string());
	char name[32];
	// The hash is padded to 16 hex digits: a hash of 0x1f gives "000000000000001f.sock".
	std::snprintf(name, sizeof name, "%016zx.sock", hash);
	return base / name;
}

SingleInstance::SingleInstance(fs::path socket_path) : path_(std::move(socket_path)) {
}

SingleInstance::~SingleInstance() {
	// Only a primary sets `listen_fd_`, so a forwarded or failed instance leaves the running
	// primary's socket file alone.
	if (listen_fd_ >= 0) {
		::close(listen_fd_);
		::unlink(path_.c_str());
	}
}

SingleInstance::Role SingleInstance::claim(const Handover &handover, std::string &error) {
	sockaddr_un addr;
	if (!fillAddress(path_, addr)) {
		error = "instance socket path too long: " + path_.string();
		return Role::Failed;
	}
	// The folder is private so nobody else can plant a socket where we look for ours.
	std::error_code ec;
	fs::create_directories(path_.parent_path(), ec);
	::chmod(path_.parent_path().c_str(), 0700);
	if (auto problem = privateFolderProblem(path_.parent_path()); !problem.empty()) {
		error = problem;
		return Role::Failed;
	}

	int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
	if (fd < 0) {
		error = std::string("socket: ") + std::strerror(errno);
		return Role::Failed;
	}
	// Connecting first decides the role: when a primary is listening, this process only forwards.
	if (Delivery delivery = deliver(fd, addr, handover); delivery != Delivery::NobodyListening) {
		::close(fd);
		if (delivery == Delivery::Taken) {
			return Role::Forwarded;
		}
		error = "the running instance did not take the hand-over";
		return Role::Failed;
	}
	// Nobody listening: a socket file left by a crashed instance is stale.
	::unlink(path_.c_str());
	// Up to 8 connections may queue before the primary accepts them.
	if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
		error = "cannot listen on " + path_.string() + ": " + std::strerror(errno);
		::close(fd);
		return Role::Failed;
	}
	listen_fd_ = fd;
	return Role::Primary;
}

std::optional<Handover> SingleInstance::acceptOne() {
	// Also returns empty when no connection is waiting.
	int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
	if (fd < 0) {
		return std::nullopt;
	}
	ucred cred {};
	socklen_t len = sizeof cred;
	// SO_PEERCRED yields the connecting process's credentials. A peer running as another user is
	// closed without reading anything.
	if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
		::close(fd);
		return std::nullopt;
	}
	// The two-second receive timeout stops a peer that never half-closes from blocking the
	// primary. A timeout ends the loop like end of stream, and whatever arrived is then decoded.
	timeval timeout {2, 0};
	::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
	std::string data;
	char buffer[4096];
	for (;;) {
		ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
		if (n < 0 && errno == EINTR) {
			continue;
		}
		if (n <= 0) {
			break;
		}
		data.append(buffer, static_cast<size_t>(n));
		// The size is checked after each append, so reading stops as soon as more than 1 MiB has
		// arrived.
		if (data.size() > MAX_HANDOVER_BYTES) {
			::close(fd);
			return std::nullopt;
		}
	}
	auto handover = decodeHandover(data);
	// This byte is the acknowledgement that `deliver` waits for. It is sent only for a decodable
	// hand-over, so the sender otherwise sees Refused.
	if (handover) {
		::send(fd, "k", 1, MSG_NOSIGNAL);
	}
	::close(fd);
	return handover;
}

std::string encodeHandover(const Handover &handover) {
	// error_handler_t::replace substitutes invalid UTF-8 in the args or cwd instead of throwing,
	// so any command line still encodes, possibly altered.
	return json {{"args", handover.args}, {"cwd", handover.cwd}}.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<Handover> decodeHandover(const std::string &text) {
	try {
		auto bounded = base::parseBoundedJson(text);
		if (!bounded.value) {
			return std::nullopt;
		}
		const json &parsed = *bounded.value;
		Handover out;
		// A missing "args" key, or an element that is not a string, throws `json::exception`,
		// which is caught below as undecodable. A missing "cwd" becomes empty.
		for (const auto &arg : parsed.at("args")) {
			out.args.push_back(arg.get<std::string>());
		}
		out.cwd = parsed.value("cwd", "");
		return out;
	} catch (const json::exception &) {
		return std::nullopt;
	}
}

} // namespace zephra::host
