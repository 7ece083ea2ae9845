#pragma once
// The embedded PostgreSQL cluster: created on first start inside the data folder, started with
// Debian's pg_ctl (Unix socket only, no TCP port), stopped on shutdown. PostgreSQL refuses to run
// as root, so a root process runs initdb and the server as the unprivileged `postgres` user.
#include "cloud_server/pg.hpp"

#include <string>

namespace zephra::cloud {

struct Cluster {
	std::string data_dir;     // the folder given with --data-dir
	std::string cluster_dir;  // data_dir/pg, owned by the user PostgreSQL runs as
	bool started_by_us = false;
};

struct ClusterResult {
	Cluster cluster;
	std::string error;
};

// Creates the cluster when missing and starts it unless it is already running (a server killed
// without a clean shutdown leaves it running; the next start reuses it).
ClusterResult startCluster(const std::string& data_dir);
void stopCluster(const Cluster& cluster);
// Superuser connection parameters over the cluster's socket.
ConnParams clusterParams(const Cluster& cluster, const std::string& user);

// Reads a secret kept in the data folder, creating it (mode 0600) on first use.
struct SecretResult {
	std::string value;
	std::string error;
};
SecretResult loadOrCreateSecret(const std::string& path);

}  // namespace zephra::cloud
