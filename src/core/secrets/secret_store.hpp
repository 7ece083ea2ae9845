#pragma once

// Text values kept outside the database: secret variable values, the signed-in session, vault
// keys. One item per key under the service `com.orvane.zephra`.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace zephra::secrets {

inline constexpr std::string_view SERVICE = "com.orvane.zephra";

enum class Backend {
	Keychain, // the desktop's Secret Service (persists, per-user protection)
	Memory,   // process memory only: tests and throw-away serve sessions
};

// The outcome of a read: `error` empty on success, `value` empty when no item exists.
struct SecretRead {
	std::optional<std::string> value;
	std::string error;
	bool ok() const {
		return error.empty();
	}
};

// Holds no copy of keychain values; the memory backend is the only state it keeps.
class SecretStore {
public:
	explicit SecretStore(Backend backend) : backend_(backend) {
	}
	SecretStore(const SecretStore &) = delete;
	SecretStore &operator=(const SecretStore &) = delete;

	Backend backend() const {
		return backend_;
	}

	SecretRead get(const std::string &key);
	// Creates the item or replaces its value; returns "" or the error text.
	std::string set(const std::string &key, const std::string &value);
	// Removes the item; a missing one is success. Returns "" or the error text.
	std::string remove(const std::string &key);

private:
	Backend backend_;
	std::mutex mutex_;
	std::map<std::string, std::string> memory_;
};

} // namespace zephra::secrets
