/*
 * Converts the app's records between three forms and supplies the rules they share. Memory JSON
 * goes through to_json/from_json, whose readers wrap nlohmann values in NlohmannNode and use the
 * lenient reader templates; the row form writes nested parts as JSON text and reads them back
 * through RowView, the column helpers and readColumn, with jsonRow adapting backend JSON rows to
 * the same path. The cloud form builds Payloads and reads backend answers through the coerce
 * helpers, preferring a local record's values where the answer lacks them. Around these sit
 * identifier generation, ISO-8601 timestamps on a proleptic Gregorian calendar, method and role
 * rules, and sibling sorting.
 */
#include "data/records.hpp"

#include "base/bounded_json.hpp"

#include "data/record_readers.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include <sys/random.h>

namespace zephra::data {

namespace {

// ---- JSON access that never throws ---------------------------------------------------------

const json *field(const json &j, const char *key) {
	// Non-objects and missing keys both give nullptr, so the coerce helpers treat them alike.
	if (!j.is_object()) {
		return nullptr;
	}
	auto it = j.find(key);
	return it == j.end() ? nullptr : &*it;
}

using readers::NlohmannNode;

std::string getStr(const json &j, const char *key, const std::string &fallback = {}) {
	// The get* helpers wrap the value in a NlohmannNode, so memory JSON follows exactly the rules
	// used for stored text.
	return readers::str(NlohmannNode {&j}, key, fallback);
}

OptString getOptStr(const json &j, const char *key) {
	return readers::optStr(NlohmannNode {&j}, key);
}

bool getBool(const json &j, const char *key, bool fallback) {
	return readers::boolean(NlohmannNode {&j}, key, fallback);
}

std::optional<double> numberOf(const json *v) {
	// A null pointer gives nullopt; otherwise the value if it is a finite number, else nullopt.
	return v ? readers::finiteNumber(std::optional<NlohmannNode>(NlohmannNode {v})) : std::nullopt;
}

std::int64_t getInt(const json &j, const char *key, std::int64_t fallback) {
	return readers::integer(NlohmannNode {&j}, key, fallback);
}

double getNumber(const json &j, const char *key, double fallback) {
	return readers::number(NlohmannNode {&j}, key, fallback);
}

json opt(const OptString &s) {
	// Absent optional text becomes JSON null rather than a missing key.
	return s ? json(*s) : json(nullptr);
}

// A JSON field of a backend row or payload: text is parsed, other values used as they are,
// null/missing/unparseable give nullopt (the caller's fallback).
std::optional<json> remoteJson(const json *v) {
	if (!v || v->is_null()) {
		return std::nullopt;
	}
	if (v->is_string()) {
		auto parsed = base::parseBoundedJson(v->get_ref<const std::string &>());
		// Text holding "null" also gives nullopt, since a parsed null is treated like a missing
		// field; non-text values are copied as they are.
		if (!parsed.value || parsed.value->is_null()) {
			return std::nullopt;
		}
		return std::move(*parsed.value);
	}
	return *v;
}

template <typename T>
std::vector<T> listOf(const json *v) {
	std::vector<T> out;
	if (v && v->is_array()) {
		out.reserve(v->size());
		for (const auto &element : *v) {
			if (element.is_object()) {
				out.push_back(element.get<T>());
			}
		}
	}
	return out;
}

// JS-like text of a number: whole numbers without a fraction.
std::string numberText(double d) {
	// The bound is 2^53, below which a double holds every whole number exactly; 3.0 prints "3",
	// while 2.5 and larger whole values use nlohmann's number text.
	if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.007199254740992e15) {
		return std::to_string(static_cast<std::int64_t>(d));
	}
	return json(d).dump();
}

bool isBlank(const std::string &s) {
	// Empty text counts as blank, since all_of over no characters is true.
	return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isspace(c); });
}

// ---- calendar arithmetic (proleptic Gregorian, UTC) ----------------------------------------

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
	// Counts years from March, so the leap day falls at the end of a year and January and February
	// belong to the previous year. For the Unix epoch's first day, y becomes 1969, era 4, yoe 369,
	// doy 306, doe 135080, and 4×146097 + 135080 = 719468, so the result is 0.
	y -= m <= 2;
	// Floor division for negative years, so each era is a full 400-year block of 146097 days.
	const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
	const unsigned yoe = static_cast<unsigned>(y - era * 400);
	const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
	const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t &y, unsigned &m, unsigned &d) {
	// Reverses daysFromCivil: day 0 gives year 1970, month 1, day 1.
	z += 719468;
	// Floor division again, so days before year 0 land in the right era.
	const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
	const unsigned doe = static_cast<unsigned>(z - era * 146097);
	const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
	y = static_cast<std::int64_t>(yoe) + era * 400;
	const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
	const unsigned mp = (5 * doy + 2) / 153;
	d = doy - (153 * mp + 2) / 5 + 1;
	m = mp < 10 ? mp + 3 : mp - 9;
	y += m <= 2;
}

