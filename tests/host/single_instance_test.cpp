/*
 * Tests the single-instance socket. The first SingleInstance to claim a path becomes Primary and
 * listens there. A later claim on the same path connects, sends its Handover of arguments and
 * working directory, and returns Forwarded. The primary reads each forwarded Handover through
 * acceptOne, which yields nothing when the bytes do not decode.
 */
#include "host/single_instance.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using namespace zephra::host;

TEST(SingleInstance, FirstClaimsAndSecondHandsOverItsCommandLine) {
	zephra::testkit::TempDir dir;
	// The run folder does not exist yet, so claim must create it.
	auto path = dir / "run" / "instance.sock";
	SingleInstance first(path);
	std::string error;
	ASSERT_EQ(first.claim(Handover {{"zephra"}, "/"}, error), SingleInstance::Role::Primary) << error;

	Handover received;
	// acceptOne runs on its own thread so the primary can take the connection while the second
	// claim is sending.
	std::thread acceptor([&] {
		auto h = first.acceptOne();
		ASSERT_TRUE(h.has_value());
		received = *h;
	});
	SingleInstance second(path);
	// The non-ASCII argument checks that the text comes through byte for byte.
	Handover sent {{"/usr/bin/zephra", "orvane-api://invite?token=x", "ünïcode"}, "/home/me"};
	EXPECT_EQ(second.claim(sent, error), SingleInstance::Role::Forwarded) << error;
	acceptor.join();
	EXPECT_EQ(received.args, sent.args);
	EXPECT_EQ(received.cwd, sent.cwd);
}

TEST(SingleInstance, StaleSocketFromACrashedInstanceIsTakenOver) {
	zephra::testkit::TempDir dir;
	auto path = dir / "run" / "instance.sock";
	{
		SingleInstance crashed(path);
		std::string error;
		ASSERT_EQ(crashed.claim(Handover {{"zephra"}, ""}, error), SingleInstance::Role::Primary);
		// Leave the socket file behind as a crash would.
		int fd = crashed.listeningFd();
		::close(fd);
		// Closing the listener and removing its file, then binding a socket at the same path that
		// never listens, leaves a file whose connect is refused.
		std::filesystem::remove(path);
		int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
		sockaddr_un addr {};
		addr.sun_family = AF_UNIX;
		std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
		ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
		::close(stale); // bound, never listening: connect is refused
	}
	// Because connect on the stale file is refused, the next claim takes the path over and becomes
	// Primary.
	SingleInstance next(path);
	std::string error;
	EXPECT_EQ(next.claim(Handover {{"zephra"}, ""}, error), SingleInstance::Role::Primary) << error;
}

TEST(SingleInstance, GarbageFromAPeerIsDroppedAndTheListenerKeepsWorking) {
	zephra::testkit::TempDir dir;
	auto path = dir / "run" / "instance.sock";
	SingleInstance first(path);
	std::string error;
	ASSERT_EQ(first.claim(Handover {{"zephra"}, ""}, error), SingleInstance::Role::Primary);
	int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
	sockaddr_un addr {};
	addr.sun_family = AF_UNIX;
	std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
	ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
	const char junk[] = "{\"args\": 12";
	ASSERT_GT(::send(fd, junk, sizeof junk - 1, 0), 0);
	::shutdown(fd, SHUT_WR);
	// Shutting down the write side ends the stream after the truncated JSON, so acceptOne sees
	// only that payload and returns empty.
	EXPECT_FALSE(first.acceptOne().has_value());
	::close(fd);
	EXPECT_FALSE(decodeHandover("[]").has_value());
	EXPECT_FALSE(decodeHandover("{\"args\": [1]}").has_value());
}

TEST(SingleInstance, KeepsItsSocketFolderPrivate) {
	zephra::testkit::TempDir dir;
	auto folder = dir / "shared";
	std::filesystem::create_directories(folder);
	SingleInstance instance(folder / "instance.sock");
	// Opening the folder to everyone first shows that claim narrows it to owner-only access.
	std::filesystem::permissions(folder, std::filesystem::perms::all);
	std::string error;
	ASSERT_EQ(instance.claim(Handover {{"zephra"}, ""}, error), SingleInstance::Role::Primary) << error;
	EXPECT_EQ(std::filesystem::status(folder).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
}
