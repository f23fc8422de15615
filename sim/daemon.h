// The simulator as a program: `kreader-sim` and `kreader sim`.
#pragma once

namespace kr::sim {

// Parses the options, serves the reader until SIGINT or SIGTERM; the process exit code.
int RunSimulator(int argc, char** argv);

}  // namespace kr::sim
