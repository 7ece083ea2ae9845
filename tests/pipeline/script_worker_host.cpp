// Stands in for `zephra script-worker` in the pipeline tests, so they need not build the UI.
#include "pipeline/script_worker.hpp"

int main(int argc, char **argv) {
	return zephra::pipeline::runScriptWorker(argc - 1, argv + 1);
}
