/*
 * Tests installPackage and installRootFor on an installed copy laid out in a temporary folder.
 * SetUp puts version 1.0.1 under apps/zephra. signedPackage writes a tar.gz into the key folder,
 * signs it with the test key and returns the path and the parsed signature. After a good package,
 * the tests check the new files. After a refused one, they check that a snapshot of the install is
 * unchanged and that nothing new appeared beside it in apps. installRootFor decides which
 * executables count as an installed release.
 */
#include "host/update/package_install.hpp"
#include "host/update/update_settings.hpp"

#include "support/temp_dir.hpp"
#include "update/update_test_support.hpp"

#include <gtest/gtest.h>

namespace zephra::update {
namespace {

using namespace zephra::updatetest;

class PackageInstall : public ::testing::Test {
protected:
	testkit::TempDir dir;
	SigningKey signing = makeSigningKey(dir / "key");
	// std::get throws if the key text does not parse, which fails the fixture.
	MinisignPublicKey key = std::get<MinisignPublicKey>(parseMinisignPublicKey(signing.publicKeyText()));
	// The install lives alone in its own folder, so leftovers beside it are easy to see.
	fs::path parent = dir / "apps";
	fs::path root = parent / "zephra";

	void SetUp() override {
		makeInstalledCopy(root, "1.0.1", "old executable");
	}
	// Writes the package into the key folder (not beside the install) and signs it.
	std::pair<fs::path, MinisignSignature> signedPackage(const std::vector<TarEntry> &entries) {
		// The package stays outside apps, so listFolder(parent) sees only what installing leaves
		// behind.
		fs::path package = dir / "key" / "package.tar.gz";
		writeTarGz(package, entries);
		return {package, std::get<MinisignSignature>(parseMinisignSignature(signing.sign(package)))};
	}
};

TEST_F(PackageInstall, ReplacesTheInstalledCopyAndLeavesNothingBeside) {
	auto entries = releaseEntries("1.1.0", "new executable");
	// A link inside the package is fine.
	entries.push_back(symlinkEntry("lib/zephra/libcurrent.so", "libzephra-core.so"));
	// The hard link names its target by its full path in the package, while the symbolic link
	// above is relative to its own folder. Both read back as the new core library.
	entries.push_back(hardlinkEntry("lib/zephra/hard.so", "lib/zephra/libzephra-core.so"));
	auto [package, sig] = signedPackage(entries);

	// nullopt means installed.
	ASSERT_EQ(installPackage(package, sig, key, root), std::nullopt);

	EXPECT_EQ(readFile(root / "bin" / "zephra"), "new executable");
	EXPECT_EQ(readFile(root / ".zephra-install"), R"({"version": "1.1.0"})");
	EXPECT_EQ(readFile(root / "lib" / "zephra" / "libcurrent.so"), "core 1.1.0");
	EXPECT_EQ(readFile(root / "lib" / "zephra" / "hard.so"), "core 1.1.0");
	// bin/zephra must end up executable by its owner.
	EXPECT_TRUE((fs::status(root / "bin" / "zephra").permissions() & fs::perms::owner_exec) != fs::perms::none);
	// Only zephra may remain in apps, so any folder created beside the install during the swap
	// must be gone.
	EXPECT_EQ(listFolder(parent), std::vector<std::string> {"zephra"});
	// The installed copy is still recognised as one.
	EXPECT_EQ(installRootFor(root / "bin" / "zephra"), root);
}

TEST_F(PackageInstall, RefusedPackagesLeaveTheInstalledCopyAsItWas) {
	// Each case is a valid release plus its extra entries, so it fails only because of what it
	// adds.
	auto release = [](std::vector<TarEntry> extra) {
		auto entries = releaseEntries("1.1.0", "new executable");
		entries.insert(entries.end(), extra.begin(), extra.end());
		return entries;
	};
	struct Case {
		const char *what;
		std::vector<TarEntry> entries;
		std::string error;
	} cases[] = {
	    {"absolute name", release({fileEntry("/tmp/zephra-evil", "x")}),
	     "The update package holds an unsafe entry \"/tmp/zephra-evil\": absolute names and \"..\" are not allowed"},
	    {"parent folder", release({fileEntry("../evil", "x")}),
	     "The update package holds an unsafe entry \"../evil\": absolute names and \"..\" are not allowed"},
	    {"parent inside a name", release({fileEntry("bin/../../evil", "x")}),
	     "The update package holds an unsafe entry \"bin/../../evil\": absolute names and \"..\" are not allowed"},
	    {"absolute link", release({symlinkEntry("lib/passwd", "/etc/passwd")}),
	     "The update package holds an unsafe entry \"lib/passwd\": a symbolic link to outside the package"},
	    {"link up and out", release({symlinkEntry("lib/zephra/out", "../../../evil")}),
	     "The update package holds an unsafe entry \"lib/zephra/out\": a symbolic link to outside the package"},
	    {"hard link out", release({hardlinkEntry("lib/hard", "../evil")}),
	     "The update package holds an unsafe entry \"lib/hard\": a hard link to outside the package"},
	    {"fifo", release({fifoEntry("lib/pipe")}),
	     "The update package holds an unsafe entry \"lib/pipe\": only files, folders and links are allowed"},
	    // A link that stays inside, then a write through it: refused by libarchive's own check.
	    {"write through a link", release({symlinkEntry("bin2", "bin"), fileEntry("bin2/other", "x")}),
	     "The update package holds an unsafe entry \"bin2/other\": "},
	    {"no executable", {fileEntry(".zephra-install", R"({"version": "1.1.0"})")}, "The update package does not hold bin/zephra"},
	    {"no marker", {fileEntry("bin/zephra", "new executable")}, "The update package does not hold the .zephra-install marker"},
	    {"marker without version", {fileEntry("bin/zephra", "x"), fileEntry(".zephra-install", "{}")},
	     "The update package's .zephra-install marker does not name a version"},
	};
	// One snapshot taken before the loop: every refused case must leave the install identical, so
	// no case can leave changes for the next.
	auto before = snapshotTree(root);
	for (const auto &c : cases) {
		auto [package, sig] = signedPackage(c.entries);
		auto error = installPackage(package, sig, key, root);
		ASSERT_TRUE(error) << c.what;
		// Messages are compared by prefix, because some carry more detail after the expected
		// start.
		EXPECT_EQ(error->substr(0, c.error.size()), c.error) << c.what;
		EXPECT_EQ(snapshotTree(root), before) << c.what;
		EXPECT_EQ(listFolder(parent), std::vector<std::string> {"zephra"}) << c.what;
		// Neither escape target may have been created, in the temporary folder or under /tmp.
		EXPECT_FALSE(fs::exists(dir / "evil")) << c.what;
		EXPECT_FALSE(fs::exists("/tmp/zephra-evil")) << c.what;
	}
}

TEST_F(PackageInstall, ChecksTheSignatureBeforeUnpackingAnything) {
	auto [package, sig] = signedPackage(releaseEntries("1.1.0", "new executable"));
	SigningKey other_signing = makeSigningKey(dir / "other");
	auto other = std::get<MinisignPublicKey>(parseMinisignPublicKey(other_signing.publicKeyText()));
	auto before = snapshotTree(root);

	auto wrong_key = installPackage(package, sig, other, root);
	ASSERT_TRUE(wrong_key);
	// rfind at position 0 tests for a prefix. The verifier's wrong-key message follows the
	// install's own prefix.
	EXPECT_EQ(wrong_key->rfind("The update package's signature is not valid: it was signed with another key", 0), 0u) << *wrong_key;

	// The same archive with one byte changed after signing.
	std::string bytes = readFile(package);
	// Flips one bit of the middle byte after signing, so the signature no longer matches.
	bytes[bytes.size() / 2] ^= 0x20;
	writeFile(package, bytes);
	EXPECT_EQ(installPackage(package, sig, key, root),
	          "The update package's signature is not valid: the signature does not match the file (it was changed after "
	          "signing, or signed with another key)");

	EXPECT_EQ(snapshotTree(root), before);
	EXPECT_EQ(listFolder(parent), std::vector<std::string> {"zephra"});
}

TEST_F(PackageInstall, ASignedFileThatIsNoArchiveIsRefused) {
	// The bytes are not an archive but are properly signed, so the signature passes and unpacking
	// is what fails.
	fs::path package = dir / "key" / "garbage.tar.gz";
	writeFile(package, "this is not a tar.gz");
	auto sig = std::get<MinisignSignature>(parseMinisignSignature(signing.sign(package)));
	auto before = snapshotTree(root);
	auto error = installPackage(package, sig, key, root);
	ASSERT_TRUE(error);
	EXPECT_EQ(error->rfind("The update package is not a valid archive: ", 0), 0u) << *error;
	EXPECT_EQ(snapshotTree(root), before);
	EXPECT_EQ(listFolder(parent), std::vector<std::string> {"zephra"});
}

TEST_F(PackageInstall, OnlyAReleaseInstallIsReplaced) {
	auto [package, sig] = signedPackage(releaseEntries("1.1.0", "new executable"));
	// An empty install root is refused with NOT_AN_INSTALL.
	EXPECT_EQ(installPackage(package, sig, key, fs::path()), NOT_AN_INSTALL);

	struct Case {
		const char *what;
		fs::path executable;
		fs::path root;
	} cases[] = {
	    {"installed release", root / "bin" / "zephra", root},
	    {"build folder", dir / "build" / "src" / "cli" / "zephra", {}},
	    {"bin without marker", dir / "usr" / "bin" / "zephra", {}},
	    {"marker but not in bin", dir / "odd" / "zephra", {}},
	};
	// The files are written after the table, which only names paths. installRootFor reads the disk
	// when it is called in the loop.
	writeFile(dir / "build" / "src" / "cli" / "zephra", "x");
	writeFile(dir / "build" / "src" / ".zephra-install", "{}");
	writeFile(dir / "usr" / "bin" / "zephra", "x");
	writeFile(dir / "odd" / "zephra", "x");
	writeFile(dir / ".zephra-install", "{}");
	for (const auto &c : cases) {
		EXPECT_EQ(installRootFor(c.executable), c.root) << c.what;
	}
}

} // namespace
} // namespace zephra::update
