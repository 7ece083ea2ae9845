// Random identifiers: version 4 UUIDs from the kernel's random source.

#include "data/records.hpp"

#include <cstdio>
#include <random>
#include <sys/random.h>

namespace zephra::data {

std::string newUuid() {
	unsigned char bytes[16];
	size_t filled = 0;
	while (filled < sizeof bytes) {
		ssize_t n = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
		if (n <= 0) {
			break;
		}
		filled += static_cast<size_t>(n);
	}
	if (filled < sizeof bytes) {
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
