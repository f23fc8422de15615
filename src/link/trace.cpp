#include "link/trace.h"

#include <cstdio>
#include <cstring>
#include <mutex>

namespace kr {
namespace {

struct TraceSink {
    std::mutex lock;
    FILE* file = nullptr;
    bool owned = false;
};

TraceSink& Sink() {
    static TraceSink sink;
    return sink;
}

void CloseLocked(TraceSink& s) {
    if (s.owned && s.file) std::fclose(s.file);
    s.file = nullptr;
    s.owned = false;
}

}  // namespace

int SetTrace(const char* target) {
    TraceSink& s = Sink();
    std::lock_guard<std::mutex> g(s.lock);
    CloseLocked(s);
    if (target == nullptr || *target == '\0') return 1;
    if (std::strcmp(target, "stderr") == 0) {
        s.file = stderr;
        return 1;
    }
    s.file = std::fopen(target, "ae");
    if (!s.file) return 0;
    s.owned = true;
    return 1;
}

}  // namespace kr
