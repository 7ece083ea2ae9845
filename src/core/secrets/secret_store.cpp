/*
 * Each operation goes to the libsecret functions for the Keychain backend, or otherwise to memory_
 * under mutex_.
 */
#include "secrets/secret_store.hpp"

#include "secrets/keychain.hpp"

namespace zephra::secrets {

SecretRead SecretStore::get(const std::string &key) {
	if (backend_ == Backend::Keychain) {
		return keychainGet(key);
	}
	std::lock_guard lock(mutex_);
	auto it = memory_.find(key);
	// A missing key gives no value and no error, the same "no such item" answer the keychain path
	// gives.
	return SecretRead {it == memory_.end() ? std::nullopt : std::optional<std::string>(it->second), {}};
}

std::string SecretStore::set(const std::string &key, const std::string &value) {
	if (backend_ == Backend::Keychain) {
		return keychainSet(key, value);
	}
	std::lock_guard lock(mutex_);
	memory_[key] = value;
	return {};
}

std::string SecretStore::remove(const std::string &key) {
	if (backend_ == Backend::Keychain) {
		return keychainDelete(key);
	}
	std::lock_guard lock(mutex_);
	memory_.erase(key);
	return {};
}

} // namespace zephra::secrets
