#include "daemon.h"

// The project's version, as kreader has it (CMake's PROJECT_VERSION). Until the build passes it to
// kreader-sim too, the fallback says the same; tools/tests/tool_test.py checks that
// `kreader-sim --version` names the version CMake has.
#ifndef KREADER_PROJECT_VERSION
#define KREADER_PROJECT_VERSION "7.0.0"
#endif

int main(int argc, char** argv) {
    return kr::sim::RunSimulator(argc, argv, KREADER_PROJECT_VERSION);
}
