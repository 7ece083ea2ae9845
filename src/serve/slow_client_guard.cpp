#include "serve/slow_client_guard.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace zephra::serve {

namespace {

std::string keyOf(const std::string &address, int port) {
	return address + " " + std::to_string(port);
}

// The peer of a connected TCP socket whose local port is `port`; empty for anything else.
std::string peerOn(int fd, int port) {
	struct stat info {};
	if (::fstat(fd, &info) != 0 || !S_ISSOCK(info.st_mode)) {
		return {};
	}
	sockaddr_storage local {};
	socklen_t length = sizeof local;
	if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0 || local.ss_family != AF_INET) {
		return {};
	}
	if (ntohs(reinterpret_cast<sockaddr_in &>(local).sin_port) != port) {
		return {};
	}
	sockaddr_storage peer {};
	length = sizeof peer;
	if (::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0 || peer.ss_family != AF_INET) {
		return {}; // the listening socket has no peer
	}
	const auto &in = reinterpret_cast<sockaddr_in &>(peer);
	char text[INET_ADDRSTRLEN] = {};
	::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
	return keyOf(text, ntohs(in.sin_port));
}

} // namespace

SlowClientGuard::SlowClientGuard(int port, SlowClientLimits limits) : port_(port), limits_(limits) {
	thread_ = std::thread([this] { run(); });
}

SlowClientGuard::~SlowClientGuard() {
	{
		std::lock_guard lock(mutex_);
		stopping_ = true;
	}
	wake_.notify_all();
	thread_.join();
}

void SlowClientGuard::headArrived(const std::string &remote_addr, int remote_port) {
	std::lock_guard lock(mutex_);
	Connection &c = connections_[keyOf(remote_addr, remote_port)];
	c.waiting = false;
}

void SlowClientGuard::answered(const std::string &remote_addr, int remote_port) {
	std::lock_guard lock(mutex_);
	auto it = connections_.find(keyOf(remote_addr, remote_port));
	if (it != connections_.end()) {
		it->second.waiting = true;
		it->second.since = std::chrono::steady_clock::now();
	}
}

void SlowClientGuard::run() {
	std::unique_lock lock(mutex_);
	while (!stopping_) {
		wake_.wait_for(lock, limits_.sweep_every, [this] { return stopping_; });
		if (stopping_) {
			break;
		}
		lock.unlock();
		sweep();
		lock.lock();
	}
}

void SlowClientGuard::sweep() {
	// The process's own descriptors: the connections the library holds are among them.
	std::vector<std::pair<int, std::string>> found;
	if (DIR *dir = ::opendir("/proc/self/fd")) {
		while (dirent *entry = ::readdir(dir)) {
			char *end = nullptr;
			long fd = std::strtol(entry->d_name, &end, 10);
			if (end == entry->d_name || *end != '\0' || fd == ::dirfd(dir)) {
				continue;
			}
			if (std::string peer = peerOn(static_cast<int>(fd), port_); !peer.empty()) {
				found.emplace_back(static_cast<int>(fd), std::move(peer));
			}
		}
		::closedir(dir);
	}

	auto now = std::chrono::steady_clock::now();
	std::vector<int> to_end;
	{
		std::lock_guard lock(mutex_);
		for (auto &[key, c] : connections_) {
			c.seen = false;
		}
		for (auto &[fd, key] : found) {
			auto it = connections_.try_emplace(key).first;
			Connection &c = it->second;
			if (c.fd == -1) {
				// First seen now (its head may already have arrived between two sweeps).
				c.fd = fd;
				c.since = now;
			} else if (c.fd != fd) {
				// The same peer port again, on a new connection.
				c.fd = fd;
				c.waiting = true;
				c.since = now;
			}
			c.seen = true;
		}
		std::vector<std::pair<std::chrono::steady_clock::time_point, int>> waiting;
		for (auto it = connections_.begin(); it != connections_.end();) {
			Connection &c = it->second;
			if (!c.seen) {
				it = connections_.erase(it); // closed since
				continue;
			}
			if (c.waiting) {
				if (now - c.since > limits_.head_limit) {
					to_end.push_back(c.fd);
				} else {
					waiting.emplace_back(c.since, c.fd);
				}
			}
			++it;
		}
		if (waiting.size() > limits_.max_waiting) {
			std::sort(waiting.begin(), waiting.end());
			for (size_t i = 0; i < waiting.size() - limits_.max_waiting; i++) {
				to_end.push_back(waiting[i].second);
			}
		}
	}
	// Shut down, not closed: the library still owns the descriptor and closes it when its read
	// fails, so the number is never reused under its feet.
	for (int fd : to_end) {
		::shutdown(fd, SHUT_RDWR);
	}
}

} // namespace zephra::serve
