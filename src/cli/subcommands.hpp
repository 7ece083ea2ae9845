#pragma once

namespace zephra::cli {

// Each takes the arguments from the subcommand's own name on (argv[0] == "serve", …).
int serve(int argc, char **argv);
int send(int argc, char **argv);
int run(int argc, char **argv);
// Not for people: the core starts it to run scripts outside its own process.
int scriptWorker(int argc, char **argv);
// The whole command line, program name included (links may follow it).
int desktop(int argc, char **argv);

} // namespace zephra::cli
