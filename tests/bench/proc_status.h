#pragma once
// Readers of /proc for the benchmarks: a kB field of a status file, and the
// CPU time and scheduling count of every thread of a process.
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <string>

// A kB field ("VmHWM", "VmRSS", …) of a /proc/<pid>/status file, or -1.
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

// One thread's CPU time and how often it was put on a CPU (a sleeping thread
// that wakes counts one), from its schedstat file.
struct ThreadRun {
    long long cpuNs = 0;
    long long runs = 0;
};

// Every thread of the process whose /proc directory is given ("/proc/self",
// "/proc/<pid>"), by thread id; empty when the process is gone.
inline std::map<int, ThreadRun> ThreadRuns(const std::string& procDir)
{
    std::map<int, ThreadRun> threads;
    const std::string taskDir = procDir + "/task";
    DIR* dir = opendir(taskDir.c_str());
    if (dir == nullptr)
        return threads;
    while (const dirent* entry = readdir(dir)) {
        const int tid = std::atoi(entry->d_name);
        if (tid <= 0)
            continue;
        std::ifstream in(taskDir + "/" + entry->d_name + "/schedstat");
        ThreadRun run;
        long long waitNs = 0;
        if (in >> run.cpuNs >> waitNs >> run.runs)
            threads[tid] = run;
    }
    closedir(dir);
    return threads;
}
