/*
 * Reads minisign public keys and signatures from their text forms and checks a file against them
 * with libsodium. Both parsers first unwrap text that is Base64 of the whole file, then split it
 * into lines without CRs or trailing blank lines. They then decode the Base64 key or signature
 * line and cut its bytes at fixed offsets: two algorithm bytes, an eight-byte key id, then the key
 * or the signature. `verifyMinisignFile` matches the key ids, then verifies the file's Ed25519
 * signature over either its BLAKE2b-512 hash or its raw bytes. Last, it checks the global
 * signature over the signature plus the trusted comment. Failures come back as readable messages
 * rather than exceptions.
 */
#include "host/update/minisign_verify.hpp"

#include <sodium.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

namespace zephra::update {

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment:";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

void ensureSodium() {
	// Safe to call repeatedly and from several threads; it only fails when no entropy source
	// exists, which verification does not need.
	if (sodium_init() < 0) {
		std::fprintf(stderr, "zephra: libsodium could not initialise\n");
	}
}

std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text) {
	// Decoded Base64 is never longer than its text, so `text.size()` bytes always suffice. The
	// vector is cut to the decoded length afterwards.
	std::vector<unsigned char> out(text.size());
	size_t len = 0;
	// Whitespace inside the text is skipped. With a null end pointer, any character left unparsed
	// makes the decode fail, so trailing junk is rejected rather than ignored.
	if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &len, nullptr,
	                      sodium_base64_VARIANT_ORIGINAL) != 0) {
		return std::nullopt;
	}
	out.resize(len);
	return out;
}

std::vector<std::string> splitLines(const std::string &text) {
	std::vector<std::string> lines;
	size_t start = 0;
	// `<=` lets an empty text or a trailing newline yield a last empty line, which the loop below
	// drops. For example, "a\r\nb\n" gives "a", "b", "" and then "a", "b".
	while (start <= text.size()) {
		size_t nl = text.find('\n', start);
		std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
		if (!line.empty() && line.back() == '\r') {
			line.pop_back();
		}
		lines.push_back(line);
		if (nl == std::string::npos) {
			break;
		}
		start = nl + 1;
	}
	while (!lines.empty() && lines.back().empty()) {
		lines.pop_back();
	}
	return lines;
}

bool startsWith(const std::string &s, std::string_view prefix) {
	// A string shorter than the prefix compares unequal, so it is never a match.
	return s.compare(0, prefix.size(), prefix) == 0;
}

// Text that is itself Base64 of a minisign file (manifests and build settings carry it that way).
std::string unwrapBase64Text(const std::string &text) {
	std::string trimmed = text;
	while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back()))) {
		trimmed.pop_back();
	}
	// Text that already starts with the comment line, or spans several lines, is the plain form. A
	// single line is tried as Base64 and used only if its decoding starts with the comment line.
	// Otherwise it passes through unchanged, which is how a bare key line survives.
	if (startsWith(trimmed, UNTRUSTED_PREFIX) || trimmed.find('\n') != std::string::npos) {
		return text;
	}
	auto decoded = decodeBase64(trimmed);
	if (decoded) {
		std::string inner(decoded->begin(), decoded->end());
		if (startsWith(inner, UNTRUSTED_PREFIX)) {
			return inner;
		}
	}
	return text;
}

} // namespace

std::string formatKeyId(const std::array<unsigned char, 8> &key_id) {
	// minisign stores the id little-endian and prints it as one 64-bit number, without
	// leading zeros.
	uint64_t id = 0;
	// Bytes are taken from the last down, so the first byte ends up lowest. Bytes 01 02 00 00 00
	// 00 00 00 give 0x0201, printed as "201".
	for (int i = 7; i >= 0; --i) {
		id = (id << 8) | key_id[static_cast<size_t>(i)];
	}
	char out[17];
	std::snprintf(out, sizeof out, "%llX", static_cast<unsigned long long>(id));
	return out;
}

ParseResult<MinisignPublicKey> parseMinisignPublicKey(const std::string &input) {
	std::string text = unwrapBase64Text(input);
	auto lines = splitLines(text);
	std::string key_line;
	// A single line must be a bare key line; two lines must be the comment line and then the key
	// line.
	if (lines.size() == 1 && !startsWith(lines[0], UNTRUSTED_PREFIX)) {
		key_line = lines[0];
	} else if (lines.size() == 2 && startsWith(lines[0], UNTRUSTED_PREFIX)) {
		key_line = lines[1];
	} else {
		return std::string("expected an \"untrusted comment:\" line followed by the key line");
	}
	auto bytes = decodeBase64(key_line);
	// 42 bytes are 2 algorithm bytes, an 8-byte key id and a 32-byte Ed25519 key.
	if (!bytes || bytes->size() != 42) {
		return std::string("the key line is not the Base64 form of a 42-byte minisign key");
	}
	if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
		return std::string("the key is not an Ed25519 minisign key");
	}
	MinisignPublicKey key;
	std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
	std::memcpy(key.key.data(), bytes->data() + 10, 32);
	return key;
}

