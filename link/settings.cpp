#include "link/settings.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr std::size_t kPathSize = 544;  // terminating NUL included
constexpr char kSuffix[] = "//config//config";

SettingsRecord g_record;  // zero until loaded
char g_settingsPath[kPathSize];

}  // namespace

void SetLanguageSetting(int language) { g_record.language = static_cast<signed char>(language); }

int GetLanguageSetting() { return g_record.language; }

void SetLineSelections(int baud, int dataBits, int parity, int stopBits)
{
    g_record.baudIndex = static_cast<signed char>(baud);
    g_record.dataBitsIndex = static_cast<signed char>(dataBits);
    g_record.parityIndex = static_cast<signed char>(parity);
    g_record.stopBitsIndex = static_cast<signed char>(stopBits);
}

void GetLineSelections(int* baud, int* dataBits, int* parity, int* stopBits)
{
    *baud = g_record.baudIndex;
    *dataBits = g_record.dataBitsIndex;
    *parity = g_record.parityIndex;
    *stopBits = g_record.stopBitsIndex;
}

void SetSettingsPath(const char* directory)
{
    g_settingsPath[0] = '\0';
    if (directory == nullptr)
        return;
    const std::size_t dirLen = std::strlen(directory);
    if (dirLen + sizeof kSuffix > kPathSize)
        return;  // would not fit whole: no path at all beats a truncated one
    std::memcpy(g_settingsPath, directory, dirLen);
    std::memcpy(g_settingsPath + dirLen, kSuffix, sizeof kSuffix);
}

namespace {

// Only a regular file is the settings file. The open itself must neither
// wait (a FIFO would block until a writer or reader comes: no window at
// start-up, no end at exit) nor follow a link (the save would overwrite
// whatever file it points at); NOCTTY so that a terminal device there never
// becomes the program's controlling terminal. What is opened is then
// checked on the descriptor, so nothing can be swapped in between.
constexpr int kOpenFlags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

int OpenRegular(int access)
{
    if (g_settingsPath[0] == '\0')
        return -1;
    // 0666 less the umask: what "wb" gives a new file.
    const int fd = ::open(g_settingsPath, access | kOpenFlags, 0666);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int LoadSettings()
{
    const int fd = OpenRegular(O_RDONLY);
    if (fd < 0)
        return 1;
    // Read into a scratch copy so that a short file replaces only the
    // leading fields it has.
    unsigned char bytes[sizeof g_record];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = ::read(fd, bytes + got, sizeof bytes - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    std::memcpy(&g_record, bytes, got);
    ::close(fd);
    return 0;
}

void SaveSettings()
{
    // Created or emptied as "wb" would, but emptied only once it is known
    // to be a regular file.
    const int fd = OpenRegular(O_WRONLY | O_CREAT);
    if (fd < 0)
        return;
    if (ftruncate(fd, 0) == 0) {
        const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&g_record);
        std::size_t done = 0;
        while (done < sizeof g_record) {
            const ssize_t n = ::write(fd, bytes + done, sizeof g_record - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
    }
    ::close(fd);
}