bool isLeap(std::int64_t y) {
	// 2000 is leap, 1900 is not.
	return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned daysInMonth(std::int64_t y, unsigned m) {
	static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
	// m must be 1 to 12, since it indexes the table directly.
	return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view s, size_t &pos, size_t n, int &out) {
	// On failure neither pos nor out changes; only ASCII 0-9 count, so signs and spaces fail.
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

// ---- text lengths as the UI counts them (UTF-16 code units) --------------------------------

size_t utf8SequenceLength(unsigned char lead) {
	// Length from the lead byte's high bits: 110xxxxx gives 2, 1110xxxx 3, 11110xxx 4;
	// continuation bytes and invalid leads fall through to 1.
	if (lead < 0x80) {
		return 1;
	}
	if ((lead >> 5) == 0x6) {
		return 2;
	}
	if ((lead >> 4) == 0xE) {
		return 3;
	}
	if ((lead >> 3) == 0x1E) {
		return 4;
	}
	return 1; // a stray byte counts as one unit
}

// The longest prefix of `text` of at most `limit` UTF-16 units that does not split a
// character; returns its byte length and unit count.
std::pair<size_t, size_t> utf16Prefix(const std::string &text, size_t limit) {
	size_t bytes = 0;
	size_t units = 0;
	while (bytes < text.size()) {
		// min keeps a sequence cut short at the end of the text from stepping past it.
		size_t len = std::min(utf8SequenceLength(static_cast<unsigned char>(text[bytes])), text.size() - bytes);
		// Four-byte sequences lie outside the BMP and take a surrogate pair in UTF-16. With limit
		// 2, "a" followed by an emoji stops after "a", since 1 + 2 exceeds 2, giving 1 byte and 1
		// unit.
		size_t u = len == 4 ? 2 : 1;
		if (units + u > limit) {
			break;
		}
		bytes += len;
		units += u;
	}
	return {bytes, units};
}

// ---- shared pieces of the JSON forms -------------------------------------------------------

AuthConfig authFrom(const json &j, const AuthConfig &fallback) {
	// These adapters let memory JSON, backend answers and queued payloads share the readers used
	// for stored text.
	return readers::auth(NlohmannNode {&j}, fallback);
}

BodyConfig bodyFrom(const json &j, const BodyConfig &fallback) {
	return readers::body(NlohmannNode {&j}, fallback);
}

RequestSettings settingsFrom(const json &j, const RequestSettings &fallback) {
	return readers::settings(NlohmannNode {&j}, fallback);
}

RequestScripts scriptsFrom(const json &j) {
	return readers::scripts(NlohmannNode {&j});
}

BodyConfig bodyWithoutLanguage() {
	// The fallback for stored bodies: a row with an unusable body column carries no raw language.
	BodyConfig b;
	b.rawLanguage.reset();
	return b;
}

const ColumnValue *column(const RowView &row, const char *name) {
	// nullptr when the row has no column of that name.
	return row.find(name);
}

std::string columnText(const RowView &row, const char *name) {
	// Missing, NULL or non-text columns read as "".
	const ColumnValue *v = column(row, name);
	return v && v->type == ColumnValue::Type::Text ? std::string(v->text) : std::string();
}

OptString columnOptText(const RowView &row, const char *name) {
	// NULL stays nullopt, while empty text stays an engaged "".
	const ColumnValue *v = column(row, name);
	return v && v->type == ColumnValue::Type::Text ? OptString(std::string(v->text)) : std::nullopt;
}

// Sort orders and flags come back as integers, reals or (from hand-edited files) text.
double columnNumber(const RowView &row, const char *name) {
	const ColumnValue *v = column(row, name);
	if (!v) {
		return 0;
	}
	switch (v->type) {
	case ColumnValue::Type::Integer:
		return static_cast<double>(v->integer);
	case ColumnValue::Type::Real:
		return std::isfinite(v->real) ? v->real : 0;
	// Text such as " 3 " goes through coerceSortOrder and reads 3; unreadable text reads 0.
	case ColumnValue::Type::Text: {
		json text = std::string(v->text);
		return coerceSortOrder(&text);
	}
	default:
		return 0;
	}
}

bool columnFlag(const RowView &row, const char *name) {
	const ColumnValue *v = column(row, name);
	if (!v) {
		return false;
	}
	switch (v->type) {
	case ColumnValue::Type::Integer:
		return v->integer != 0;
	case ColumnValue::Type::Real:
		return v->real != 0;
	// Only the exact text "1" is true, so "true" or "yes" read false.
	case ColumnValue::Type::Text:
		return v->text == "1";
	default:
		return false;
	}
}

// Parses a JSON-text column and reads it with `read`; nullopt for a null column or text
// that is not JSON (the caller then takes the field's default).
template <typename R>
auto readColumn(const RowView &row, const char *name, R read) {
	const ColumnValue *v = column(row, name);
	using Result = decltype(readers::readJsonText(std::string_view(), read));
	// A missing, NULL or non-text column returns the same empty optional as text that is not JSON.
	if (!v || v->type != ColumnValue::Type::Text) {
		return Result {};
	}
	return readers::readJsonText(v->text, read);
}

// Holds the values of a JSON row so that the row view can point into them.
struct JsonRow {
	// Names and values are matched by index; RowView::find walks them together.
	std::vector<std::string> names;
	std::vector<ColumnValue> values;
	std::vector<std::string> texts; // objects and arrays given in place of JSON text
	// The view points at this JsonRow's vectors and must not outlive it.
	RowView view() const {
		return RowView {&names, &values};
	}
};

// Converts a backend JSON row into the value kinds a database row yields, so one set of FromRow
// readers serves both: booleans become 1/0, objects and arrays become JSON text, null leaves a
// default ColumnValue, and string values are borrowed from `row`.
JsonRow jsonRow(const json &row) {
	JsonRow out;
	if (!row.is_object()) {
		return out;
	}
	// Without this reserve, a push_back could move earlier short strings and leave their
	// ColumnValue views dangling.
	out.texts.reserve(row.size());
	for (auto it = row.begin(); it != row.end(); ++it) {
		ColumnValue v;
		const json &value = it.value();
		if (value.is_string()) {
			v.type = ColumnValue::Type::Text;
			v.text = value.get_ref<const std::string &>();
		} else if (value.is_boolean()) {
			v.type = ColumnValue::Type::Integer;
			v.integer = value.get<bool>() ? 1 : 0;
		} else if (value.is_number_integer() || value.is_number_unsigned()) {
			v.type = ColumnValue::Type::Integer;
			v.integer = value.get<std::int64_t>();
		} else if (value.is_number_float()) {
			v.type = ColumnValue::Type::Real;
			v.real = value.get<double>();
		} else if (value.is_structured()) {
			// The dumped text is kept in `texts`, because the ColumnValue only holds a view of it.
			out.texts.push_back(value.dump());
			v.type = ColumnValue::Type::Text;
			v.text = out.texts.back();
		}
		out.names.push_back(it.key());
		out.values.push_back(v);
	}
	return out;
}

// Every row and cloud form in this file writes variables through here, so secret values leave as
// "" while memory JSON keeps them.
json variablesJson(const std::vector<VariableRow> &variables) {
	return json(blankSecretValues(variables));
}

// A required id-like field of a backend row: present and not blank after coercion.
OptString requiredText(const json &row, const char *key) {
	// Numbers count as ids after coercion, so 42 gives "42"; null, missing, "" or "  " give
	// nullopt.
	const json *v = field(row, key);
	if (!v || v->is_null()) {
		return std::nullopt;
	}
	std::string text = coerceText(v, "");
	if (isBlank(text)) {
		return std::nullopt;
	}
	return text;
}

} // namespace

// ---- identifiers and timestamps ------------------------------------------------------------

namespace {

// Fills `out` from the kernel's generator, taken a few kilobytes at a time: an import makes an
// id for each of hundreds of thousands of records, and a system call per id was a noticeable
// part of its time. Returns false when the generator is unavailable.
bool randomBytes(unsigned char (&out)[16]) {
	// The pool is per thread, so threads never share or contend for it; one refill of 4096 bytes
	// serves 256 identifiers.
	thread_local unsigned char pool[4096];
	thread_local size_t left = 0;
	// left is always a multiple of 16, because the pool refills whole and each call takes 16, so
	// it reaches exactly 0 before the next refill.
	if (left < sizeof out) {
		size_t filled = 0;
		while (filled < sizeof pool) {
			// getrandom may return fewer bytes than asked, so the loop keeps filling; an error or
			// zero return gives false and leaves left below 16, so the next call tries a full
			// refill again.
			ssize_t n = ::getrandom(pool + filled, sizeof pool - filled, 0);
			if (n <= 0) {
				return false;
			}
			filled += static_cast<size_t>(n);
		}
		left = sizeof pool;
	}
	// Bytes come from the front of the unused tail: with left at 4096 the first call reads pool[0]
	// to pool[15].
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
	// Sets the version nibble to 4 and the two variant bits to 10, as a random version-4 UUID
	// requires.
	bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
	bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
	static const char *hex = "0123456789abcdef";
	std::string out;
	out.reserve(36);
	for (int i = 0; i < 16; ++i) {
		// Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 layout, 36 characters in all, as
		// reserved above.
		if (i == 4 || i == 6 || i == 8 || i == 10) {
			out.push_back('-');
		}
		out.push_back(hex[bytes[i] >> 4]);
		out.push_back(hex[bytes[i] & 0x0F]);
	}
	return out;
}

std::int64_t nowEpochMs() {
	using namespace std::chrono;
	// Wall-clock time, which can step backwards; bumpTimestamp keeps stored stamps increasing
	// despite that.
	return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string nowIso() {
	return formatIso(nowEpochMs());
}

std::string formatIso(std::int64_t epoch_ms) {
	// Floor division for times before the epoch: -1 ms gives days -1 and rest 86399999, i.e.
	// 23:59:59.999 on the previous day, instead of a negative time of day.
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
	// Years 0 to 9999 use the plain four-digit form; others use the signed form, so year 10000
	// prints as +010000, which parseIso reads back.
	if (y >= 0 && y <= 9999) {
		std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<long long>(y), m, d, hh, mm,
		              ss, ms);
	} else {
		// Outside four-digit years ISO-8601 uses a signed six-digit year.
		std::snprintf(buf, sizeof buf, "%c%06lld-%02u-%02uT%02d:%02d:%02d.%03dZ", y < 0 ? '-' : '+',
		              static_cast<long long>(y < 0 ? -y : y), m, d, hh, mm, ss, ms);
	}
	return buf;
}

std::optional<std::int64_t> parseIso(std::string_view s) {
	size_t pos = 0;
	std::int64_t year = 0;
	int part = 0;
	// A leading sign selects the expanded form: exactly six year digits, read as two groups of
	// three; "-000000" is refused.
	if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
		bool negative = s[0] == '-';
		pos = 1;
		int hi = 0, lo = 0;
		if (!digits(s, pos, 3, hi) || !digits(s, pos, 3, lo)) {
			return std::nullopt;
		}
		// Six digits as two groups: "+012345" gives 12 × 1000 + 345 = 12345.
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
	// Missing parts default to the first month, the first day and midnight, so a bare year reads
	// as the start of that year in UTC.
	int month = 1, day = 1, hour = 0, minute = 0, second = 0, millis = 0;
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
	// The month range is tested before daysInMonth, which indexes its table by month; the day is
	// then checked against the real month length, leap years included.
	if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysInMonth(year, static_cast<unsigned>(month))) {
		return std::nullopt;
	}
	std::int64_t offset_minutes = 0;
	// The time part may follow 'T', 't' or a space; a zone is read only after a time, so a date
	// alone is taken as UTC.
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
				// Fraction digits add hundreds, tens and units of milliseconds; scale drops to 0
				// after the third digit, so further digits are read but ignored: ".5" gives 500
				// ms, ".12345" gives 123.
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
		// Hour 24 is allowed only as 24:00:00.000, which counts as the next day's midnight; a
		// seconds value of 60 is refused.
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
				// Offsets may be ±HH, ±HH:MM or ±HHMM; "+05" at the very end leaves the minutes at
				// 0.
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
				// The total is subtracted from the local time below, so 10:00+02:00 gives 08:00
				// UTC.
				offset_minutes = (oh * 60 + om) * (c == '-' ? -1 : 1);
			}
		}
	}
	// Anything left over, such as trailing spaces or a zone after a bare date, rejects the whole
	// text.
	if (pos != s.size()) {
		return std::nullopt;
	}
	std::int64_t days = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
	// Every term is 64-bit, so no product wraps for the years this parser accepts.
	return days * 86400000 + hour * 3600000LL + minute * 60000LL + second * 1000LL + millis - offset_minutes * 60000;
}

