// Subcommands that ask the reader who it is.
#include <cstdio>

#include "kreader.h"
#include "tool.h"

namespace kr::tool {
namespace {

int Version(Context& c) {
    const int v = KR_GetReaderVersion(c.link.readerId);
    if (v < 0) return Error("the reader did not answer");
    std::printf("firmware version 0x%04X\n", v);
    return 0;
}

int Id(Context& c) {
    const int v = KR_GetReaderID(c.link.readerId);
    if (v < 0) return Error("the reader did not answer");
    std::printf("address %d (0x%04X)\n", v, v);
    return 0;
}

const CommandRegistrar kVersion({"version", "version", "print the reader's firmware version", true,
                                 Version});
const CommandRegistrar kId({"id", "id", "print the reader's bus address", true, Id});

}  // namespace
}  // namespace kr::tool
