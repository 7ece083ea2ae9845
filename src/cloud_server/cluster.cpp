/*
 * Runs a private PostgreSQL cluster inside the data folder. startCluster creates the cluster with
 * initdb when PG_VERSION is missing, appends a socket-only configuration, and starts it with
 * pg_ctl unless pg_ctl status reports it already running. Each tool runs through runTool in a
 * forked child, switched to the postgres account when the process is root, with its output
 * appended to a log. stopCluster and clusterParams take the Cluster that startCluster filled in,
 * and loadOrCreateSecret keeps a key file in the data folder.
 */
#include "cloud_server/cluster.hpp"

#include "cloud_server/jwt.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace zephra::cloud {

namespace {

// Every tool is run by its absolute path from this folder, since execv does no PATH search.
const char* PG_BIN = "/usr/lib/postgresql/15/bin";

struct RunAs {
	bool drop = false;
	uid_t uid = 0;
	gid_t gid = 0;
	std::string name;
};

// drop stays false when not running as root or when no postgres account exists; tools then run as
// the current user.
RunAs postgresUser() {
	RunAs as;
	if (geteuid() != 0) return as;
	struct passwd* pw = getpwnam("postgres");
	if (!pw) return as;
	as.drop = true;
	as.uid = pw->pw_uid;
	as.gid = pw->pw_gid;
	as.name = pw->pw_name;
	return as;
}

// Runs a PostgreSQL tool, as the postgres user when we are root; its output goes to log_path.
int runTool(const RunAs& as, const std::vector<std::string>& argv, const std::string& log_path) {
	pid_t pid = fork();
	if (pid < 0) return -1;
	if (pid == 0) {
		// O_CLOEXEC closes only this descriptor at exec; the dup2 copies on 1 and 2 survive into
		// the tool.
		int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
		int null_fd = open("/dev/null", O_RDONLY);
		if (null_fd >= 0) dup2(null_fd, 0);
		if (fd >= 0) {
			dup2(fd, 1);
			dup2(fd, 2);
		}
		if (as.drop) {
			// Groups are set before the uid because after setuid the process could no longer
			// change them. Any failure exits with 126 instead of running the tool as root.
			if (initgroups(as.name.c_str(), as.gid) != 0 || setgid(as.gid) != 0 || setuid(as.uid) != 0) _exit(126);
		}
		std::vector<char*> args;
		for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
		args.push_back(nullptr);
		execv(args[0], args.data());
		// Reached only when execv fails; 127 is the usual status for a command that could not run.
		_exit(127);
	}
	int status = 0;
	// waitpid is retried when a signal interrupts it. A tool killed by a signal returns -1, the
	// same as a failed fork.
	while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
	}
	return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string tail(const std::string& path) {
	std::ifstream in(path);
	std::stringstream ss;
	ss << in.rdbuf();
	std::string text = ss.str();
	// Keeps only the last 600 bytes so an error message stays short.
	if (text.size() > 600) text = text.substr(text.size() - 600);
	return text;
}

// Doubles each single quote, as postgresql.conf strings need, so it's becomes 'it''s'.
std::string quoteConf(const std::string& value) {
	std::string out = "'";
	for (char c : value) {
		if (c == '\'') out += '\'';
		out += c;
	}
	return out + "'";
}

}  // namespace

