#include "excel/target_file.h"

#include "excel/compound_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Enough for any sensible folder; a bound so that a folder full of foreign
// files ends the search.
constexpr int kMaxAlternatives = 9999;
// Far beyond this layer's files (about 2.4 MB per full sheet); a bigger one
// is not read into memory at all.
constexpr off_t kMaxOwnSize = off_t(1) << 30;

bool ReadWhole(const std::string& path, size_t size, biff::Bytes* out)
{
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    out->resize(size);
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(fd, out->data() + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    char extra;
    bool whole = done == size && read(fd, &extra, 1) == 0;
    close(fd);
    return whole;
}

enum class Kind { Absent, Own, Foreign, Unreachable };

Kind Examine(const std::string& path, Workbook* book, biff::Bytes* file, int* error)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        *error = errno;
        return errno == ENOENT ? Kind::Absent : Kind::Unreachable;
    }
    // A link, a folder or a device is not ours to replace.
    if (!S_ISREG(st.st_mode))
        return Kind::Foreign;
    biff::Bytes stream, again;
    if (st.st_size > kMaxOwnSize || !ReadWhole(path, size_t(st.st_size), file))
        return Kind::Foreign;
    // Ours only when writing its contents again gives the very same file, so
    // that nothing another program added or changed is ever overwritten.
    if (ReadWorkbookStream(*file, &stream) && ReadOwnWorkbook(stream, book) &&
        WrapInCompoundFile(book->Stream(), &again) && again == *file)
        return Kind::Own;
    *book = Workbook();
    file->clear();
    return Kind::Foreign;
}

} // namespace

std::string AlternativeName(const std::string& requested, int n)
{
    size_t nameAt = requested.rfind('/');
    nameAt = nameAt == std::string::npos ? 0 : nameAt + 1;
    size_t dot = requested.rfind('.');
    if (dot == std::string::npos || dot <= nameAt)
        dot = requested.size();
    return requested.substr(0, dot) + "-" + std::to_string(n) + requested.substr(dot);
}

Target ChooseTarget(const std::string& requested, Workbook* book)
{
    Target target;
    for (int n = 0; n <= kMaxAlternatives; ++n) {
        std::string path = n == 0 ? requested : AlternativeName(requested, n);
        switch (Examine(path, book, &target.file, &target.error)) {
        case Kind::Absent:
            target.path = path;
            target.error = 0;
            return target;
        case Kind::Own:
            target.path = path;
            target.fresh = false;
            return target;
        case Kind::Unreachable:
            return target;
        case Kind::Foreign:
            break;
        }
    }
    target.error = EEXIST;
    return target;
}
