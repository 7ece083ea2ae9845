#include "support/self_signed_cert.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <vector>

extern char **environ;

namespace zephra::testkit {

CertFiles makeSelfSignedCert(const std::filesystem::path &dir) {
	CertFiles files {(dir / "cert.pem").string(), (dir / "key.pem").string()};
	std::vector<std::string> args = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
	                                 "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", files.key, "-out", files.cert,
	                                 "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"};
	// The argv pointers point into the strings of args, so args must stay alive until posix_spawnp
	// has run.
	std::vector<char *> argv;
	for (auto &arg : args) {
		argv.push_back(arg.data());
	}
	argv.push_back(nullptr);
	posix_spawn_file_actions_t actions;
	posix_spawn_file_actions_init(&actions);
	posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
	posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
	pid_t pid = 0;
	int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv.data(), environ);
	posix_spawn_file_actions_destroy(&actions);
	int status = 0;
	// When spawning fails, waitpid is skipped because no child exists.
	if (rc != 0 || ::waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
		throw std::runtime_error("openssl could not create a self-signed certificate");
	}
	return files;
}

} // namespace zephra::testkit
