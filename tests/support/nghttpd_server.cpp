/*
 * Runs nghttpd as a child process serving a folder over TLS on 127.0.0.1. The constructor picks a
 * free port, spawns the server with that port, key and certificate, and waits until it accepts
 * connections. It tries a fresh port up to five times before throwing. The destructor terminates
 * and reaps the child.
 */
#include "support/nghttpd_server.hpp"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn so the server inherits this process's environment.
extern char **environ;

namespace zephra::testkit {

namespace {

const char NGHTTPD[] = "/usr/sbin/nghttpd";

// A port the system just handed out for 127.0.0.1; the server binds it right after.
int freeLoopbackPort() {
	// Binding with port 0 (left zero by the value-initialised address) lets the kernel pick a free
	// port, which getsockname reports; 0 is returned if any step fails.
	int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in addr {};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	socklen_t len = sizeof addr;
	int port = 0;
	if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
	    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) == 0) {
		port = ntohs(addr.sin_port);
	}
	if (fd >= 0) {
		::close(fd);
	}
	return port;
}

bool accepts(int port) {
	int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
	sockaddr_in addr {};
	addr.sin_family = AF_INET;
	addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
	addr.sin_port = htons(static_cast<uint16_t>(port));
	bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
	::close(fd);
	return ok;
}

} // namespace

// Tests can check this first and skip when nghttpd is not installed at this path.
bool NghttpdServer::available() {
	return ::access(NGHTTPD, X_OK) == 0;
}

NghttpdServer::NghttpdServer(const std::string &docroot, const std::string &cert_file, const std::string &key_file) {
	for (int attempt = 0; attempt < 5 && pid_ < 0; attempt++) {
		port_ = freeLoopbackPort();
		std::vector<std::string> args = {NGHTTPD, "--address=127.0.0.1", "--htdocs=" + docroot, "--echo-upload",
		                                 std::to_string(port_), key_file, cert_file};
		std::vector<char *> argv;
		for (auto &arg : args) {
			argv.push_back(arg.data());
		}
		argv.push_back(nullptr);
		posix_spawn_file_actions_t actions;
		posix_spawn_file_actions_init(&actions);
		// Stdout and stderr go to /dev/null so the server's output does not mix with the test
		// output.
		posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
		posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
		pid_t pid = -1;
		int rc = posix_spawn(&pid, NGHTTPD, &actions, nullptr, argv.data(), environ);
		posix_spawn_file_actions_destroy(&actions);
		if (rc != 0) {
			throw std::runtime_error("cannot start nghttpd");
		}
		auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
		bool ready = false;
		while (std::chrono::steady_clock::now() < until) {
			int status = 0;
			// An exited child is reaped here, and the next attempt uses a fresh port, since the
			// one just freed may have been taken.
			if (::waitpid(pid, &status, WNOHANG) == pid) {
				break; // exited: most likely the port was taken meanwhile; try another
			}
			if (accepts(port_)) {
				ready = true;
				break;
			}
			std::this_thread::sleep_for(std::chrono::milliseconds(10));
		}
		// A server that did not accept within 5 s is killed and reaped before the next attempt.
		if (ready) {
			pid_ = pid;
		} else {
			::kill(pid, SIGKILL);
			::waitpid(pid, nullptr, 0);
		}
	}
	if (pid_ < 0) {
		throw std::runtime_error("nghttpd did not start");
	}
}

NghttpdServer::~NghttpdServer() {
	// waitpid blocks until the server has exited, so no child outlives the object.
	if (pid_ > 0) {
		::kill(pid_, SIGTERM);
		::waitpid(pid_, nullptr, 0);
	}
}

std::string NghttpdServer::url(const std::string &path) const {
	return "https://127.0.0.1:" + std::to_string(port_) + path;
}

} // namespace zephra::testkit
