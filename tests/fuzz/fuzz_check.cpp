/*
 * Reports broken fuzz properties and cleans up scratch folders. LLVMFuzzerInitialize keeps a copy
 * of standard error before libFuzzer discards it, FuzzCheckFailed writes its line to that copy and
 * then aborts, and FuzzTempDir records each folder it makes so that one exit handler removes them
 * all.
 */
#include "tests/fuzz/fuzz_check.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

int g_reportFd = 2;
std::vector<std::string> g_tempDirs;

void RemoveTempDirs()
{
    std::error_code ignored;
    for (const std::string& dir : g_tempDirs)
        std::filesystem::remove_all(dir, ignored);
}

} // namespace

// libFuzzer calls this before it discards standard error (-close_fd_mask=2).
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // If dup fails, reports still go to descriptor 2.
    const int fd = dup(2);
    if (fd >= 0)
        g_reportFd = fd;
    return 0;
}

void FuzzCheckFailed(const char* what)
{
    dprintf(g_reportFd, "check failed: %s\n", what);
    std::abort();
}

std::string FuzzTempDir(const char* pathTemplate)
{
    std::string path = pathTemplate;
    // mkdtemp replaces the XXXXXX in place inside the string's own buffer.
    if (mkdtemp(&path[0]) == nullptr)
        FuzzCheckFailed("cannot make a scratch folder");
    // The exit handler is registered once, however many folders are made.
    static std::once_flag once;
    std::call_once(once, [] { std::atexit(RemoveTempDirs); });
    g_tempDirs.push_back(path);
    return path;
}
