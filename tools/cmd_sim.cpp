// SPDX-License-Identifier: MIT
// `kreader sim`: the reader simulator, as the kreader-sim daemon.
#include <vector>

#include "daemon.h"
#include "tool.h"

#ifndef KREADER_PROJECT_VERSION
#define KREADER_PROJECT_VERSION "unknown"
#endif

namespace kr::tool {
namespace {

int Sim(Context& c) {
    std::vector<char*> argv{const_cast<char*>("kreader sim")};
    for (std::string& a : c.args) argv.push_back(a.data());
    return sim::RunSimulator(static_cast<int>(argv.size()), argv.data(), KREADER_PROJECT_VERSION);
}

const CommandRegistrar kSim({"sim", "--pty|--tcp HOST:PORT ...",
                             "serve a simulated reader (see 'kreader sim --help')", false, Sim});

}  // namespace
}  // namespace kr::tool
