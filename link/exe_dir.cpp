/*
 * Reads the running executable's path from /proc/self/exe and returns its parent directory, or an
 * empty string when that fails.
 */
#include "link/exe_dir.h"

#include <climits>
#include <unistd.h>

std::string ExecutableDirectory()
{
    char path[PATH_MAX];
    const ssize_t len = readlink("/proc/self/exe", path, sizeof path - 1);
    if (len <= 0)
        return std::string();
    std::string exe(path, static_cast<std::size_t>(len));
    const std::size_t slash = exe.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return slash == 0 ? std::string("/") : exe.substr(0, slash);
}
