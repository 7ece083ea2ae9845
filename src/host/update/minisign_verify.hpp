#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>

namespace zephra::update {

// A minisign public key: the key id that signatures name, and the Ed25519 public key.
struct MinisignPublicKey {
	std::array<unsigned char, 8> key_id {};
	std::array<unsigned char, 32> key {};
};

// A minisign signature (the four-line .minisig text).
struct MinisignSignature {
	// "ED" signs the BLAKE2b-512 hash of the file (what minisign makes by default); "Ed" signs
	// the file itself (minisign -l).
	bool prehashed = true;
	std::array<unsigned char, 8> key_id {};
	std::array<unsigned char, 64> signature {};
	// The text after "trusted comment: ", covered by the global signature.
	std::string trusted_comment;
	std::array<unsigned char, 64> global_signature {};
};

template <typename T> using ParseResult = std::variant<T, std::string>;

// Accepts the public key file's text (comment line + key line), the key line alone, or the
// Base64 encoding of the file's text (the form the build setting usually carries). Failures
// are readable messages.
ParseResult<MinisignPublicKey> parseMinisignPublicKey(const std::string &text);

// Accepts the .minisig text or its Base64 encoding (the form update manifests carry).
ParseResult<MinisignSignature> parseMinisignSignature(const std::string &text);

// Checks the key id, the file's signature and the trusted comment's global signature.
// Nullopt when all three hold, else the reason. The file is read in pieces for the prehashed
// form; the legacy form needs it whole in memory.
std::optional<std::string> verifyMinisignFile(const std::filesystem::path &file, const MinisignSignature &sig,
                                              const MinisignPublicKey &key);

// Key ids as minisign prints them (upper-case hex), for messages.
std::string formatKeyId(const std::array<unsigned char, 8> &key_id);

} // namespace zephra::update
