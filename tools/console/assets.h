// SPDX-License-Identifier: MIT
// The console's pages, styles and scripts, compiled into the program (tools/console/www).
#pragma once
#include <cstddef>
#include <string>

namespace kr::console {

struct Asset {
    const char* path;  // "/index.html"
    const char* type;  // its Content-Type
    const unsigned char* data;
    size_t size;
};
// The file served at path, or null.
const Asset* FindAsset(const std::string& path);

}  // namespace kr::console
