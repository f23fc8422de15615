// `kreader demo`: an embedded simulated reader on a pseudo-terminal, opened through the library
// like a real one, and the registered steps run against it.
#include <algorithm>
#include <cstdio>

#include "kreader.h"
#include "tool.h"
#include "transport.h"

namespace kr::tool {
namespace {

int Demo(Context&) {
    sim::Reader reader(0x0000);
    sim::PtyTransport pty(reader);
    if (!pty.Start()) return Error("cannot create a pseudo-terminal");
    std::printf("simulated reader on %s\n", pty.SlavePath().c_str());
    if (KR_ComInitialByName(pty.SlavePath().c_str(), 19200) != 1) {
        return Error("cannot open " + pty.SlavePath());
    }
    std::printf("library version %d, link open (mode %d)\n", KR_GetDLLVersion(), KR_GetLinkMode());
    std::vector<DemoStep> steps = DemoSteps();
    std::stable_sort(steps.begin(), steps.end(),
                     [](const DemoStep& a, const DemoStep& b) { return a.order < b.order; });
    int failed = 0;
    DemoContext dc{reader, 0};
    for (const DemoStep& s : steps) {
        std::printf("== %s\n", s.title);
        if (s.run(dc) != 0) {
            std::printf("   FAILED\n");
            ++failed;
        }
    }
    KR_ComFree();
    pty.Stop();
    if (failed) return Error(std::to_string(failed) + " demo step(s) failed");
    std::printf("demo finished\n");
    return 0;
}

int Identity(DemoContext& d) {
    const int id = KR_GetReaderID(d.readerId);
    const int v = KR_GetReaderVersion(d.readerId);
    std::printf("   reader address %d, firmware version 0x%04X\n", id, v);
    return id >= 0 && v >= 0 ? 0 : 1;
}

const CommandRegistrar kDemo({"demo", "demo",
                              "run a tour of the library against an embedded simulated reader",
                              false, Demo});
const DemoRegistrar kIdentity({10, "reader identity", Identity});

}  // namespace
}  // namespace kr::tool
