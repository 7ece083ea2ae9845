/*
 * Runs a program as a child process for the tests and returns its exit status, standard output,
 * standard error and peak resident memory. The child's stdout and stderr are redirected into
 * temporary files, and it gets the extra environment and working directory from ProcessOptions.
 * The parent may call a hook with the pid, then blocks in wait4 until the child ends.
 */
#include "run_process.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zephra::testkit {

namespace {

std::string slurp(const std::filesystem::path &file) {
	std::ifstream in(file, std::ios::binary);
	std::ostringstream text;
	text << in.rdbuf();
	return text.str();
}

} // namespace

ProcessResult runProcess(const std::vector<std::string> &argv, const ProcessOptions &options) {
	// Output goes to files, not pipes, so a chatty child never blocks on a full pipe.
	char out_tpl[] = "/tmp/zephra-run-out-XXXXXX";
	char err_tpl[] = "/tmp/zephra-run-err-XXXXXX";
	int out_fd = ::mkstemp(out_tpl);
	int err_fd = ::mkstemp(err_tpl);
	ProcessResult result;
	pid_t pid = ::fork();
	// In the child, exit code 126 means the working directory could not be entered, and 127 means
	// execv failed. argv[0] must be a path, because execv does not search PATH.
	if (pid == 0) {
		::dup2(out_fd, 1);
		::dup2(err_fd, 2);
		for (const auto &[key, value] : options.env) {
			::setenv(key.c_str(), value.c_str(), 1);
		}
		if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) {
			::_exit(126);
		}
		std::vector<char *> args;
		for (const auto &a : argv) {
			args.push_back(const_cast<char *>(a.c_str()));
		}
		args.push_back(nullptr);
		::execv(args[0], args.data());
		::_exit(127);
	}
	// The hook runs before the wait, so it can still signal a child that is running.
	if (options.while_running && pid > 0) {
		options.while_running(pid);
	}
	int status = 0;
	struct rusage usage {};
	if (pid > 0 && ::wait4(pid, &status, 0, &usage) == pid) {
		// A death by signal maps to 128 plus the signal number, so SIGINT gives 130. A missed wait
		// leaves the status at -1.
		result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
		result.max_rss_kb = usage.ru_maxrss;
	}
	::close(out_fd);
	::close(err_fd);
	// The files are read only after the child has exited and both descriptors are closed, then
	// deleted.
	result.out = slurp(out_tpl);
	result.err = slurp(err_tpl);
	std::filesystem::remove(out_tpl);
	std::filesystem::remove(err_tpl);
	return result;
}

} // namespace zephra::testkit
