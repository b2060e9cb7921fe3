#include "excel/atomic_save.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

std::string DirectoryOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

int WriteAll(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        ssize_t done = write(fd, p, n);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        p += done;
        n -= size_t(done);
    }
    return 0;
}

} // namespace

int SaveAtomically(const std::string& path, const biff::Bytes& data)
{
    std::string directory = DirectoryOf(path);
    // One fixed name per target: a temporary file left by a killed run is
    // simply overwritten by the next save.
    std::string temporary = directory + "/." + NameOf(path) + ".tmp";
    int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    int error = WriteAll(fd, data.data(), data.size());
    // Without fsync the rename can reach the disk before the data does, and
    // a power cut would leave an empty or partial file under the real name.
    if (error == 0 && fsync(fd) != 0)
        error = errno;
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error == 0 && rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        return error;
    }
    int dirFd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    return 0;
}
