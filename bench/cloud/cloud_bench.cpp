// zephra-cloud figures: upsert throughput and tail latency from 8 concurrent clients, realtime
// fan-out of one change to 100 subscribers, and the server's memory with 100 idle sockets.
// Starts its own server with a private cluster, like the tests.
#include "cloud_harness.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>

using namespace cloud_test;
namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// A keep-alive HTTP client: the benchmark measures the server, not TCP set-up.
struct Client {
	net::io_context io;
	beast::tcp_stream stream{io};
	beast::flat_buffer buffer;
	explicit Client(int port) {
		stream.connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
	}
	int post(const std::string& target, const std::string& body, const std::map<std::string, std::string>& headers) {
		http::request<http::string_body> req{http::verb::post, target, 11};
		req.set(http::field::host, "127.0.0.1");
		req.set(http::field::content_type, "application/json");
		for (const auto& [k, v] : headers) req.set(k, v);
		req.body() = body;
		req.prepare_payload();
		http::write(stream, req);
		http::response<http::string_body> res;
		http::read(stream, buffer, res);
		return static_cast<int>(res.result_int());
	}
};

long rssKiB(int pid) {
	std::ifstream in("/proc/" + std::to_string(pid) + "/status");
	std::string line;
	while (std::getline(in, line))
		if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
	return -1;
}

double percentile(std::vector<double> v, double p) {
	std::sort(v.begin(), v.end());
	return v.empty() ? 0 : v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

std::string personalWorkspace(const Server& server, const User& user) {
	auto r = request(server.port, "GET", "/rest/v1/workspace_members?select=workspace_id&user_id=eq." + user.id, "",
	                 authHeaders(server, user.access_token));
	return r.parsed()[0]["workspace_id"];
}

}  // namespace

int main() {
	std::string dir = makeTempDir();
	Server server;
	server.data_dir = dir + "/data";
	if (auto e = server.start(); !e.empty()) {
		std::cerr << e << "\n";
		return 1;
	}

	// 1. 8 clients × 1 000 upserts, each its own user and workspace, keep-alive connections.
	const int clients = 8, per_client = 1000;
	std::vector<User> users;
	std::vector<std::string> workspaces;
	for (int i = 0; i < clients; ++i) {
		users.push_back(signUp(server, "bench" + std::to_string(i)));
		workspaces.push_back(personalWorkspace(server, users.back()));
	}
	std::vector<std::vector<double>> latencies(clients);
	std::atomic<int> failures{0};
	auto started = Clock::now();
	std::vector<std::thread> threads;
	for (int c = 0; c < clients; ++c) {
		threads.emplace_back([&, c] {
			Client client(server.port);
			auto headers = authHeaders(server, users[c].access_token,
			                           {{"prefer", "resolution=merge-duplicates, return=representation"}});
			for (int i = 0; i < per_client; ++i) {
				nlohmann::json row = {{"id", "b" + std::to_string(c) + "-" + std::to_string(i % 100)},
				                      {"workspace_id", workspaces[c]},
				                      {"name", "Request " + std::to_string(i)}};
				auto t0 = Clock::now();
				int status = client.post("/rest/v1/collections?select=updated_at", row.dump(), headers);
				latencies[c].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
				if (status != 201) ++failures;
			}
		});
	}
	for (auto& t : threads) t.join();
	double seconds = std::chrono::duration<double>(Clock::now() - started).count();
	std::vector<double> all;
	for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
	std::printf("upserts: %d clients x %d = %zu in %.2f s -> %.0f upserts/s; p50 %.1f ms, p99 %.1f ms; failures %d\n",
	            clients, per_client, all.size(), seconds, static_cast<double>(all.size()) / seconds,
	            percentile(all, 0.5), percentile(all, 0.99), failures.load());

	// 2. Memory with 100 idle sockets, then fan-out of one change to those 100 subscribers.
	long rss_before = rssKiB(server.pid);
	User owner = users[0];
	std::string ws = workspaces[0];
	std::vector<std::unique_ptr<Realtime>> subscribers;
	for (int i = 0; i < 100; ++i) {
		auto rt = std::make_unique<Realtime>();
		if (!rt->connect(server.port, server.anon_key).empty()) return 1;
		nlohmann::json config = {{"postgres_changes", nlohmann::json::array({{{"event", "*"}, {"schema", "public"},
		                                                                       {"table", "collections"},
		                                                                       {"filter", "workspace_id=eq." + ws}}})}};
		rt->send({{"topic", "realtime:workspace:" + ws}, {"event", "phx_join"},
		          {"payload", {{"config", config}, {"access_token", owner.access_token}}}, {"ref", "1"}, {"join_ref", "1"}});
		if (!rt->waitFor([](const nlohmann::json& m) { return m["ref"] == "1"; }, 10000)) return 1;
		subscribers.push_back(std::move(rt));
	}
	std::this_thread::sleep_for(std::chrono::seconds(1));
	long rss_idle = rssKiB(server.pid);
	std::printf("memory: %ld KiB before, %ld KiB with 100 idle joined sockets (+%ld KiB, %.1f KiB per socket)\n",
	            rss_before, rss_idle, rss_idle - rss_before, static_cast<double>(rss_idle - rss_before) / 100.0);

	std::vector<double> last_times, first_times;
	for (int round = 0; round < 20; ++round) {
		std::string id = "fan-" + std::to_string(round);
		auto t0 = Clock::now();
		auto r = request(server.port, "POST", "/rest/v1/collections", nlohmann::json{{"id", id}, {"workspace_id", ws}, {"name", id}}.dump(),
		                 authHeaders(server, owner.access_token, {{"prefer", "resolution=merge-duplicates"}}));
		if (r.status != 201) return 1;
		std::vector<double> arrivals;
		for (auto& rt : subscribers) {
			auto got = rt->waitFor(
			    [&](const nlohmann::json& m) {
				    return m.value("event", "") == "postgres_changes" && m["payload"]["data"]["new"].value("id", "") == id;
			    },
			    10000);
			if (!got) {
				std::printf("fan-out: a subscriber missed round %d\n", round);
				return 1;
			}
			Clock::time_point received{std::chrono::nanoseconds((*got)["_received_ns"].get<long long>())};
			arrivals.push_back(std::chrono::duration<double, std::milli>(received - t0).count());
		}
		last_times.push_back(*std::max_element(arrivals.begin(), arrivals.end()));
	}
	std::printf("fan-out: 1 change -> 100 subscribers, time until the last received it over 20 rounds: p50 %.1f ms, "
	            "p99 %.1f ms, max %.1f ms\n",
	            percentile(last_times, 0.5), percentile(last_times, 0.99), percentile(last_times, 1.0));
	subscribers.clear();
	server.stop();
	removeTree(dir);
	return 0;
}
