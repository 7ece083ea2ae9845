// The one ordering of names the tree uses (the same as the page's `localeCompare`), and sibling
// order by sort order, then name.

#include "data/records.hpp"

#include <algorithm>
#include <cctype>

namespace zephra::data {

int localeCompare(std::string_view a, std::string_view b) {
	// Primary level: punctuation before digits before letters, letters without case; bytes
	// beyond ASCII after all of them in byte order.
	auto primary = [](unsigned char c) -> int {
		if (c >= 'A' && c <= 'Z') {
			return 0x200 + (c - 'A');
		}
		if (c >= 'a' && c <= 'z') {
			return 0x200 + (c - 'a');
		}
		if (c >= '0' && c <= '9') {
			return 0x100 + (c - '0');
		}
		if (c >= 0x80) {
			return 0x300 + c;
		}
		return c;
	};
	size_t n = std::min(a.size(), b.size());
	for (size_t i = 0; i < n; ++i) {
		int pa = primary(static_cast<unsigned char>(a[i]));
		int pb = primary(static_cast<unsigned char>(b[i]));
		if (pa != pb) {
			return pa < pb ? -1 : 1;
		}
	}
	if (a.size() != b.size()) {
		return a.size() < b.size() ? -1 : 1;
	}
	// Tertiary level: lower case sorts before upper case.
	for (size_t i = 0; i < n; ++i) {
		bool la = std::islower(static_cast<unsigned char>(a[i]));
		bool lb = std::islower(static_cast<unsigned char>(b[i]));
		if (la != lb) {
			return la ? -1 : 1;
		}
	}
	return 0;
}

namespace {
template <typename T>
std::vector<T> sortByOrderThenName(std::vector<T> items) {
	std::stable_sort(items.begin(), items.end(), [](const T &x, const T &y) {
		if (x.sortOrder != y.sortOrder) {
			return x.sortOrder < y.sortOrder;
		}
		return localeCompare(x.name, y.name) < 0;
	});
	return items;
}
} // namespace

std::vector<Folder> sortSiblings(std::vector<Folder> folders) {
	return sortByOrderThenName(std::move(folders));
}

std::vector<RequestRecord> sortSiblings(std::vector<RequestRecord> requests) {
	return sortByOrderThenName(std::move(requests));
}

} // namespace zephra::data