std::string bumpTimestamp(const OptString &previous) {
	// Returns the later of previous + 1 ms and now, so stamps stay strictly increasing even when
	// the clock lags; a missing or unparseable previous falls back to now.
	std::int64_t base = 0;
	if (previous) {
		if (auto parsed = parseIso(*previous)) {
			base = *parsed + 1;
		}
	}
	return formatIso(std::max(base, nowEpochMs()));
}

bool isRemoteNewer(const OptString &local, const OptString &remote) {
	// An empty or missing local always counts as older, an empty or missing remote never as newer;
	// when either text fails to parse, plain text comparison decides.
	if (!local || local->empty()) {
		return true;
	}
	if (!remote || remote->empty()) {
		return false;
	}
	auto l = parseIso(*local);
	auto r = parseIso(*remote);
	if (!l || !r) {
		return *remote > *local;
	}
	return *r > *l;
}

// ---- methods and roles ---------------------------------------------------------------------

bool isKnownMethod(std::string_view method) {
	// Exact, case-sensitive match against METHODS.
	return std::find(METHODS.begin(), METHODS.end(), method) != METHODS.end();
}

std::string normaliseMethod(std::string_view method) {
	// Upper-cases byte by byte before the lookup, so "patch" is accepted if "PATCH" is known; an
	// unknown or empty method becomes "GET".
	std::string upper(method);
	for (auto &c : upper) {
		c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
	}
	return isKnownMethod(upper) ? upper : std::string("GET");
}

std::string_view roleName(Role role) {
	switch (role) {
	case Role::Owner:
		return "owner";
	case Role::Admin:
		return "admin";
	case Role::Member:
		return "member";
	case Role::Viewer:
		return "viewer";
	}
	// Reached only by a value outside the enumerators, which reads as member.
	return "member";
}

Role parseRole(const OptString &text) {
	// Case-insensitive; missing or unrecognised text, and "member" itself, give Member.
	if (!text) {
		return Role::Member;
	}
	std::string lower = *text;
	for (auto &c : lower) {
		c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
	}
	if (lower == "owner") {
		return Role::Owner;
	}
	if (lower == "admin") {
		return Role::Admin;
	}
	if (lower == "viewer") {
		return Role::Viewer;
	}
	return Role::Member;
}

bool canEditTree(Role role) {
	// Every role except Viewer passes.
	return role != Role::Viewer;
}

bool canManageWorkspace(Role role) {
	return role == Role::Owner || role == Role::Admin;
}

bool canDeleteWorkspace(Role role) {
	return role == Role::Owner;
}

bool canSaveVariables(Role role, bool signed_in, bool personal_workspace) {
	// Signed-out users and personal workspaces always pass; otherwise the role decides as for tree
	// edits.
	return !signed_in || personal_workspace || canEditTree(role);
}

bool isViewOnly(bool workspace_is_personal, Role role) {
	// A personal workspace is never view-only, whatever the role.
	return !workspace_is_personal && role == Role::Viewer;
}

// ---- defaults ------------------------------------------------------------------------------

KeyValueRow newKeyValueRow() {
	// Each new row gets a fresh id and starts enabled with empty key and value.
	return KeyValueRow {newUuid(), "", "", true};
}

AuthConfig defaultRequestAuth() {
	AuthConfig a;
	// Requests default to inheriting auth; collections keep AuthConfig's own default type.
	a.type = "inherit";
	return a;
}

AuthConfig defaultCollectionAuth() {
	return AuthConfig {};
}

ResponseRecord emptyResponse() {
	ResponseRecord r;
	// Stamped with the current time so a placeholder still has a valid timestamp.
	r.timestamp = nowIso();
	return r;
}

RequestRecord newRequest() {
	RequestRecord r;
	r.id = newUuid();
	r.name = "New request";
	// A new request starts with one empty header row and one empty query row.
	r.headers = {newKeyValueRow()};
	r.queryParams = {newKeyValueRow()};
	// An engaged empty raw body, so to_json writes "raw" as "" rather than leaving it out.
	r.body.raw = "";
	r.createdAt = nowIso();
	r.updatedAt = r.createdAt;
	return r;
}

RequestRecord newRequest(const json &fields) {
	// The defaults are serialised, each top-level key of `fields` replaces its match whole (a
	// given "body" replaces the entire body, not single body fields), and the result is read back
	// through the lenient readers. A key of the wrong type therefore reads as the reader's
	// default, not newRequest's: {"name": 5} gives an empty name.
	json merged = newRequest();
	if (fields.is_object()) {
		for (auto it = fields.begin(); it != fields.end(); ++it) {
			merged[it.key()] = it.value();
		}
	}
	return merged.get<RequestRecord>();
}

int localeCompare(std::string_view a, std::string_view b) {
	// Primary level: punctuation before digits before letters, letters without case; bytes
	// beyond ASCII after all of them in byte order.
	auto primary = [](unsigned char c) -> int {
		// Letters map to 0x200 plus their alphabet position regardless of case, digits to 0x100
		// plus their value, other ASCII to its own code below 0x100, and bytes from 0x80 up to
		// 0x300 plus the byte: "a_" sorts before "a1", and "a" before "B".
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
		// The first differing primary weight decides.
		if (pa != pb) {
			return pa < pb ? -1 : 1;
		}
	}
	// A proper prefix sorts first at the primary level, before case is looked at: "ab" sorts
	// before "AbC".
	if (a.size() != b.size()) {
		return a.size() < b.size() ? -1 : 1;
	}
	// Tertiary level: lower case sorts before upper case.
	for (size_t i = 0; i < n; ++i) {
		// Reached only when the primary weights match at every position and the lengths agree:
		// "apple" sorts before "Apple".
		bool la = std::islower(static_cast<unsigned char>(a[i]));
		bool lb = std::islower(static_cast<unsigned char>(b[i]));
		if (la != lb) {
			return la ? -1 : 1;
		}
	}
	// Equal only for identical texts.
	return 0;
}

