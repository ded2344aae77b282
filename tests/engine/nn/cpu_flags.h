#pragma once

// The extensions the kernel lists for the first CPU in /proc/cpuinfo (it lists one only when
// the OS saves its registers), or nothing when that file cannot be read: what the CPU probes
// are checked against.

#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace quorvane::nn::testing {

inline std::optional<std::set<std::string>> cpuFlags() {
    std::ifstream in("/proc/cpuinfo");
    if (!in) return std::nullopt;
    std::set<std::string> flags;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("flags", 0) != 0) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        for (std::string w; words >> w;) flags.insert(w);
        break;
    }
    return flags;
}

}  // namespace quorvane::nn::testing
