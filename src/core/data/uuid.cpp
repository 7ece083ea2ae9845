// Random identifiers: version 4 UUIDs from the kernel's random source.

#include "data/records.hpp"

#include <cstdio>
#include <cstring>
#include <random>
#include <sys/random.h>

namespace zephra::data {

namespace {

// Fills `out` from the kernel's generator, taken a few kilobytes at a time: an import makes an
// id for each of hundreds of thousands of records, and a system call per id was a noticeable
// part of its time. Returns false when the generator is unavailable.
bool randomBytes(unsigned char (&out)[16]) {
	thread_local unsigned char pool[4096];
	thread_local size_t left = 0;
	if (left < sizeof out) {
		size_t filled = 0;
		while (filled < sizeof pool) {
			ssize_t n = ::getrandom(pool + filled, sizeof pool - filled, 0);
			if (n <= 0) {
				return false;
			}
			filled += static_cast<size_t>(n);
		}
		left = sizeof pool;
	}
	std::memcpy(out, pool + sizeof pool - left, sizeof out);
	std::memset(pool + sizeof pool - left, 0, sizeof out); // each byte is handed out once
	left -= sizeof out;
	return true;
}

} // namespace

std::string newUuid() {
	unsigned char bytes[16];
	if (!randomBytes(bytes)) {
		// The kernel's generator is unavailable (very old kernels, seccomp): any uniform source
		// is good enough for identifiers.
		std::random_device rd;
		for (auto &b : bytes) {
			b = static_cast<unsigned char>(rd() & 0xFF);
		}
	}
	bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
	bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
	static const char *hex = "0123456789abcdef";
	std::string out;
	out.reserve(36);
	for (int i = 0; i < 16; ++i) {
		if (i == 4 || i == 6 || i == 8 || i == 10) {
			out.push_back('-');
		}
		out.push_back(hex[bytes[i] >> 4]);
		out.push_back(hex[bytes[i] & 0x0F]);
	}
	return out;
}

} // namespace zephra::data
