// zephra-cloud: the self-hostable team backend. Starts (or connects to) PostgreSQL, brings the
// schema up to date and serves auth, REST, realtime, functions and public storage on one port.
#include "cloud_server/cluster.hpp"
#include "cloud_server/http_server.hpp"
#include "cloud_server/jwt.hpp"
#include "cloud_server/migrations.hpp"
#include "cloud_server/realtime.hpp"
#include "cloud_server/schema_cache.hpp"
#include "cloud_server/server_context.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <curl/curl.h>
#include <sodium.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <thread>

#ifndef ZEPHRA_CLOUD_MIGRATIONS_DIR
// Fallback for builds that do not define the migrations folder. Being relative, the path is
// resolved against the working directory.
#define ZEPHRA_CLOUD_MIGRATIONS_DIR "supabase/migrations"
#endif

using namespace zephra::cloud;

namespace {

const char* USAGE = R"(Usage: zephra-cloud [options]
  --data-dir DIR        run a private PostgreSQL cluster in DIR (created on first start); keeps the
                        JWT secret and the vault key there
  --database-url URL    use an existing PostgreSQL instead (keys from --data-dir or the environment
                        variables ZEPHRA_CLOUD_JWT_SECRET and ZEPHRA_CLOUD_VAULT_KEY)
  --port N              HTTP port on 127.0.0.1 (default 54321, 0 = any free port)
  --host ADDRESS        address to listen on (default 127.0.0.1)
  --public-url URL      how clients reach this server (default http://127.0.0.1:PORT)
  --migrations DIR      SQL migrations to apply (default: the build's copy of supabase/migrations)
  --confirm-email       new accounts must confirm their e-mail address before signing in
  --outbox DIR          write e-mails as .eml files into DIR
  --smtp-url URL        deliver e-mails through SMTP (smtp://host:port; ZEPHRA_SMTP_USER and
                        ZEPHRA_SMTP_PASSWORD from the environment)
  --smtp-from ADDRESS   sender of e-mails
  --storage-dir DIR     public storage buckets (DIR/BUCKET/PATH)
  --body-limit BYTES    largest accepted request body (default 8 MiB)
  --jwt-expiry SECONDS  access token lifetime (default 3600)
)";

// Command-line state. Fields not given on the command line keep these defaults, and settings is
// copied into the ServerContext after parsing.
struct Options {
	std::string data_dir;
	std::string database_url;
	std::string host = "127.0.0.1";
	int port = 54321;
	std::string migrations = ZEPHRA_CLOUD_MIGRATIONS_DIR;
	ServerSettings settings;
};

// Returns false with a message in error for an unknown option, a missing value or a bad number.
// --help and -h print the usage text and exit the process with status 0.
bool parseOptions(int argc, char** argv, Options& o, std::string& error) {
	for (int i = 1; i < argc; ++i) {
		std::string arg = argv[i];
		// Takes the following argument as this option's value and advances i past it.
		auto next = [&](std::string& out) {
			if (i + 1 >= argc) {
				error = arg + " needs a value";
				return false;
			}
			out = argv[++i];
			return true;
		};
		std::string value;
		if (arg == "--data-dir") { if (!next(o.data_dir)) return false; }
		else if (arg == "--database-url") { if (!next(o.database_url)) return false; }
		else if (arg == "--host") { if (!next(o.host)) return false; }
		else if (arg == "--public-url") { if (!next(o.settings.public_url)) return false; }
		else if (arg == "--migrations") { if (!next(o.migrations)) return false; }
		else if (arg == "--outbox") { if (!next(o.settings.outbox_dir)) return false; }
		else if (arg == "--smtp-url") { if (!next(o.settings.smtp_url)) return false; }
		else if (arg == "--smtp-from") { if (!next(o.settings.smtp_from)) return false; }
		else if (arg == "--storage-dir") { if (!next(o.settings.storage_dir)) return false; }
		else if (arg == "--confirm-email") { o.settings.confirm_email = true; }
		else if (arg == "--port" || arg == "--body-limit" || arg == "--jwt-expiry") {
			if (!next(value)) return false;
			char* end = nullptr;
			long long n = std::strtoll(value.c_str(), &end, 10);
			// The whole text must parse as a decimal number. --port accepts 0 to 65535, where 0
			// means any free port; --body-limit and --jwt-expiry must be positive.
			if (*end != '\0' || n < 0 || (arg == "--port" && n > 65535) || (arg != "--port" && n == 0)) {
				error = "Invalid value for " + arg + ": " + value;
				return false;
			}
			if (arg == "--port") o.port = static_cast<int>(n);
			else if (arg == "--body-limit") o.settings.body_limit = static_cast<size_t>(n);
			else o.settings.jwt_expiry = n;
		} else if (arg == "--help" || arg == "-h") {
			std::cout << USAGE;
			std::exit(0);
		} else {
			error = "Unknown option " + arg;
			return false;
		}
	}
	// One database source is required. When both are given, the URL is used for the database and
	// the data dir only holds the keys.
	if (o.data_dir.empty() && o.database_url.empty()) {
		error = "Give --data-dir DIR (private cluster) or --database-url URL";
		return false;
	}
	return true;
}

// The anonymous key: a long-lived JWT with role anon, 208 characters like a hosted project's.
std::string anonKey(const std::string& secret) {
	// The ref claim is padded with 'z' until the serialized claims reach 95 characters, which
	// encode to 127 base64url characters. The claims never change, so every key has the same
	// length and only the signature depends on the secret.
	nlohmann::json claims = {{"iss", "zephra-cloud"}, {"ref", ""}, {"role", "anon"}, {"iat", 1765000000}, {"exp", 2080000000}};
	std::string ref;
	while (claims.dump().size() < 95) {
		ref += 'z';
		claims["ref"] = ref;
	}
	return signJwt(claims, secret);
}

// Prints the message with the program prefix and returns exit code 1; option errors use exit code
// 2 instead.
int fail(const std::string& message) {
	std::cerr << "zephra-cloud: " << message << "\n";
	return 1;
}

}  // namespace

int main(int argc, char** argv) {
	// Writes to a socket the peer has closed then fail with an error instead of ending the
	// process.
	std::signal(SIGPIPE, SIG_IGN);
	// libsodium must be ready before randomToken draws random bytes. curl's global setup also runs
	// here, once, before any thread can send mail.
	if (sodium_init() < 0) return fail("libsodium could not start");
	curl_global_init(CURL_GLOBAL_DEFAULT);
	Options options;
	std::string error;
	if (!parseOptions(argc, argv, options, error)) {
		std::cerr << "zephra-cloud: " << error << "\n" << USAGE;
		return 2;
	}
	ServerContext ctx;
	ctx.settings = options.settings;
	// With a data dir, both secrets are read from or created in files there, whichever database is
	// used.
	if (!options.data_dir.empty()) {
		std::error_code ec;
		std::filesystem::create_directories(options.data_dir, ec);
		auto jwt = loadOrCreateSecret(options.data_dir + "/jwt_secret");
		if (!jwt.error.empty()) return fail(jwt.error);
		auto vault = loadOrCreateSecret(options.data_dir + "/vault_key");
		if (!vault.error.empty()) return fail(vault.error);
		ctx.jwt_secret = jwt.value;
		ctx.vault_key = vault.value;
	} else {
		const char* jwt = std::getenv("ZEPHRA_CLOUD_JWT_SECRET");
		const char* vault = std::getenv("ZEPHRA_CLOUD_VAULT_KEY");
		// Without a data dir, both secrets must come from the environment and be at least 32
		// characters long.
		if (!jwt || std::string(jwt).size() < 32 || !vault || std::string(vault).size() < 32)
			return fail("With --database-url and no --data-dir, set ZEPHRA_CLOUD_JWT_SECRET and ZEPHRA_CLOUD_VAULT_KEY "
			            "(at least 32 characters each)");
		ctx.jwt_secret = jwt;
		ctx.vault_key = vault;
	}
	// The anon key depends only on the JWT secret, so it stays the same across restarts as long as
	// the secret is kept.
	ctx.anon_key = anonKey(ctx.jwt_secret);

	Cluster cluster;
	ConnParams admin_params;
	ConnParams server_params;
	// Whether a private cluster runs depends only on --database-url being absent.
	bool embedded = options.database_url.empty();
	if (embedded) {
		auto started = startCluster(options.data_dir);
		if (!started.error.empty()) return fail(started.error);
		cluster = started.cluster;
		admin_params = clusterParams(cluster, "postgres");
		// The private cluster uses two logins: postgres for migrations and zephra_server for
		// serving requests.
		server_params = clusterParams(cluster, "zephra_server");
	} else {
		// The URL is passed as the dbname parameter, and the same parameters serve both migrations
		// and requests.
		admin_params = {{"dbname", options.database_url}, {"application_name", "zephra-cloud"}};
		server_params = admin_params;
	}
	// Every failure after this point must stop the private cluster before returning, so it is not
	// left running.
	auto stop_cluster = [&] {
		if (embedded) stopCluster(cluster);
	};
	{
		// The admin connection lives only in this block, so it is closed before serving starts.
		auto admin = connectPg(admin_params);
		if (!admin.conn) {
			stop_cluster();
			return fail("Could not connect to PostgreSQL: " + admin.error);
		}
		auto report = applyMigrations(admin.conn.get(), options.migrations);
		if (!report.error.empty()) {
			stop_cluster();
			return fail(report.error);
		}
		for (const auto& name : report.applied) std::cerr << "zephra-cloud: applied migration " << name << "\n";
		if (embedded) {
			// Only the private cluster gets a separate server login; with --database-url the given
			// connection is used for everything.
			if (auto e = createServerLogin(admin.conn.get()); !e.empty()) {
				stop_cluster();
				return fail("Could not set up the server's database login: " + e);
			}
		}
	}
	// At most 16 pooled connections, shared through ctx by all request threads.
	PgPool pool;
	pool.params = server_params;
	pool.max_size = 16;
	SchemaCache schema;
	ctx.pool = &pool;
	ctx.schema = &schema;

	boost::asio::io_context io;
	auto listening = startHttpServer(io, ctx, options.host, static_cast<unsigned short>(options.port));
	if (!listening.error.empty()) {
		stop_cluster();
		return fail(listening.error);
	}
	// Without --public-url, the address is built from the port actually bound, which matters when
	// --port 0 let the OS pick one. Trailing slashes are then trimmed so paths can be appended
	// after a single '/'.
	if (ctx.settings.public_url.empty()) ctx.settings.public_url = "http://127.0.0.1:" + std::to_string(listening.port);
	while (!ctx.settings.public_url.empty() && ctx.settings.public_url.back() == '/') ctx.settings.public_url.pop_back();
	// Realtime starts after the HTTP listener and uses the same server login as the pool.
	auto realtime = startRealtime(ctx, server_params);

	boost::asio::signal_set signals(io, SIGINT, SIGTERM);
	// SIGINT or SIGTERM stops the io_context, which makes every io.run call return.
	signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
	std::cout << "Zephra Cloud at http://127.0.0.1:" << listening.port << " anon key " << ctx.anon_key << std::endl;

	std::vector<std::thread> threads;
	// Seven extra threads plus the main thread give eight runners of the same io_context. The
	// per-connection strands keep each session's handlers in sequence.
	for (int i = 0; i < 7; ++i) threads.emplace_back([&] { io.run(); });
	io.run();
	for (auto& t : threads) t.join();
	// Once all threads have returned, cleanup runs in reverse order of startup: realtime first,
	// then the pool, then the cluster.
	stopRealtime(*realtime);
	closePool(pool);
	stop_cluster();
	std::cerr << "zephra-cloud: stopped\n";
	return 0;
}
