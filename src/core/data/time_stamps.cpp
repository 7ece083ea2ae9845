// Times as records keep them: epoch milliseconds and ISO-8601 text in UTC, and the
// last-writer-wins comparison of two stamps.

#include "data/records.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace zephra::data {

namespace {

// ---- calendar arithmetic (proleptic Gregorian, UTC) ----------------------------------------

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
	// Day count relative to 1970-01-01, on a year shifted to start in March so the leap day ends
	// it. Trace 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and
	// 4*146097+135080-719468 = 0.
	y -= m <= 2;
	// Floors the division for negative years so era rounds down, keeping yoe in 0..399.
	const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
	const unsigned yoe = static_cast<unsigned>(y - era * 400);
	// Month index counted from March (March 0 … February 11); (153*i+2)/5 is the number of days
	// before that month.
	const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
	const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Inverse of daysFromCivil: z is days from 1970-01-01, and y, m, d receive the civil date.
void civilFromDays(std::int64_t z, std::int64_t &y, unsigned &m, unsigned &d) {
	z += 719468;
	const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
	const unsigned doe = static_cast<unsigned>(z - era * 146097);
	const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
	y = static_cast<std::int64_t>(yoe) + era * 400;
	const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
	const unsigned mp = (5 * doy + 2) / 153;
	d = doy - (153 * mp + 2) / 5 + 1;
	m = mp < 10 ? mp + 3 : mp - 9;
	// January and February were counted in the shifted year, so they belong to the next civil
	// year.
	y += m <= 2;
}

bool isLeap(std::int64_t y) {
	return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned daysInMonth(std::int64_t y, unsigned m) {
	static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	// m must be 1..12; parseIso checks that before calling.
	return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view s, size_t &pos, size_t n, int &out) {
	if (pos + n > s.size()) {
		return false;
	}
	int value = 0;
	for (size_t i = 0; i < n; ++i) {
		char c = s[pos + i];
		if (c < '0' || c > '9') {
			return false;
		}
		value = value * 10 + (c - '0');
	}
	pos += n;
	out = value;
	return true;
}

} // namespace

std::int64_t nowEpochMs() {
	using namespace std::chrono;
	return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string nowIso() {
	return formatIso(nowEpochMs());
}

std::string formatIso(std::int64_t epoch_ms) {
	// Floor division keeps rest in 0..86399999 for times before 1970: -1 gives days -1 and rest
	// 86399999, printed as 1969-12-31T23:59:59.999Z.
	std::int64_t days = epoch_ms >= 0 ? epoch_ms / 86400000 : -((-epoch_ms + 86399999) / 86400000);
	std::int64_t rest = epoch_ms - days * 86400000;
	std::int64_t y;
	unsigned m, d;
	civilFromDays(days, y, m, d);
	int hh = static_cast<int>(rest / 3600000);
	int mm = static_cast<int>(rest / 60000 % 60);
	int ss = static_cast<int>(rest / 1000 % 60);
	int ms = static_cast<int>(rest % 1000);
	char buf[48];
	if (y >= 0 && y <= 9999) {
		std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<long long>(y), m, d, hh, mm, ss, ms);
	} else {
		// Outside four-digit years ISO-8601 uses a signed six-digit year.
		std::snprintf(buf, sizeof buf, "%c%06lld-%02u-%02uT%02d:%02d:%02d.%03dZ", y < 0 ? '-' : '+',
		              static_cast<long long>(y < 0 ? -y : y), m, d, hh, mm, ss, ms);
	}
	return buf;
}

// Accepts a date alone (midnight UTC) or with a time after T, t or a space; the seconds, a
// fraction after '.' or ',', and a zone of Z or ±hh, ±hhmm or ±hh:mm are optional. The zone is
// read only after a time.
std::optional<std::int64_t> parseIso(std::string_view s) {
	size_t pos = 0;
	std::int64_t year = 0;
	int part = 0;
	if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
		bool negative = s[0] == '-';
		pos = 1;
		int hi = 0, lo = 0;
		if (!digits(s, pos, 3, hi) || !digits(s, pos, 3, lo)) {
			return std::nullopt;
		}
		// The signed six-digit form; "-000000" is refused since year zero takes no minus sign.
		year = hi * 1000 + lo;
		if (negative) {
			if (year == 0) {
				return std::nullopt;
			}
			year = -year;
		}
	} else {
		if (!digits(s, pos, 4, part)) {
			return std::nullopt;
		}
		year = part;
	}
	int month = 1, day = 1, hour = 0, minute = 0, second = 0, millis = 0;
	// Month and day may be left out: "2024" means 2024-01-01, and a day is read only after a
	// month.
	if (pos < s.size() && s[pos] == '-') {
		++pos;
		if (!digits(s, pos, 2, month)) {
			return std::nullopt;
		}
		if (pos < s.size() && s[pos] == '-') {
			++pos;
			if (!digits(s, pos, 2, day)) {
				return std::nullopt;
			}
		}
	}
	// Checks the day against the real month length, so 2023-02-29 fails but 2024-02-29 parses.
	if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, static_cast<unsigned>(month))) {
		return std::nullopt;
	}
	std::int64_t offset_minutes = 0;
	if (pos < s.size() && (s[pos] == 'T' || s[pos] == 't' || s[pos] == ' ')) {
		++pos;
		if (!digits(s, pos, 2, hour) || pos >= s.size() || s[pos] != ':') {
			return std::nullopt;
		}
		++pos;
		if (!digits(s, pos, 2, minute)) {
			return std::nullopt;
		}
		if (pos < s.size() && s[pos] == ':') {
			++pos;
			if (!digits(s, pos, 2, second)) {
				return std::nullopt;
			}
			if (pos < s.size() && (s[pos] == '.' || s[pos] == ',')) {
				++pos;
				size_t start = pos;
				// Digits after the third add nothing because scale reaches 0: ".1239" gives 123
				// ms, truncated rather than rounded.
				int scale = 100;
				while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
					millis += (s[pos] - '0') * scale;
					scale /= 10;
					++pos;
				}
				if (pos == start) {
					return std::nullopt;
				}
			}
		}
		// 24:00 is allowed only with zero minutes, seconds and fraction; the sum below makes it
		// the next day's midnight.
		if (hour > 24 || minute > 59 || second > 59 || (hour == 24 && (minute || second || millis))) {
			return std::nullopt;
		}
		if (pos < s.size()) {
			char c = s[pos];
			if (c == 'Z' || c == 'z') {
				++pos;
			} else if (c == '+' || c == '-') {
				++pos;
				int oh = 0, om = 0;
				if (!digits(s, pos, 2, oh)) {
					return std::nullopt;
				}
				if (pos < s.size() && s[pos] == ':') {
					++pos;
					if (!digits(s, pos, 2, om)) {
						return std::nullopt;
					}
				} else if (pos < s.size()) {
					if (!digits(s, pos, 2, om)) {
						return std::nullopt;
					}
				}
				if (oh > 23 || om > 59) {
					return std::nullopt;
				}
				// The offset is subtracted below: "10:00+02:00" becomes 08:00 UTC.
				offset_minutes = (oh * 60 + om) * (c == '-' ? -1 : 1);
			}
		}
	}
	// Any trailing character, such as a second zone or stray text, rejects the whole string.
	if (pos != s.size()) {
		return std::nullopt;
	}
	std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
	return days * 86400000 + hour * 3600000LL + minute * 60000LL + second * 1000LL + millis - offset_minutes * 60000;
}

// A stamp strictly later than the previous one and no earlier than now: when the previous is ahead
// of the clock, the result is previous + 1 ms. A null or unparsable previous gives now.
std::string bumpTimestamp(const OptString &previous) {
	std::int64_t base = 0;
	if (previous) {
		if (auto parsed = parseIso(*previous)) {
			base = *parsed + 1;
		}
	}
	return formatIso(std::max(base, nowEpochMs()));
}

// A missing or empty local stamp lets the remote win; a missing remote keeps the local. Equal
// stamps keep the local.
bool isRemoteNewer(const OptString &local, const OptString &remote) {
	if (!local || local->empty()) {
		return true;
	}
	if (!remote || remote->empty()) {
		return false;
	}
	auto l = parseIso(*local);
	auto r = parseIso(*remote);
	if (!l || !r) {
		// When either stamp fails to parse, plain text ordering decides, which matches time order
		// only for same-format stamps.
		return *remote > *local;
	}
	return *r > *l;
}

} // namespace zephra::data
