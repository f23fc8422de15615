// SPDX-License-Identifier: MIT
#include "daemon.h"

// KREADER_PROJECT_VERSION: the project's version (CMake's PROJECT_VERSION), as kreader has it.
int main(int argc, char** argv) {
    return kr::sim::RunSimulator(argc, argv, KREADER_PROJECT_VERSION);
}