namespace {
template <typename T>
std::vector<T> sortByOrderThenName(std::vector<T> items) {
	// Lower sortOrder first, then localeCompare on the name; stable_sort keeps input order when
	// both compare equal.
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

std::vector<VariableRow> blankSecretValues(std::vector<VariableRow> variables) {
	for (auto &v : variables) {
		// Only the value is cleared; id, key and the flags stay, so the row survives without its
		// secret.
		if (v.secret) {
			v.value.clear();
		}
	}
	return variables;
}

// ---- coercions -----------------------------------------------------------------------------

std::string coerceText(const json *value, const std::string &fallback) {
	// null or missing gives `fallback`; booleans become "true"/"false", numbers go through
	// numberText so 3.0 reads "3", and objects and arrays become their JSON text.
	if (!value || value->is_null()) {
		return fallback;
	}
	if (value->is_string()) {
		return value->get<std::string>();
	}
	if (value->is_boolean()) {
		return value->get<bool>() ? "true" : "false";
	}
	if (value->is_number()) {
		return numberText(value->get<double>());
	}
	return value->dump();
}

OptString coerceOptionalText(const json *value) {
	// Non-strings and blank text give nullopt, so a number or "  " clears the field; other text is
	// kept untrimmed.
	if (!value || !value->is_string() || isBlank(value->get_ref<const std::string &>())) {
		return std::nullopt;
	}
	return value->get<std::string>();
}

double coerceSortOrder(const json *value) {
	// A finite JSON number is taken as it is.
	if (auto d = numberOf(value)) {
		return *d;
	}
	if (value && value->is_string()) {
		const std::string &s = value->get_ref<const std::string &>();
		if (isBlank(s)) {
			return 0;
		}
		char *end = nullptr;
		// strtod skips leading space and the loop skips trailing space, so " 2.5 " reads 2.5;
		// leftover characters such as "2x", or a non-finite result such as "1e999", give 0.
		double d = std::strtod(s.c_str(), &end);
		while (end && *end && std::isspace(static_cast<unsigned char>(*end))) {
			++end;
		}
		if (end && *end == '\0' && std::isfinite(d)) {
			return d;
		}
	}
	return 0;
}

bool coerceFavorite(const json *value, bool fallback) {
	if (!value || value->is_null()) {
		return fallback;
	}
	// Booleans and numbers decide directly, 0 being false; text is true only for "1" or "true", so
	// "yes" reads false rather than the fallback; arrays and objects take the fallback.
	if (value->is_boolean()) {
		return value->get<bool>();
	}
	if (value->is_number()) {
		return value->get<double>() != 0;
	}
	if (value->is_string()) {
		const auto &s = value->get_ref<const std::string &>();
		return s == "1" || s == "true";
	}
	return fallback;
}

json numberJson(double value) {
	// Whole finite values below 2^53 become JSON integers, so a sort order of 3.0 is written as 3;
	// all others stay doubles.
	if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 9.007199254740992e15) {
		return static_cast<std::int64_t>(value);
	}
	return value;
}

// ---- memory JSON ---------------------------------------------------------------------------

void to_json(json &j, const KeyValueRow &v) {
	// Every field is written; from_json reads back through readers::keyValueRow, so a round trip
	// keeps the row.
	j = json {{"id", v.id}, {"key", v.key}, {"value", v.value}, {"enabled", v.enabled}};
}

void from_json(const json &j, KeyValueRow &v) {
	v = readers::keyValueRow(NlohmannNode {&j});
}

void to_json(json &j, const VariableRow &v) {
	j = json {{"id", v.id}, {"key", v.key}, {"value", v.value}, {"enabled", v.enabled}, {"secret", v.secret}};
}

void from_json(const json &j, VariableRow &v) {
	v = readers::variableRow(NlohmannNode {&j});
}

void to_json(json &j, const FormDataRow &v) {
	j = json {{"id", v.id}, {"key", v.key}, {"value", v.value}, {"enabled", v.enabled}, {"type", v.type}};
	// The file fields are written only when set, so optStr reads them back as absent.
	if (v.filePath) {
		j["filePath"] = *v.filePath;
	}
	if (v.fileName) {
		j["fileName"] = *v.fileName;
	}
}

void from_json(const json &j, FormDataRow &v) {
	v = readers::formDataRow(NlohmannNode {&j});
}

void to_json(json &j, const AuthConfig &v) {
	// Each credential is written only when engaged, and readers::auth reads a missing key as
	// nullopt, so absent and "" stay distinct across a round trip.
	j = json {{"type", v.type}};
	auto put = [&j](const char *key, const OptString &value) {
		if (value) {
			j[key] = *value;
		}
	};
	put("bearerToken", v.bearerToken);
	put("basicUsername", v.basicUsername);
	put("basicPassword", v.basicPassword);
	put("apiKeyName", v.apiKeyName);
	put("apiKeyValue", v.apiKeyValue);
	put("apiKeyIn", v.apiKeyIn);
	put("awsAccessKey", v.awsAccessKey);
	put("awsSecretKey", v.awsSecretKey);
	put("awsSessionToken", v.awsSessionToken);
	put("awsRegion", v.awsRegion);
	put("awsService", v.awsService);
	put("digestUsername", v.digestUsername);
	put("digestPassword", v.digestPassword);
	put("oauth2AccessToken", v.oauth2AccessToken);
	put("oauth2HeaderPrefix", v.oauth2HeaderPrefix);
	put("oauth2GrantType", v.oauth2GrantType);
	put("oauth2AuthUrl", v.oauth2AuthUrl);
	put("oauth2TokenUrl", v.oauth2TokenUrl);
	put("oauth2ClientId", v.oauth2ClientId);
	put("oauth2ClientSecret", v.oauth2ClientSecret);
	put("oauth2Scope", v.oauth2Scope);
	put("oauth2Username", v.oauth2Username);
	put("oauth2Password", v.oauth2Password);
	put("oauth2ClientAuth", v.oauth2ClientAuth);
}

void from_json(const json &j, AuthConfig &v) {
	// A non-object reads as AuthConfig{} whole.
	v = authFrom(j, AuthConfig {});
}

void to_json(json &j, const BodyConfig &v) {
	// Optional parts are left out when unset, matching readers::body, which sets only what is
	// present.
	j = json {{"mode", v.mode}};
	if (v.raw) {
		j["raw"] = *v.raw;
	}
	if (v.rawLanguage) {
		j["rawLanguage"] = *v.rawLanguage;
	}
	if (v.formData) {
		j["formData"] = *v.formData;
	}
	if (v.urlencoded) {
		j["urlencoded"] = *v.urlencoded;
	}
	if (v.binaryPath) {
		j["binaryPath"] = *v.binaryPath;
	}
	if (v.graphqlQuery) {
		j["graphqlQuery"] = *v.graphqlQuery;
	}
	if (v.graphqlVariables) {
		j["graphqlVariables"] = *v.graphqlVariables;
	}
}

void from_json(const json &j, BodyConfig &v) {
	v = bodyFrom(j, BodyConfig {});
}

void to_json(json &j, const RequestSettings &v) {
	j = json {{"followRedirects", v.followRedirects}, {"timeoutMs", v.timeoutMs}, {"verifyTls", v.verifyTls}};
	// noProxy and disableCookies appear only when true; the reader's defaults of false restore
	// them otherwise.
	if (v.noProxy) {
		j["noProxy"] = true;
	}
	if (v.disableCookies) {
		j["disableCookies"] = true;
	}
}

void from_json(const json &j, RequestSettings &v) {
	v = settingsFrom(j, RequestSettings {});
}

void to_json(json &j, const RequestScripts &v) {
	j = json {{"preRequest", v.preRequest}, {"postResponse", v.postResponse}};
}

void from_json(const json &j, RequestScripts &v) {
	v = scriptsFrom(j);
}

void to_json(json &j, const Workspace &v) {
	j = json {{"id", v.id},
	          {"name", v.name},
	          {"isPersonal", v.isPersonal},
	          {"createdBy", opt(v.createdBy)},
	          {"createdAt", v.createdAt}};
}

void from_json(const json &j, Workspace &v) {
	// A missing or non-boolean isPersonal reads false.
	v = Workspace {getStr(j, "id"), getStr(j, "name"), getBool(j, "isPersonal", false), getOptStr(j, "createdBy"),
	               getStr(j, "createdAt")};
}

void to_json(json &j, const Collection &v) {
	j = json {{"id", v.id},
	          {"workspaceId", opt(v.workspaceId)},
	          {"ownerId", opt(v.ownerId)},
	          {"name", v.name},
	          {"description", v.description},
	          {"auth", v.auth},
	          {"variables", v.variables},
	          {"sortOrder", numberJson(v.sortOrder)},
	          {"favorite", v.favorite},
	          {"createdBy", opt(v.createdBy)},
	          {"updatedBy", opt(v.updatedBy)},
	          {"createdAt", v.createdAt},
	          {"updatedAt", v.updatedAt},
	          {"deletedAt", opt(v.deletedAt)}};
}

void from_json(const json &j, Collection &v) {
	v = Collection {};
	v.id = getStr(j, "id");
	v.workspaceId = getOptStr(j, "workspaceId");
	v.ownerId = getOptStr(j, "ownerId");
	v.name = getStr(j, "name");
	v.description = getStr(j, "description");
	// auth is read only when the key exists; otherwise the default-constructed Collection's auth
	// stays.
	if (const json *a = field(j, "auth")) {
		v.auth = authFrom(*a, defaultCollectionAuth());
	}
	// Variables are read element by element through VariableRow's from_json; a non-array gives
	// none.
	v.variables = listOf<VariableRow>(field(j, "variables"));
	v.sortOrder = getNumber(j, "sortOrder", 0);
	v.favorite = getBool(j, "favorite", false);
	v.createdBy = getOptStr(j, "createdBy");
	v.updatedBy = getOptStr(j, "updatedBy");
	v.createdAt = getStr(j, "createdAt");
	v.updatedAt = getStr(j, "updatedAt");
	v.deletedAt = getOptStr(j, "deletedAt");
}

void to_json(json &j, const Folder &v) {
	j = json {{"id", v.id},
	          {"workspaceId", opt(v.workspaceId)},
	          {"ownerId", opt(v.ownerId)},
	          {"collectionId", v.collectionId},
	          {"parentFolderId", opt(v.parentFolderId)},
	          {"name", v.name},
	          {"sortOrder", numberJson(v.sortOrder)},
	          {"createdBy", opt(v.createdBy)},
	          {"updatedBy", opt(v.updatedBy)},
	          {"createdAt", v.createdAt},
	          {"updatedAt", v.updatedAt},
	          {"deletedAt", opt(v.deletedAt)}};
	// Only folders that have one carry it, so every other record keeps its usual form.
	if (!v.description.empty()) {
		j["description"] = v.description;
	}
}

void from_json(const json &j, Folder &v) {
	v = Folder {};
	v.id = getStr(j, "id");
	v.workspaceId = getOptStr(j, "workspaceId");
	v.ownerId = getOptStr(j, "ownerId");
	v.collectionId = getStr(j, "collectionId");
	v.parentFolderId = getOptStr(j, "parentFolderId");
	v.name = getStr(j, "name");
	// A missing description reads as empty, which to_json then leaves out again.
	v.description = getStr(j, "description");
	v.sortOrder = getNumber(j, "sortOrder", 0);
	v.createdBy = getOptStr(j, "createdBy");
	v.updatedBy = getOptStr(j, "updatedBy");
	v.createdAt = getStr(j, "createdAt");
	v.updatedAt = getStr(j, "updatedAt");
	v.deletedAt = getOptStr(j, "deletedAt");
}

void to_json(json &j, const RequestRecord &v) {
	j = json {{"id", v.id},
	          {"workspaceId", opt(v.workspaceId)},
	          {"ownerId", opt(v.ownerId)},
	          {"collectionId", v.collectionId},
	          {"folderId", opt(v.folderId)},
	          {"name", v.name},
	          {"method", v.method},
	          {"url", v.url},
	          {"headers", v.headers},
	          {"queryParams", v.queryParams},
	          {"body", v.body},
	          {"auth", v.auth},
	          {"settings", v.settings},
	          {"scripts", v.scripts},
	          {"sortOrder", numberJson(v.sortOrder)},
	          {"createdBy", opt(v.createdBy)},
	          {"updatedBy", opt(v.updatedBy)},
	          {"createdAt", v.createdAt},
	          {"updatedAt", v.updatedAt},
	          {"deletedAt", opt(v.deletedAt)}};
}

void from_json(const json &j, RequestRecord &v) {
	// The method is normalised by the reader, so a stored "post" reads as "POST".
	v = readers::request(NlohmannNode {&j});
}

void to_json(json &j, const Environment &v) {
	j = json {{"id", v.id},
	          {"collectionId", v.collectionId},
	          {"name", v.name},
	          {"variables", v.variables},
	          {"isActive", v.isActive},
	          {"createdAt", v.createdAt},
	          {"updatedAt", v.updatedAt}};
	// cloudUserId is written only when set and read back as nullopt when missing.
	if (v.cloudUserId) {
		j["cloudUserId"] = *v.cloudUserId;
	}
}

void from_json(const json &j, Environment &v) {
	v = Environment {};
	v.id = getStr(j, "id");
	v.collectionId = getStr(j, "collectionId");
	v.name = getStr(j, "name");
	v.variables = listOf<VariableRow>(field(j, "variables"));
	v.isActive = getBool(j, "isActive", false);
	v.createdAt = getStr(j, "createdAt");
	v.updatedAt = getStr(j, "updatedAt");
	v.cloudUserId = getOptStr(j, "cloudUserId");
}

void to_json(json &j, const ResponseRecord &v) {
	// Headers are written as [name, value] pairs, the shape readers::response reads back.
	json headers = json::array();
	for (const auto &[name, value] : v.headers) {
		headers.push_back(json::array({name, value}));
	}
	j = json {{"status", v.status},
	          {"statusText", v.statusText},
	          {"headers", std::move(headers)},
	          {"body", v.body},
	          {"bodyEncoding", v.bodyEncoding},
	          {"bodyBytes", v.bodyBytes},
	          {"bodyTruncated", v.bodyTruncated},
	          {"latencyMs", v.latencyMs},
	          {"totalMs", v.totalMs},
	          {"timestamp", v.timestamp},
	          {"contentType", v.contentType},
	          {"finalUrl", v.finalUrl}};
	// The spill path is written only when set.
	if (v.bodySpillPath) {
		j["bodySpillPath"] = *v.bodySpillPath;
	}
}

void from_json(const json &j, ResponseRecord &v) {
	v = readers::response(NlohmannNode {&j});
}

void to_json(json &j, const HistoryEntry &v) {
	j = json {{"id", v.id},
	          {"method", v.method},
	          {"url", v.url},
	          {"request", v.request},
	          {"response", v.response},
	          {"createdAt", v.createdAt}};
}

void from_json(const json &j, HistoryEntry &v) {
	v = HistoryEntry {};
	v.id = getStr(j, "id");
	// A missing method reads as "GET".
	v.method = getStr(j, "method", "GET");
	v.url = getStr(j, "url");
	// A non-object request leaves a default RequestRecord; a non-object response is replaced by
	// emptyResponse, stamped now.
	if (const json *r = field(j, "request"); r && r->is_object()) {
		v.request = r->get<RequestRecord>();
	}
	const json *resp = field(j, "response");
	v.response = resp && resp->is_object() ? resp->get<ResponseRecord>() : emptyResponse();
	v.createdAt = getStr(j, "createdAt");
}

void to_json(json &j, const EditorTab &v) {
	j = json {{"id", v.id}, {"requestId", v.requestId}, {"dirty", v.dirty}};
	if (v.scratch) {
		j["scratch"] = *v.scratch;
	}
}

void from_json(const json &j, EditorTab &v) {
	v = EditorTab {getStr(j, "id"), getStr(j, "requestId"), getBool(j, "dirty", false), std::nullopt};
	// scratch stays nullopt unless it is a JSON boolean.
	if (const json *s = field(j, "scratch"); s && s->is_boolean()) {
		v.scratch = s->get<bool>();
	}
}

void to_json(json &j, const Toast &v) {
	j = json {{"id", v.id}, {"kind", v.kind}, {"message", v.message}};
	if (v.title) {
		j["title"] = *v.title;
	}
	if (v.durationMs) {
		j["durationMs"] = *v.durationMs;
	}
}

void from_json(const json &j, Toast &v) {
	// A missing kind reads as "info".
	v = Toast {getStr(j, "id"), getStr(j, "kind", "info"), getOptStr(j, "title"), getStr(j, "message"), std::nullopt};
	// durationMs is set only when numeric, and getInt rounds a fractional value: 1500.6 gives
	// 1501.
	if (const json *d = field(j, "durationMs"); d && d->is_number()) {
		v.durationMs = static_cast<int>(getInt(j, "durationMs", DEFAULT_TOAST_MS));
	}
}

// ---- row form ------------------------------------------------------------------------------

json workspaceToRow(const Workspace &v) {
	// Flags as 1/0 and unset text as null, the values workspaceFromRow reads back.
	return json {{"id", v.id},
	             {"name", v.name},
	             {"is_personal", v.isPersonal ? 1 : 0},
	             {"created_by", opt(v.createdBy)},
	             {"created_at", v.createdAt}};
}

Workspace workspaceFromRow(const RowView &row) {
	// NULL created_by reads back as nullopt, while missing text columns read as "".
	return Workspace {columnText(row, "id"), columnText(row, "name"), columnFlag(row, "is_personal"),
	                  columnOptText(row, "created_by"), columnText(row, "created_at")};
}

json collectionToRow(const Collection &v) {
	// Nested parts are written as JSON text, and secret variable values are emptied on the way.
	return json {{"id", v.id},
	             {"workspace_id", opt(v.workspaceId)},
	             {"owner_id", opt(v.ownerId)},
	             {"name", v.name},
	             {"description", v.description},
	             {"auth", json(v.auth).dump()},
	             {"variables", variablesJson(v.variables).dump()},
	             {"sort_order", numberJson(v.sortOrder)},
	             {"favorite", v.favorite ? 1 : 0},
	             {"created_by", opt(v.createdBy)},
	             {"updated_by", opt(v.updatedBy)},
	             {"created_at", v.createdAt},
	             {"updated_at", v.updatedAt},
	             {"deleted_at", opt(v.deletedAt)}};
}

Collection collectionFromRow(const RowView &row) {
	Collection c;
	c.id = columnText(row, "id");
	c.workspaceId = columnOptText(row, "workspace_id");
	c.ownerId = columnOptText(row, "owner_id");
	c.name = columnText(row, "name");
	c.description = columnText(row, "description");
	// Unusable auth text gives the collection default.
	c.auth = readColumn(row, "auth", [](const auto &n) { return readers::auth(n, defaultCollectionAuth()); })
	             .value_or(defaultCollectionAuth());
	// The parsed root is wrapped for variableRows; a non-array root gives no variables.
	c.variables = readColumn(row, "variables", [](const auto &n) { return readers::variableRows(std::optional(n)); })
	                  .value_or(std::vector<VariableRow> {});
	c.sortOrder = columnNumber(row, "sort_order");
	c.favorite = columnFlag(row, "favorite");
	c.createdBy = columnOptText(row, "created_by");
	c.updatedBy = columnOptText(row, "updated_by");
	c.createdAt = columnText(row, "created_at");
	c.updatedAt = columnText(row, "updated_at");
	c.deletedAt = columnOptText(row, "deleted_at");
	return c;
}

json folderToRow(const Folder &v) {
	return json {{"id", v.id},
	             {"workspace_id", opt(v.workspaceId)},
	             {"owner_id", opt(v.ownerId)},
	             {"collection_id", v.collectionId},
	             {"parent_folder_id", opt(v.parentFolderId)},
	             {"name", v.name},
	             {"sort_order", numberJson(v.sortOrder)},
	             {"created_by", opt(v.createdBy)},
	             {"updated_by", opt(v.updatedBy)},
	             {"created_at", v.createdAt},
	             {"updated_at", v.updatedAt},
	             {"deleted_at", opt(v.deletedAt)}};
}

Folder folderFromRow(const RowView &row) {
	Folder f;
	f.id = columnText(row, "id");
	f.workspaceId = columnOptText(row, "workspace_id");
	f.ownerId = columnOptText(row, "owner_id");
	f.collectionId = columnText(row, "collection_id");
	f.parentFolderId = columnOptText(row, "parent_folder_id");
	f.name = columnText(row, "name");
	// Not a column of `folders`: the repository's folder reads join it in from `meta`.
	f.description = columnText(row, "description");
	f.sortOrder = columnNumber(row, "sort_order");
	f.createdBy = columnOptText(row, "created_by");
	f.updatedBy = columnOptText(row, "updated_by");
	f.createdAt = columnText(row, "created_at");
	f.updatedAt = columnText(row, "updated_at");
	f.deletedAt = columnOptText(row, "deleted_at");
	return f;
}

RequestRecord requestFromRow(const RowView &row) {
	RequestRecord r;
	r.id = columnText(row, "id");
	r.workspaceId = columnOptText(row, "workspace_id");
	r.ownerId = columnOptText(row, "owner_id");
	r.collectionId = columnText(row, "collection_id");
	r.folderId = columnOptText(row, "folder_id");
	r.name = columnText(row, "name");
	// The stored method is taken as it is, not normalised.
	r.method = columnText(row, "method");
	r.url = columnText(row, "url");
	auto rows = [](const auto &n) { return readers::keyValueRows(std::optional(n)); };
	r.headers = readColumn(row, "headers", rows).value_or(std::vector<KeyValueRow> {});
	r.queryParams = readColumn(row, "query_params", rows).value_or(std::vector<KeyValueRow> {});
	// Falls back to a body without raw language whether the column is unusable or parses to a
	// non-object.
	r.body = readColumn(row, "body", [](const auto &n) { return readers::body(n, bodyWithoutLanguage()); })
	             .value_or(bodyWithoutLanguage());
	r.auth = readColumn(row, "auth", [](const auto &n) { return readers::auth(n, defaultRequestAuth()); })
	             .value_or(defaultRequestAuth());
	r.settings = readColumn(row, "settings", [](const auto &n) { return readers::settings(n, RequestSettings {}); })
	                 .value_or(RequestSettings {});
	// A file from before scripts existed has no column at all: that reads as `{}`, i.e. empty.
	r.scripts = readColumn(row, "scripts", [](const auto &n) { return readers::scripts(n); }).value_or(RequestScripts {});
	r.sortOrder = columnNumber(row, "sort_order");
	r.createdBy = columnOptText(row, "created_by");
	r.updatedBy = columnOptText(row, "updated_by");
	r.createdAt = columnText(row, "created_at");
	r.updatedAt = columnText(row, "updated_at");
	r.deletedAt = columnOptText(row, "deleted_at");
	return r;
}

json environmentToRow(const Environment &v) {
	return json {{"id", v.id},
	             {"collection_id", v.collectionId},
	             {"name", v.name},
	             {"variables", variablesJson(v.variables).dump()},
	             {"is_active", v.isActive ? 1 : 0},
	             {"cloud_user_id", opt(v.cloudUserId)},
	             {"created_at", v.createdAt},
	             {"updated_at", v.updatedAt}};
}

Environment environmentFromRow(const RowView &row) {
	Environment e;
	e.id = columnText(row, "id");
	e.collectionId = columnText(row, "collection_id");
	e.name = columnText(row, "name");
	e.variables = readColumn(row, "variables", [](const auto &n) { return readers::variableRows(std::optional(n)); })
	                  .value_or(std::vector<VariableRow> {});
	e.isActive = columnFlag(row, "is_active");
	e.cloudUserId = columnOptText(row, "cloud_user_id");
	e.createdAt = columnText(row, "created_at");
	e.updatedAt = columnText(row, "updated_at");
	return e;
}

json historyToRow(const HistoryEntry &v) {
	return json {{"id", v.id},
	             {"method", v.method},
	             {"url", v.url},
	             {"request_json", json(v.request).dump()},
	             {"response_json", json(v.response).dump()},
	             {"created_at", v.createdAt}};
}

HistoryEntry historyFromRow(const RowView &row) {
	HistoryEntry h;
	h.id = columnText(row, "id");
	h.method = columnText(row, "method");
	h.url = columnText(row, "url");
	// The outer optional is empty for an unusable column, the inner one for a non-object root; in
	// both cases only method and url are kept, from their columns.
	auto request = readColumn(row, "request_json", [](const auto &n) {
		return n.isObject() ? std::optional<RequestRecord>(readers::request(n)) : std::nullopt;
	});
	if (request && *request) {
		h.request = std::move(**request);
	} else {
		h.request.method = h.method;
		h.request.url = h.url;
	}
	auto response = readColumn(row, "response_json", [](const auto &n) {
		return n.isObject() ? std::optional<ResponseRecord>(readers::response(n)) : std::nullopt;
	});
	// Without a usable response the entry gets emptyResponse, stamped now.
	h.response = response && *response ? std::move(**response) : emptyResponse();
	h.createdAt = columnText(row, "created_at");
	return h;
}

Globals globalsFromColumn(const json &variables_column) {
	// Only text is parsed; any other value gives no globals.
	if (!variables_column.is_string()) {
		return Globals {};
	}
	return readers::readJsonText(variables_column.get_ref<const std::string &>(),
	                             [](const auto &n) { return readers::variableRows(std::optional(n)); })
	    .value_or(Globals {});
}

const ColumnValue *RowView::find(std::string_view name) const {
	if (!names || !values) {
		return nullptr;
	}
	// Linear scan; with repeated names the first wins.
	for (size_t i = 0; i < names->size() && i < values->size(); ++i) {
		if ((*names)[i] == name) {
			return &(*values)[i];
		}
	}
	return nullptr;
}

std::optional<json> parseJsonText(std::string_view text) {
	// nullopt when the bounded parser gives no value.
	auto parsed = base::parseBoundedJson(text);
	return std::move(parsed.value);
}

Workspace workspaceFromRow(const json &row) {
	// `adapted` must stay alive while the view is read; the returned record owns its copies.
	JsonRow adapted = jsonRow(row);
	return workspaceFromRow(adapted.view());
}

Collection collectionFromRow(const json &row) {
	JsonRow adapted = jsonRow(row);
	return collectionFromRow(adapted.view());
}

Folder folderFromRow(const json &row) {
	JsonRow adapted = jsonRow(row);
	return folderFromRow(adapted.view());
}

RequestRecord requestFromRow(const json &row) {
	JsonRow adapted = jsonRow(row);
	return requestFromRow(adapted.view());
}

Environment environmentFromRow(const json &row) {
	JsonRow adapted = jsonRow(row);
	return environmentFromRow(adapted.view());
}

HistoryEntry historyFromRow(const json &row) {
	JsonRow adapted = jsonRow(row);
	return historyFromRow(adapted.view());
}

// ---- cloud form ----------------------------------------------------------------------------

Payload collectionToCloud(const Collection &v) {
	Payload p;
	// Nested parts go as JSON values, not text; ownerId is not part of the payload, and
	// collectionFromRemote restores it from the local record.
	p["id"] = v.id;
	p["workspace_id"] = Payload(opt(v.workspaceId));
	p["name"] = v.name;
	p["description"] = v.description;
	p["auth"] = Payload(json(v.auth));
	// Secret variable values leave empty through variablesJson.
	p["variables"] = Payload(variablesJson(v.variables));
	p["sort_order"] = Payload(numberJson(v.sortOrder));
	p["favorite"] = v.favorite;
	p["created_by"] = Payload(opt(v.createdBy));
	p["updated_by"] = Payload(opt(v.updatedBy));
	p["created_at"] = v.createdAt;
	p["deleted_at"] = Payload(opt(v.deletedAt));
	return p;
}

Payload folderToCloud(const Folder &v) {
	Payload p;
	p["id"] = v.id;
	p["workspace_id"] = Payload(opt(v.workspaceId));
	p["collection_id"] = v.collectionId;
	p["parent_folder_id"] = Payload(opt(v.parentFolderId));
	p["name"] = v.name;
	p["sort_order"] = Payload(numberJson(v.sortOrder));
	p["created_by"] = Payload(opt(v.createdBy));
	p["updated_by"] = Payload(opt(v.updatedBy));
	p["created_at"] = v.createdAt;
	p["deleted_at"] = Payload(opt(v.deletedAt));
	return p;
}

Payload requestToCloud(const RequestRecord &v) {
	Payload p;
	p["id"] = v.id;
	p["workspace_id"] = Payload(opt(v.workspaceId));
	p["collection_id"] = v.collectionId;
	p["folder_id"] = Payload(opt(v.folderId));
	p["name"] = v.name;
	p["method"] = v.method;
	p["url"] = v.url;
	p["headers"] = Payload(json(v.headers));
	p["query_params"] = Payload(json(v.queryParams));
	p["body"] = Payload(json(v.body));
	p["auth"] = Payload(json(v.auth));
	p["settings"] = Payload(json(v.settings));
	p["scripts"] = Payload(json(v.scripts));
	p["sort_order"] = Payload(numberJson(v.sortOrder));
	p["created_by"] = Payload(opt(v.createdBy));
	p["updated_by"] = Payload(opt(v.updatedBy));
	p["created_at"] = v.createdAt;
	p["deleted_at"] = Payload(opt(v.deletedAt));
	return p;
}

Payload environmentToCloud(const Environment &v, const std::string &signed_in_user, const OptString &workspace_id,
                           const OptString &deleted_at) {
	Payload p;
	p["id"] = v.id;
	// The record's own cloud user wins over the signed-in user.
	p["user_id"] = v.cloudUserId ? *v.cloudUserId : signed_in_user;
	p["collection_id"] = v.collectionId;
	p["workspace_id"] = Payload(opt(workspace_id));
	p["name"] = v.name;
	p["variables"] = Payload(variablesJson(v.variables));
	p["is_active"] = v.isActive;
	p["created_at"] = v.createdAt;
	p["updated_at"] = v.updatedAt;
	p["deleted_at"] = Payload(opt(deleted_at));
	return p;
}

Payload globalsToCloud(const std::string &user_id, const Globals &variables, const std::string &updated_at) {
	Payload p;
	p["user_id"] = user_id;
	p["variables"] = Payload(variablesJson(variables));
	p["updated_at"] = updated_at;
	return p;
}

Payload historyToCloud(const HistoryEntry &v, const std::string &user_id) {
	// Works on a copy, so the local entry keeps its spill path, which names a local file and is
	// dropped here.
	ResponseRecord response = v.response;
	response.bodySpillPath.reset();
	// The body is cut to at most CLOUD_HISTORY_BODY_CHARS UTF-16 units without splitting a
	// character; a cut, or a body already marked truncated, sets bodyTruncated and puts the kept
	// unit count in bodyBytes.
	auto [bytes, units] = utf16Prefix(response.body, CLOUD_HISTORY_BODY_CHARS);
	if (response.bodyTruncated || bytes < response.body.size()) {
		response.body.resize(bytes);
		response.bodyTruncated = true;
		response.bodyBytes = static_cast<std::int64_t>(units);
	}
	Payload p;
	p["id"] = v.id;
	p["user_id"] = user_id;
	p["method"] = v.method;
	p["url"] = v.url;
	p["request_json"] = Payload(json(v.request));
	p["response_json"] = Payload(json(response));
	p["created_at"] = v.createdAt;
	return p;
}

std::optional<Collection> collectionFromRemote(const json &remote, const Collection *local) {
	// A row without a usable id or workspace_id is rejected whole.
	auto id = requiredText(remote, "id");
	auto workspace = requiredText(remote, "workspace_id");
	if (!id || !workspace) {
		return std::nullopt;
	}
	Collection c;
	c.id = *id;
	c.workspaceId = *workspace;
	// ownerId never comes from the answer, so a pulled collection keeps the local one or has none.
	c.ownerId = local ? local->ownerId : std::nullopt;
	// Each field the answer has wins; a missing one takes the local value when there is one, else
	// a fixed default.
	c.name = coerceText(field(remote, "name"), local ? local->name : "Untitled");
	c.description = coerceText(field(remote, "description"), "");
	auto auth = remoteJson(field(remote, "auth"));
	AuthConfig auth_fallback = local ? local->auth : defaultCollectionAuth();
	// Unusable remote auth keeps the local (or default) auth whole; an object is read with that
	// fallback used only for a missing `type`.
	c.auth = auth ? authFrom(*auth, auth_fallback) : auth_fallback;
	auto variables = remoteJson(field(remote, "variables"));
	// Variables come only from the answer: missing ones give none, and a secret pushed through
	// collectionToCloud comes back with an empty value.
	c.variables = variables ? listOf<VariableRow>(&*variables) : std::vector<VariableRow> {};
	// Sort order has no local fallback: missing or unreadable reads 0.
	c.sortOrder = coerceSortOrder(field(remote, "sort_order"));
	c.favorite = coerceFavorite(field(remote, "favorite"), local ? local->favorite : false);
	c.createdBy = coerceOptionalText(field(remote, "created_by"));
	c.updatedBy = coerceOptionalText(field(remote, "updated_by"));
	c.createdAt = coerceText(field(remote, "created_at"), local ? local->createdAt : nowIso());
	c.updatedAt = coerceText(field(remote, "updated_at"), local ? local->updatedAt : nowIso());
	c.deletedAt = coerceOptionalText(field(remote, "deleted_at"));
	return c;
}

std::optional<Folder> folderFromRemote(const json &remote, const Folder *local) {
	// Folders and requests also need a collection_id.
	auto id = requiredText(remote, "id");
	auto workspace = requiredText(remote, "workspace_id");
	auto collection = requiredText(remote, "collection_id");
	if (!id || !workspace || !collection) {
		return std::nullopt;
	}
	Folder f;
	f.id = *id;
	f.workspaceId = *workspace;
	f.ownerId = local ? local->ownerId : std::nullopt;
	f.collectionId = *collection;
	// parent_folder_id has no local fallback: a missing or blank one reads as none.
	f.parentFolderId = coerceOptionalText(field(remote, "parent_folder_id"));
	f.name = coerceText(field(remote, "name"), local ? local->name : "Folder");
	// The cloud does not carry folder descriptions: a pulled folder keeps the local one.
	f.description = coerceText(field(remote, "description"), local ? local->description : "");
	f.sortOrder = coerceSortOrder(field(remote, "sort_order"));
	f.createdBy = coerceOptionalText(field(remote, "created_by"));
	f.updatedBy = coerceOptionalText(field(remote, "updated_by"));
	f.createdAt = coerceText(field(remote, "created_at"), local ? local->createdAt : nowIso());
	f.updatedAt = coerceText(field(remote, "updated_at"), local ? local->updatedAt : nowIso());
	f.deletedAt = coerceOptionalText(field(remote, "deleted_at"));
	return f;
}

std::optional<RequestRecord> requestFromRemote(const json &remote, const RequestRecord *local) {
	auto id = requiredText(remote, "id");
	auto workspace = requiredText(remote, "workspace_id");
	auto collection = requiredText(remote, "collection_id");
	if (!id || !workspace || !collection) {
		return std::nullopt;
	}
	RequestRecord r;
	r.id = *id;
	r.workspaceId = *workspace;
	r.ownerId = local ? local->ownerId : std::nullopt;
	r.collectionId = *collection;
	r.folderId = coerceOptionalText(field(remote, "folder_id"));
	r.name = coerceText(field(remote, "name"), local ? local->name : "Request");
	// The method is normalised after coercion, so a numeric method reads as its text and then
	// becomes "GET".
	r.method = normaliseMethod(coerceText(field(remote, "method"), "GET"));
	r.url = coerceText(field(remote, "url"), "");
	auto headers = remoteJson(field(remote, "headers"));
	r.headers = headers ? listOf<KeyValueRow>(&*headers) : std::vector<KeyValueRow> {};
	auto query = remoteJson(field(remote, "query_params"));
	r.queryParams = query ? listOf<KeyValueRow>(&*query) : std::vector<KeyValueRow> {};
	auto body = remoteJson(field(remote, "body"));
	BodyConfig body_fallback = local ? local->body : BodyConfig {};
	// A missing or null body keeps the local body whole.
	r.body = body ? bodyFrom(*body, body_fallback) : body_fallback;
	auto auth = remoteJson(field(remote, "auth"));
	AuthConfig auth_fallback = local ? local->auth : defaultRequestAuth();
	r.auth = auth ? authFrom(*auth, auth_fallback) : auth_fallback;
	auto settings = remoteJson(field(remote, "settings"));
	RequestSettings settings_fallback = local ? local->settings : RequestSettings {};
	r.settings = settings ? settingsFrom(*settings, settings_fallback) : settings_fallback;
	auto scripts = remoteJson(field(remote, "scripts"));
	RequestScripts scripts_fallback = local ? local->scripts : RequestScripts {};
	// Scripts replace the fallback only when they are an object.
	r.scripts = scripts && scripts->is_object() ? scriptsFrom(*scripts) : scripts_fallback;
	r.sortOrder = coerceSortOrder(field(remote, "sort_order"));
	r.createdBy = coerceOptionalText(field(remote, "created_by"));
	r.updatedBy = coerceOptionalText(field(remote, "updated_by"));
	r.createdAt = coerceText(field(remote, "created_at"), local ? local->createdAt : nowIso());
	r.updatedAt = coerceText(field(remote, "updated_at"), local ? local->updatedAt : nowIso());
	r.deletedAt = coerceOptionalText(field(remote, "deleted_at"));
	return r;
}

namespace {

// A JSON column of a queued payload: the given object (or array) as it is, else the default.
Payload payloadObject(const json *value, const json &fallback) {
	// Text holding an object is parsed; anything that does not end up as an object takes
	// `fallback`.
	auto parsed = remoteJson(value);
	return Payload(parsed && parsed->is_object() ? *parsed : fallback);
}

// After parsing text, a list is passed on whole, elements untouched; a non-array gives []. With
// blank_secrets each object row marked secret has its value emptied.
Payload payloadList(const json *value, bool blank_secrets) {
	auto parsed = remoteJson(value);
	if (!parsed || !parsed->is_array()) {
		return Payload::array();
	}
	json list = *parsed;
	if (blank_secrets) {
		for (auto &row : list) {
			if (row.is_object() && row.value("secret", false) == true) {
				row["value"] = "";
			}
		}
	}
	return Payload(list);
}

Payload payloadOptText(const json &payload, const char *key) {
	// Blank or non-text values become null.
	return Payload(opt(coerceOptionalText(field(payload, key))));
}

} // namespace

PayloadCheck normaliseTreePayload(std::string_view table, const json &payload) {
	// Validates a queued collection, folder or request payload and rebuilds it in the cloud form's
	// shape; a failed check returns the payload unchanged with the error text, success the rebuilt
	// payload with an empty error. Table names must match exactly.
	bool is_collection = table == "collections";
	bool is_folder = table == "folders";
	bool is_request = table == "requests";
	std::string name(table);
	if (!is_collection && !is_folder && !is_request) {
		return PayloadCheck {Payload(payload), "Unknown sync table " + name};
	}
	auto id = requiredText(payload, "id");
	if (!id) {
		return PayloadCheck {Payload(payload), name + " sync is missing id"};
	}
	auto workspace = requiredText(payload, "workspace_id");
	if (!workspace) {
		return PayloadCheck {Payload(payload), name + " sync is missing workspace_id"};
	}
	OptString collection;
	// collection_id is required only for folders and requests.
	if (!is_collection) {
		collection = requiredText(payload, "collection_id");
		if (!collection) {
			return PayloadCheck {Payload(payload), name + " sync is missing collection_id"};
		}
	}
	Payload p;
	p["id"] = *id;
	p["workspace_id"] = *workspace;
	if (is_collection) {
		p["name"] = coerceText(field(payload, "name"), "Untitled");
		p["description"] = coerceText(field(payload, "description"), "");
		p["auth"] = payloadObject(field(payload, "auth"), json(defaultCollectionAuth()));
		// Collection variables have secret values blanked; the header and query lists below are
		// passed as they are.
		p["variables"] = payloadList(field(payload, "variables"), true);
		p["sort_order"] = Payload(numberJson(coerceSortOrder(field(payload, "sort_order"))));
		p["favorite"] = coerceFavorite(field(payload, "favorite"), false);
	} else if (is_folder) {
		p["collection_id"] = *collection;
		p["parent_folder_id"] = payloadOptText(payload, "parent_folder_id");
		p["name"] = coerceText(field(payload, "name"), "Folder");
		p["sort_order"] = Payload(numberJson(coerceSortOrder(field(payload, "sort_order"))));
	} else {
		p["collection_id"] = *collection;
		p["folder_id"] = payloadOptText(payload, "folder_id");
		p["name"] = coerceText(field(payload, "name"), "Request");
		p["method"] = normaliseMethod(coerceText(field(payload, "method"), "GET"));
		p["url"] = coerceText(field(payload, "url"), "");
		p["headers"] = payloadList(field(payload, "headers"), false);
		p["query_params"] = payloadList(field(payload, "query_params"), false);
		p["body"] = payloadObject(field(payload, "body"), json(BodyConfig {}));
		p["auth"] = payloadObject(field(payload, "auth"), json(defaultRequestAuth()));
		p["settings"] = payloadObject(field(payload, "settings"), json(RequestSettings {}));
		auto scripts = remoteJson(field(payload, "scripts"));
		// Scripts are read through scriptsFrom, so non-text script fields become "".
		p["scripts"] = Payload(json(scripts && scripts->is_object() ? scriptsFrom(*scripts) : RequestScripts {}));
		p["sort_order"] = Payload(numberJson(coerceSortOrder(field(payload, "sort_order"))));
	}
	p["created_by"] = payloadOptText(payload, "created_by");
	p["updated_by"] = payloadOptText(payload, "updated_by");
	// A missing created_at is stamped with the current time.
	p["created_at"] = coerceText(field(payload, "created_at"), nowIso());
	p["deleted_at"] = payloadOptText(payload, "deleted_at");
	return PayloadCheck {std::move(p), ""};
}

} // namespace zephra::data
