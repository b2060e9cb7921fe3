#pragma once
// A kB field ("VmHWM", "VmRSS", …) of a /proc/<pid>/status file, or -1.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

inline long ProcStatusKb(const std::string& statusFile, const char* key)
{
    std::ifstream in(statusFile);
    std::string line;
    const std::size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
            return std::atol(line.c_str() + n + 1);
    return -1;
}
