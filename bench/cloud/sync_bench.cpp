// Sync at scale against a real zephra-cloud: one device pushes a collection of N requests to an
// empty workspace, a second device makes its first pull of it. Prints wall times and the
// resident size before and after; `sync_bench [requests] [idle_seconds]`. With idle_seconds > 0
// the second device then idles with its engine running (polls every 5 s) and the resident size
// is printed every minute.
#include "cloud/sync_backend.hpp"
#include "cloud/sync_engine.hpp"
#include "cloud/sync_pull.hpp"
#include "cloud/sync_push.hpp"
#include "cloud_harness.hpp"
#include "data/local_data.hpp"
#include "data/repository.hpp"
#include "secrets/secret_store.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

using namespace zephra;
using namespace zephra::cloud;
using namespace zephra::data;

namespace {

long residentKiB() {
	std::ifstream status("/proc/self/status");
	std::string line;
	while (std::getline(status, line)) {
		if (line.rfind("VmRSS:", 0) == 0) {
			return std::stol(line.substr(6));
		}
	}
	return -1;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Device {
	std::filesystem::path dir;
	secrets::SecretStore secrets {secrets::Backend::Memory};
	std::unique_ptr<LocalData> local;
	BackendClient client;
	cloud_test::User user;
	std::string workspace;

	Device(const cloud_test::Server &server, cloud_test::User u, std::string ws, const std::string &folder)
	    : dir(folder), user(std::move(u)), workspace(std::move(ws)) {
		std::filesystem::create_directories(dir);
		local = std::make_unique<LocalData>(dir / "orvane.db", secrets);
		if (std::string error = local->open(); !error.empty()) {
			throw std::runtime_error(error);
		}
		local->hooks().setSyncPushEnabled([] { return true; });
		local->hooks().setUserSyncUserId([this] { return OptString(user.id); });
		client.config = BackendConfig {"http://127.0.0.1:" + std::to_string(server.port), server.anon_key};
		client.access_token = [this] { return user.access_token; };
	}
	SyncContext ctx() {
		SyncContext c;
		c.local = local.get();
		c.call = restCallFromBackend(client);
		c.workspaceId = workspace;
		c.userId = user.id;
		c.role = Role::Owner;
		c.cloudWorkspaceIds = {workspace};
		return c;
	}
};

} // namespace

int main(int argc, char **argv) {
	int requests = argc > 1 ? std::stoi(argv[1]) : 10000;
	int idle_seconds = argc > 2 ? std::stoi(argv[2]) : 0;
	std::string root = cloud_test::makeTempDir();
	cloud_test::Server server;
	server.data_dir = root + "/server";
	if (std::string error = server.start(); !error.empty()) {
		std::fprintf(stderr, "server: %s\n", error.c_str());
		return 1;
	}
	cloud_test::User user = cloud_test::signUp(server, "Bench");
	auto members = cloud_test::request(server.port, "GET",
	                                   "/rest/v1/workspace_members?select=workspace_id&user_id=eq." + user.id, "",
	                                   cloud_test::authHeaders(server, user.access_token))
	                   .parsed();
	std::string ws = members.at(0)["workspace_id"];

	Device a(server, user, ws, root + "/a");
	Device b(server, user, ws, root + "/b");

	Collection c;
	c.id = newUuid();
	c.workspaceId = ws;
	c.name = "Large collection";
	c.createdAt = c.updatedAt = nowIso();
	a.local->run([&](Repository &repo) {
		inTransaction(repo, [&] {
			upsertCollection(repo, c);
			for (int i = 0; i < requests; ++i) {
				RequestRecord r = newRequest();
				r.workspaceId = ws;
				r.collectionId = c.id;
				r.name = "Request " + std::to_string(i);
				r.url = "https://api.example.test/items/" + std::to_string(i);
				r.sortOrder = i;
				upsertRequest(repo, r);
			}
		});
	}).get();

	auto push_start = std::chrono::steady_clock::now();
	SyncResult pushed = pushPass(a.ctx());
	double push_s = secondsSince(push_start);
	std::printf("push %d requests + 1 collection: %.2f s (synced %d, failed %zu)\n", requests, push_s, pushed.synced,
	            pushed.failed.size());

	long rss_before = residentKiB();
	auto pull_start = std::chrono::steady_clock::now();
	OptText pull_error = pullWorkspace(b.ctx(), ws, {});
	double pull_s = secondsSince(pull_start);
	auto pulled = b.local->run([&](Repository &repo) { return listRequests(repo, c.id).size(); }).get();
	std::printf("first pull on a second device: %.2f s (%zu requests, error %s)\n", pull_s, pulled,
	            pull_error ? pull_error->c_str() : "none");
	std::printf("resident: %ld KiB before the pull, %ld KiB after\n", rss_before, residentKiB());

	if (idle_seconds > 0) {
		SyncEngineConfig config;
		config.local = b.local.get();
		config.call = restCallFromBackend(b.client);
		SyncEngine engine(std::move(config));
		WorkspaceAdapter adapter;
		adapter.workspaceId = [&] { return OptText(ws); };
		adapter.userId = [&] { return OptText(user.id); };
		adapter.cloudWorkspaceIds = [&] { return std::vector<std::string> {ws}; };
		engine.startWorkspaceSync(ws, adapter);
		for (int s = 0; s <= idle_seconds; s += 60) {
			std::printf("idle %4d s: resident %ld KiB\n", s, residentKiB());
			std::fflush(stdout);
			std::this_thread::sleep_for(std::chrono::seconds(std::min(60, idle_seconds - s + 1)));
		}
	}
	server.stop();
	a.local.reset();
	b.local.reset();
	cloud_test::removeTree(root);
	return pushed.failed.empty() && !pull_error && pulled == static_cast<std::size_t>(requests) ? 0 : 1;
}
