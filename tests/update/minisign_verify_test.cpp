/*
 * Tests minisign parsing and verification with signatures made by a test key over a generated
 * 200,000-byte file. The fixture makes the key and the file. publicKey and signature parse texts
 * into structs, and signature turns a parse error into a test failure plus an empty struct. The
 * tests cover legacy and prehashed signatures, raw and Base64 texts, three public key forms, the
 * message for each kind of mismatch, and the message for each malformed text.
 */
#include "host/update/minisign_verify.hpp"

#include "support/temp_dir.hpp"
#include "update/update_test_support.hpp"

#include <gtest/gtest.h>

namespace zephra::update {
namespace {

using namespace zephra::updatetest;

class MinisignVerify : public ::testing::Test {
protected:
	testkit::TempDir dir;
	// The key folder lives inside dir, which is built first because it is declared first.
	SigningKey key = makeSigningKey(dir / "key");
	fs::path file = dir / "package.tar.gz";

	void SetUp() override {
		std::string content;
		for (int i = 0; i < 200000; ++i) {
			// The byte values step by 7 through 0 to 250, so the content is the same on every run.
			content.push_back(static_cast<char>(i * 7 % 251));
		}
		writeFile(file, content);
	}
	MinisignPublicKey publicKey() const {
		auto parsed = parseMinisignPublicKey(key.publicKeyText());
		// std::get throws if the key text did not parse, which fails the test.
		return std::get<MinisignPublicKey>(parsed);
	}
	static MinisignSignature signature(const std::string &text) {
		auto parsed = parseMinisignSignature(text);
		if (auto *why = std::get_if<std::string>(&parsed)) {
			ADD_FAILURE() << *why;
			// Returns an empty signature so the test goes on and reports any later failures too.
			return {};
		}
		return std::get<MinisignSignature>(parsed);
	}
};

TEST_F(MinisignVerify, AcceptsBothSignatureFormsInBothEncodings) {
	for (bool legacy : {false, true}) {
		std::string text = key.sign(file, legacy);
		for (const std::string &form : {text, base64(text)}) {
			MinisignSignature sig = signature(form);
			// Signing with legacy off gives a prehashed signature, and the parsed flag must say
			// so.
			EXPECT_EQ(sig.prehashed, !legacy);
			EXPECT_EQ(sig.trusted_comment, "test release");
			// nullopt means the file verified; anything else is the reason it did not.
			EXPECT_EQ(verifyMinisignFile(file, sig, publicKey()), std::nullopt) << (legacy ? "legacy" : "prehashed");
		}
	}
}

TEST_F(MinisignVerify, PublicKeyFormsNameTheSameKey) {
	std::string text = key.publicKeyText();
	// The text after the first newline is the bare key line, with no comment line.
	std::string key_line = text.substr(text.find('\n') + 1);
	MinisignPublicKey expected = publicKey();
	for (const std::string &form : {text, key_line, base64(text)}) {
		auto parsed = parseMinisignPublicKey(form);
		ASSERT_TRUE(std::holds_alternative<MinisignPublicKey>(parsed)) << form;
		EXPECT_EQ(std::get<MinisignPublicKey>(parsed).key, expected.key);
		EXPECT_EQ(std::get<MinisignPublicKey>(parsed).key_id, expected.key_id);
	}
	// The id in messages is the one minisign writes in the key's comment.
	EXPECT_EQ(text.substr(0, text.find('\n')), "untrusted comment: minisign public key " + formatKeyId(expected.key_id));
}

TEST_F(MinisignVerify, RefusesChangedFilesOtherKeysAndChangedComments) {
	MinisignSignature sig = signature(key.sign(file));

	SigningKey other = makeSigningKey(dir / "other");
	auto other_key = std::get<MinisignPublicKey>(parseMinisignPublicKey(other.publicKeyText()));
	auto wrong_key = verifyMinisignFile(file, sig, other_key);
	ASSERT_TRUE(wrong_key);
	// The wrong-key message names the signature's key id and the trusted key id.
	EXPECT_EQ(*wrong_key, "it was signed with another key (key id " + formatKeyId(sig.key_id) + ", this build trusts " +
	                          formatKeyId(other_key.key_id) + ")");

	// Same id, other key bytes: the signature itself must fail.
	MinisignPublicKey impostor = other_key;
	// The impostor carries the right key id but the other key's bytes. The id check passes, so
	// only the signature check can reject it.
	impostor.key_id = publicKey().key_id;
	EXPECT_NE(verifyMinisignFile(file, sig, impostor), std::nullopt);

	MinisignSignature comment_changed = sig;
	comment_changed.trusted_comment = "test release 2";
	// The file's signature still holds, but the trusted comment no longer matches its own
	// signature.
	EXPECT_EQ(verifyMinisignFile(file, comment_changed, publicKey()), "the trusted comment's signature does not match");

	for (bool legacy : {false, true}) {
		MinisignSignature s = signature(key.sign(file, legacy));
		fs::path changed = dir / "changed";
		std::string bytes = readFile(file);
		// Flips the lowest bit of one byte in the middle of a copy. Both signature forms must then
		// fail on the file.
		bytes[100000] ^= 1;
		writeFile(changed, bytes);
		EXPECT_EQ(verifyMinisignFile(changed, s, publicKey()),
		          "the signature does not match the file (it was changed after signing, or signed with another key)");
	}
	// A file that cannot be read never verifies.
	EXPECT_NE(verifyMinisignFile(dir / "missing", sig, publicKey()), std::nullopt);
}

TEST_F(MinisignVerify, MalformedTextsAreExplained) {
	std::string sig = key.sign(file);
	auto lines = [&] {
		std::vector<std::string> out;
		size_t start = 0;
		// Only text that ends in a newline is kept, so a full signature text yields exactly four
		// lines.
		for (size_t nl; (nl = sig.find('\n', start)) != std::string::npos; start = nl + 1) {
			out.push_back(sig.substr(start, nl - start));
		}
		return out;
	}();
	ASSERT_EQ(lines.size(), 4u);
	auto join = [](std::vector<std::string> l) {
		std::string out;
		for (auto &s : l) {
			out += s + "\n";
		}
		return out;
	};
	std::string alg_changed = lines[1];
	alg_changed[1] = 'V'; // "RU..." → first bytes no longer "Ed"/"ED"
	struct Case {
		std::string text;
		std::string error;
	} sig_cases[] = {
	    {"", "expected the four lines of a minisign signature"},
	    {"not a signature", "expected the four lines of a minisign signature"},
	    {join({lines[0], lines[1], lines[2]}), "expected the four lines of a minisign signature"},
	    {join({lines[0], lines[1], "comment: x", lines[3]}), "expected the four lines of a minisign signature"},
	    {join({lines[0], "!!!", lines[2], lines[3]}), "the signature line is not the Base64 form of a 74-byte minisign signature"},
	    {join({lines[0], lines[3], lines[2], lines[3]}), "the signature line is not the Base64 form of a 74-byte minisign signature"},
	    {join({lines[0], alg_changed, lines[2], lines[3]}), "unknown signature algorithm"},
	    {join({lines[0], lines[1], lines[2], "AAAA"}), "the trusted comment's signature is not the Base64 form of 64 bytes"},
	};
	for (const auto &c : sig_cases) {
		auto parsed = parseMinisignSignature(c.text);
		ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.text;
		EXPECT_EQ(std::get<std::string>(parsed), c.error) << c.text;
	}

	std::string pub = key.publicKeyText();
	std::string comment = pub.substr(0, pub.find('\n'));
	struct KeyCase {
		std::string text;
		std::string error;
	} key_cases[] = {
	    {"", "expected an \"untrusted comment:\" line followed by the key line"},
	    {comment + "\n", "expected an \"untrusted comment:\" line followed by the key line"},
	    {pub + "extra\n", "expected an \"untrusted comment:\" line followed by the key line"},
	    {comment + "\nnot-base64!\n", "the key line is not the Base64 form of a 42-byte minisign key"},
	    {comment + "\n" + lines[3] + "\n", "the key line is not the Base64 form of a 42-byte minisign key"},
	    {comment + "\n" + base64(std::string("Xx") + std::string(40, 'k')) + "\n", "the key is not an Ed25519 minisign key"},
	};
	for (const auto &c : key_cases) {
		auto parsed = parseMinisignPublicKey(c.text);
		ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.text;
		EXPECT_EQ(std::get<std::string>(parsed), c.error) << c.text;
	}
}

} // namespace
} // namespace zephra::update