ParseResult<MinisignSignature> parseMinisignSignature(const std::string &input) {
	std::string text = unwrapBase64Text(input);
	auto lines = splitLines(text);
	// The expected order is: untrusted comment, signature, trusted comment, global signature.
	if (lines.size() != 4 || !startsWith(lines[0], UNTRUSTED_PREFIX) || !startsWith(lines[2], TRUSTED_PREFIX)) {
		return std::string("expected the four lines of a minisign signature");
	}
	auto sig = decodeBase64(lines[1]);
	// 74 bytes are 2 algorithm bytes, an 8-byte key id and a 64-byte signature.
	if (!sig || sig->size() != 74) {
		return std::string("the signature line is not the Base64 form of a 74-byte minisign signature");
	}
	MinisignSignature out;
	if ((*sig)[0] == 'E' && (*sig)[1] == 'D') {
		out.prehashed = true;
	} else if ((*sig)[0] == 'E' && (*sig)[1] == 'd') {
		out.prehashed = false;
	} else {
		return std::string("unknown signature algorithm");
	}
	std::memcpy(out.key_id.data(), sig->data() + 2, 8);
	std::memcpy(out.signature.data(), sig->data() + 10, 64);
	out.trusted_comment = lines[2].substr(TRUSTED_PREFIX.size());
	// The global signature line holds only the 64 signature bytes, with no algorithm or key id.
	auto global = decodeBase64(lines[3]);
	if (!global || global->size() != 64) {
		return std::string("the trusted comment's signature is not the Base64 form of 64 bytes");
	}
	std::memcpy(out.global_signature.data(), global->data(), 64);
	return out;
}

std::optional<std::string> verifyMinisignFile(const std::filesystem::path &file, const MinisignSignature &sig,
                                              const MinisignPublicKey &key) {
	ensureSodium();
	// The ids are compared first, so a signature made with another key gets a message naming both
	// ids rather than a bare mismatch.
	if (sig.key_id != key.key_id) {
		return "it was signed with another key (key id " + formatKeyId(sig.key_id) + ", this build trusts " +
		       formatKeyId(key.key_id) + ")";
	}
	std::ifstream in(file, std::ios::binary);
	if (!in) {
		return "cannot read " + file.string() + ": " + std::strerror(errno);
	}
	bool valid = false;
	if (sig.prehashed) {
		crypto_generichash_state state;
		// Unkeyed BLAKE2b with the 64-byte maximum output, which is the digest the prehashed form
		// signs.
		crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
		std::vector<char> buffer(1 << 16);
		// The file is read in 64 KiB pieces. The final short read sets failbit, but `gcount` still
		// counts its bytes, so the tail is hashed before the loop stops. `bad()` afterwards
		// separates a read error from end of file.
		while (in) {
			in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
			std::streamsize n = in.gcount();
			if (n > 0) {
				crypto_generichash_update(&state, reinterpret_cast<const unsigned char *>(buffer.data()), static_cast<size_t>(n));
			}
		}
		if (in.bad()) {
			return "cannot read " + file.string();
		}
		unsigned char hash[crypto_generichash_BYTES_MAX];
		crypto_generichash_final(&state, hash, sizeof hash);
		valid = crypto_sign_verify_detached(sig.signature.data(), hash, sizeof hash, key.key.data()) == 0;
	} else {
		// The legacy form signs the raw bytes, so the whole file is held in memory.
		std::vector<char> whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
		if (in.bad()) {
			return "cannot read " + file.string();
		}
		valid = crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char *>(whole.data()),
		                                    whole.size(), key.key.data()) == 0;
	}
	if (!valid) {
		return std::string("the signature does not match the file (it was changed after signing, or signed with another key)");
	}
	// The trusted comment is signed together with the file's signature, so it cannot be
	// swapped onto another file's signature.
	std::vector<unsigned char> global_message(sig.signature.begin(), sig.signature.end());
	// The message is the 64 signature bytes followed by the comment's bytes; a 10-character
	// comment gives a 74-byte message.
	global_message.insert(global_message.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
	if (crypto_sign_verify_detached(sig.global_signature.data(), global_message.data(), global_message.size(),
	                                key.key.data()) != 0) {
		return std::string("the trusted comment's signature does not match");
	}
	return std::nullopt;
}

} // namespace zephra::update
