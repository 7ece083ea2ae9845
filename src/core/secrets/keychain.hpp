#pragma once

// The Secret Service (libsecret) behind the keychain backend: generic items with the
// attributes service = `com.orvane.zephra` and account = the key.

#include "secrets/secret_store.hpp"

#include <string>

namespace zephra::secrets {

SecretRead keychainGet(const std::string &key);
std::string keychainSet(const std::string &key, const std::string &value);
std::string keychainDelete(const std::string &key);

// True for bytes that are valid UTF-8 (NUL characters allowed).
bool isValidUtf8(const char *data, size_t size);

} // namespace zephra::secrets