ClusterResult startCluster(const std::string& data_dir_arg) {
	ClusterResult out;
	std::error_code ec;
	fs::create_directories(data_dir_arg, ec);
	fs::path data_dir = fs::absolute(data_dir_arg, ec);
	out.cluster.data_dir = data_dir.string();
	out.cluster.cluster_dir = (data_dir / "pg").string();
	// "/.s.PGSQL.5432" adds 14 bytes, so the check below allows a cluster_dir of at most 86 bytes.
	const std::string& cluster_dir = out.cluster.cluster_dir;
	// PostgreSQL limits a socket path to 107 bytes.
	if ((cluster_dir + "/.s.PGSQL.5432").size() > 100) {
		out.error = "The data folder's path is too long for PostgreSQL's socket; choose a shorter --data-dir.";
		return out;
	}
	RunAs as = postgresUser();
	std::string log_path = (data_dir / "postgresql.log").string();
	if (as.drop) {
		// The data folder may be a root-owned mktemp folder (0700): the postgres user needs to pass
		// through it, but not to list it or to read the key files beside the cluster.
		for (fs::path p = data_dir; !p.empty(); p = p.parent_path()) {
			struct stat st {};
			if (stat(p.c_str(), &st) != 0) break;
			// A folder is passable for postgres if others may enter it, postgres owns it, or
			// postgres's primary group may enter it. Otherwise only o+x is added, keeping the
			// other bits.
			bool passable = (st.st_mode & S_IXOTH) || st.st_uid == as.uid || (st.st_gid == as.gid && (st.st_mode & S_IXGRP));
			if (!passable) {
				chmod(p.c_str(), (st.st_mode & 07777) | S_IXOTH);
				std::cerr << "zephra-cloud: made " << p.string() << " passable (o+x) for the postgres user\n";
			}
			// Stops at the root, whose parent_path is itself.
			if (p == p.root_path()) break;
		}
	}
	// PG_VERSION marks a finished initdb; when it is absent the cluster is created from scratch.
	bool fresh = !fs::exists(fs::path(cluster_dir) / "PG_VERSION");
	if (fresh) {
		fs::create_directories(cluster_dir, ec);
		if (ec) {
			out.error = "Could not create " + cluster_dir + ": " + ec.message();
			return out;
		}
		// The cluster folder is made 0700 and handed to postgres before initdb writes into it.
		chmod(cluster_dir.c_str(), 0700);
		if (as.drop && chown(cluster_dir.c_str(), as.uid, as.gid) != 0) {
			out.error = "Could not hand " + cluster_dir + " to the postgres user";
			return out;
		}
		if (as.drop) {
			// The log is created and chowned now because pg_ctl -l later opens it as postgres,
			// which may not be able to create files in the data folder.
			int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
			if (fd >= 0) {
				fchown(fd, as.uid, as.gid);
				close(fd);
			}
		}
		// --auth=trust applies only through the socket settings appended below: no TCP listener
		// and a socket restricted to mode 0700.
		int rc = runTool(as,
		                 {std::string(PG_BIN) + "/initdb", "-D", cluster_dir, "-U", "postgres", "--auth=trust",
		                  "-E", "UTF8", "--locale=C.UTF-8"},
		                 log_path);
		if (rc != 0) {
			out.error = "initdb failed: " + tail(log_path);
			return out;
		}
		// Only our own socket, only for the cluster's owner; no TCP listener at all.
		std::ofstream conf(fs::path(cluster_dir) / "postgresql.conf", std::ios::app);
		conf << "\n# zephra-cloud: private cluster\nlisten_addresses = ''\nunix_socket_directories = "
		     << quoteConf(cluster_dir) << "\nunix_socket_permissions = 0700\nmax_connections = 100\n";
	}
	std::string pg_ctl = std::string(PG_BIN) + "/pg_ctl";
	// status exits 0 when a server is running on this folder; started_by_us then stays false.
	if (runTool(as, {pg_ctl, "status", "-D", cluster_dir}, "/dev/null") == 0) return out;  // already running
	// -w waits up to 60 seconds for the server to come up before reporting success.
	int rc = runTool(as, {pg_ctl, "start", "-w", "-t", "60", "-D", cluster_dir, "-l", log_path}, log_path);
	if (rc != 0) {
		out.error = "PostgreSQL did not start: " + tail(log_path);
		return out;
	}
	out.cluster.started_by_us = true;
	return out;
}

void stopCluster(const Cluster& cluster) {
	// A Cluster that never got a folder has nothing to stop.
	if (cluster.cluster_dir.empty()) return;
	RunAs as = postgresUser();
	// Fast mode disconnects clients and rolls back open transactions instead of waiting for them.
	runTool(as, {std::string(PG_BIN) + "/pg_ctl", "stop", "-w", "-m", "fast", "-D", cluster.cluster_dir},
	        "/dev/null");
}

ConnParams clusterParams(const Cluster& cluster, const std::string& user) {
	// A host that is a folder path makes libpq use the Unix socket inside it, and port 5432
	// selects the socket file .s.PGSQL.5432.
	return {{"host", cluster.cluster_dir}, {"port", "5432"}, {"user", user}, {"dbname", "postgres"},
	        {"application_name", "zephra-cloud"}};
}

SecretResult loadOrCreateSecret(const std::string& path) {
	// O_EXCL lets only one process create the file and write the value; any other caller falls
	// through to reading it.
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
	if (fd >= 0) {
		std::string value = randomToken(48);
		bool ok = write(fd, value.data(), value.size()) == static_cast<ssize_t>(value.size()) && fsync(fd) == 0;
		close(fd);
		if (!ok) {
			// A partly written file is removed, so the next start creates it anew instead of
			// refusing a short secret.
			unlink(path.c_str());
			return {{}, "Could not write " + path};
		}
		return {value, {}};
	}
	struct stat st {};
	if (stat(path.c_str(), &st) != 0) return {{}, "Could not create " + path};
	// Any group or other permission bit refuses the file: mode 0640 fails, while 0600 or 0400
	// pass.
	if ((st.st_mode & 077) != 0) return {{}, path + " must be readable by its owner only (mode 0600)"};
	std::ifstream in(path);
	std::string value;
	// Only the first line is read, so a trailing newline is ignored.
	std::getline(in, value);
	if (value.size() < 32) return {{}, path + " holds no usable secret (at least 32 characters)"};
	return {value, {}};
}

}  // namespace zephra::cloud
