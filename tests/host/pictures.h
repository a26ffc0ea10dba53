// The PNG pictures vuhost writes, read back through WIC.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct Picture {
    UINT width = 0, height = 0;
    std::vector<std::uint8_t> bgra;
};

// The pictures of `paths` (UTF-8), in their order, read through WIC with COM
// on this thread meanwhile.
std::vector<Picture> ReadPngs(const std::vector<std::string>& paths);
