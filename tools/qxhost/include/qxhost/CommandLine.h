// qxhost's command line as a library: the program's main is one call to Main, and the tests call
// it in their own process.
#pragma once

namespace qxcli {

// Runs one qxhost command line (argv[0] is the program's name) and answers its exit code. Errors
// are printed to standard error as one line each, never thrown.
int Main(int argc, char** argv);

} // namespace qxcli
