#include "excel/workbook_file.h"

#include "excel/earlier_layout.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace biff;

namespace {

int LockFile(int fd)
{
    // Other appenders hold the lock for one commit: milliseconds.
    while (flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

bool Writable(const struct stat& st) { return (st.st_mode & 0222) != 0; }

// A new file's stream from nothing: sheets of up to 65,535 readings.
void BuildStream(const std::vector<PendingRow>& rows, Bytes* stream, layout::Shape* shape)
{
    constexpr size_t kPerSheet = layout::kRowsPerSheet - 1;
    size_t sheets = std::max<size_t>(1, (rows.size() + kPerSheet - 1) / kPerSheet);
    std::vector<Bytes> bodies(sheets);
    for (size_t i = 0; i < sheets; ++i) {
        size_t first = i * kPerSheet;
        size_t count = std::min(kPerSheet, rows.size() - std::min(rows.size(), first));
        layout::SheetStart(bodies[i], uint32_t(count + 1));
        for (size_t r = 0; r < count; ++r)
            layout::Row(bodies[i], uint16_t(r + 1), rows[first + r].when, rows[first + r].reading.c_str());
        layout::Tail(bodies[i], i == 0);
        if (i + 1 == sheets)
            shape->lastRows = uint32_t(count + 1);
    }
    shape->sheetOffsets.clear();
    uint64_t at = layout::GlobalsSize(sheets);
    for (const Bytes& body : bodies) {
        shape->sheetOffsets.push_back(uint32_t(at));
        at += body.size();
    }
    stream->clear();
    layout::Globals(*stream, shape->sheetOffsets);
    for (const Bytes& body : bodies)
        stream->insert(stream->end(), body.begin(), body.end());
    shape->contentEnd = stream->size();
}

} // namespace

std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

int CheckFolderWritable(const std::string& path)
{
    std::string folder = FolderOf(path);
    struct stat st;
    if (stat(folder.c_str(), &st) != 0)
        return errno;
    if (st.st_nlink == 0)
        return ENOENT; // a folder removed while it is the working directory
    // An unnamed file shows that one can be made and leaves nothing behind.
    int fd = open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
        return 0;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return errno;
    // A file system without unnamed files: a probe of our own, made
    // exclusively and removed at once (permission bits alone say nothing to
    // root, nor about file systems that take no new files).
    std::string probe = folder + "/.kestrune-probe-" + std::to_string(getpid());
    fd = open(probe.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno == EEXIST ? 0 : errno;
    close(fd);
    unlink(probe.c_str());
    return 0;
}

void WorkbookFile::Release()
{
    if (m_fd >= 0)
        close(m_fd); // also lets the lock go
    m_fd = -1;
}

void WorkbookFile::Forget()
{
    Release();
    m_known = false;
    m_earlier = false;
    m_converted.clear();
    m_shape = layout::Shape();
}

WorkbookKind WorkbookFile::Open(const std::string& path, int* error)
{
    Forget();
    *error = 0;
    int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        int e = errno;
        if (e == ENOENT)
            return WorkbookKind::Absent;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            *error = errno;
            return WorkbookKind::Unreachable;
        }
        if (e == EROFS) {
            *error = e;
            return WorkbookKind::Unreachable;
        }
        // A link, a folder, a file we may not write: not ours to change.
        return WorkbookKind::Foreign;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !Writable(st)) {
        close(fd);
        return WorkbookKind::Foreign;
    }
    m_fd = fd;
    m_dev = st.st_dev;
    m_ino = st.st_ino;

    // Most foreign files end here, after three small reads and no lock.
    CompoundFile peek;
    if (peek.Peek(fd, layout::StartsLikeOurs, error) != CompoundFile::LoadResult::Ok) {
        Forget();
        *error = 0;
        return WorkbookKind::Foreign;
    }
    if ((*error = LockFile(fd)) != 0) {
        Forget();
        return WorkbookKind::Unreachable;
    }
    WorkbookKind kind = Examine(error);
    Release();
    if (kind == WorkbookKind::Own || kind == WorkbookKind::EarlierOwn)
        m_known = true;
    else
        Forget();
    return kind;
}

// Reads the container and the stream's shape; the caller holds the lock.
WorkbookKind WorkbookFile::Examine(int* error)
{
    m_earlier = false;
    m_converted.clear();
    if (m_file.Load(m_fd, error) != CompoundFile::LoadResult::Ok)
        return WorkbookKind::Foreign;
    auto read = [this](uint64_t at, uint8_t* out, size_t n) {
        int e;
        return m_file.ReadStream(at, n, out, &e);
    };
    switch (layout::ReadShape(m_file.StreamSize(), read, &m_shape)) {
    case layout::ShapeResult::Ok:
        return WorkbookKind::Own;
    case layout::ShapeResult::Earlier: {
        if (m_file.StreamSize() > kMaxEarlierStream)
            return WorkbookKind::Foreign;
        Bytes stream(size_t(m_file.StreamSize()));
        if (!read(0, stream.data(), stream.size()) || !ConvertEarlierStream(stream, &m_converted, &m_shape))
            return WorkbookKind::Foreign;
        m_earlier = true;
        return WorkbookKind::EarlierOwn;
    }
    case layout::ShapeResult::NotOurs:
    case layout::ShapeResult::IoError:
        break;
    }
    return WorkbookKind::Foreign;
}

WorkbookFile::Check WorkbookFile::LockAndCheck(const std::string& path, int* error)
{
    *error = 0;
    Release();
    m_fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (m_fd < 0) {
        // Gone, or something we may not write took its place.
        if (errno == ENOENT || errno == ELOOP || errno == EISDIR || errno == EACCES || errno == EPERM ||
            errno == ENXIO || errno == EWOULDBLOCK || errno == ETXTBSY)
            return Check::NotOursAnyMore;
        *error = errno;
        return Check::Error;
    }
    struct stat mine;
    if (fstat(m_fd, &mine) != 0 || mine.st_dev != m_dev || mine.st_ino != m_ino || !S_ISREG(mine.st_mode) ||
        !Writable(mine)) {
        Release();
        return Check::NotOursAnyMore;
    }
    m_file.Attach(m_fd);
    if ((*error = LockFile(m_fd)) != 0) {
        Release();
        return Check::Error;
    }
    // The committed header names everything else, and every commit changes
    // it: the same header means nobody committed since we last looked.
    std::vector<uint8_t> header(CompoundFile::kHeaderSize);
    ssize_t n = pread(m_fd, header.data(), header.size(), 0);
    if (n == ssize_t(header.size()) && header == m_file.HeaderBytes() && uint64_t(mine.st_size) >= m_file.FileSize())
        return Check::Ready;
    WorkbookKind kind = Examine(error);
    if (kind == WorkbookKind::Own || kind == WorkbookKind::EarlierOwn)
        return Check::Ready;
    Release();
    return Check::NotOursAnyMore;
}

int WorkbookFile::AppendAndUnlock(const std::vector<PendingRow>& rows)
{
    int result = Commit(rows);
    Release();
    return result;
}

int WorkbookFile::Commit(const std::vector<PendingRow>& rows)
{
    // The new stream as pieces: new bytes, or a range of the base stream
    // (the committed one, or the converted earlier one).
    struct Piece {
        uint64_t at, size;
        const uint8_t* bytes; // null: from the base stream at `from`
        uint64_t from;
    };
    std::vector<Piece> pieces;
    std::deque<Bytes> storage;
    auto add = [&](Bytes bytes) {
        storage.push_back(std::move(bytes));
        uint64_t at = pieces.empty() ? 0 : pieces.back().at + pieces.back().size;
        pieces.push_back({at, storage.back().size(), storage.back().data(), 0});
    };
    auto keep = [&](uint64_t from, uint64_t to) {
        uint64_t at = pieces.empty() ? 0 : pieces.back().at + pieces.back().size;
        if (to > from)
            pieces.push_back({at, to - from, nullptr, from});
    };
    auto count = [](uint32_t value) {
        Bytes b;
        Put32(b, value);
        return b;
    };

    layout::Shape next;
    std::vector<std::pair<uint64_t, uint64_t>> changed;
    const layout::Shape& s = m_shape;
    uint64_t tailAt = 0;
    if (s.sheetOffsets.empty()) {
        Bytes stream;
        BuildStream(rows, &stream, &next);
        add(std::move(stream));
    } else {
        const size_t sheets = s.sheetOffsets.size();
        const uint64_t globalsEnd = s.sheetOffsets.front();
        const uint64_t countAt = s.sheetOffsets.back() + layout::kRowCountAt;
        tailAt = s.contentEnd - layout::kTailSize;
        const size_t room = layout::kRowsPerSheet - s.lastRows;
        const size_t onLast = std::min(room, rows.size());
        Bytes body;
        for (size_t r = 0; r < onLast; ++r)
            layout::Row(body, uint16_t(s.lastRows + r), rows[r].when, rows[r].reading.c_str());
        layout::Tail(body, sheets == 1);
        next = s;
        next.slotted = true;
        next.lastRows = uint32_t(s.lastRows + onLast);
        const uint32_t lastCount = next.lastRows;

        // The rows that do not fit start new sheets.
        constexpr size_t kPerSheet = layout::kRowsPerSheet - 1;
        std::vector<Bytes> added;
        for (size_t first = onLast; first < rows.size(); first += kPerSheet) {
            size_t n = std::min(kPerSheet, rows.size() - first);
            Bytes sheet;
            layout::SheetStart(sheet, uint32_t(n + 1));
            for (size_t r = 0; r < n; ++r)
                layout::Row(sheet, uint16_t(r + 1), rows[first + r].when, rows[first + r].reading.c_str());
            layout::Tail(sheet, false);
            next.lastRows = uint32_t(n + 1);
            added.push_back(std::move(sheet));
        }
        // A stream without placeholders is laid out anew, once: its sheets
        // move behind the globals that have them.
        const uint64_t shift = s.slotted ? 0 : layout::GlobalsSize(sheets) - globalsEnd;
        for (uint32_t& offset : next.sheetOffsets)
            offset = uint32_t(offset + shift);
        uint64_t at = tailAt + shift + body.size();
        for (const Bytes& sheet : added) {
            if (at > layout::kMaxStreamSize)
                return EFBIG;
            next.sheetOffsets.push_back(uint32_t(at));
            at += sheet.size();
        }
        if (next.sheetOffsets.size() > layout::MaxSheets())
            return EFBIG;

        if (!s.slotted) {
            Bytes globals;
            layout::Globals(globals, next.sheetOffsets);
            add(std::move(globals));
            keep(globalsEnd, countAt);
        } else if (!added.empty()) {
            // New sheets take their placeholders' place and bytes: nothing
            // moves.
            const uint64_t slotsAt = layout::SlotAt(sheets);
            const uint64_t usesAt = layout::StringUsesAt();
            Bytes entries;
            for (size_t i = sheets; i < next.sheetOffsets.size(); ++i)
                BoundSheet(entries, next.sheetOffsets[i], layout::SheetName(i));
            const uint64_t slotsEnd = slotsAt + entries.size();
            keep(0, slotsAt);
            add(std::move(entries));
            keep(slotsEnd, usesAt);
            add(count(layout::StringUses(next.sheetOffsets.size())));
            keep(usesAt + 4, countAt);
            changed = {{slotsAt, slotsEnd}, {usesAt, usesAt + 4}};
        } else {
            keep(0, countAt);
        }
        add(count(lastCount));
        keep(countAt + 4, tailAt);
        changed.push_back({countAt, countAt + 4});
        add(std::move(body));
        for (Bytes& sheet : added)
            add(std::move(sheet));
    }
    const uint64_t end = pieces.back().at + pieces.back().size;
    if (end > layout::kMaxStreamSize)
        return EFBIG;
    next.contentEnd = end;
    const uint64_t newSize = std::max(end, CompoundFile::kMinStreamSize);
    changed.push_back({tailAt, newSize});
    // A converted, new or newly laid out stream is written whole.
    if (m_earlier || s.sheetOffsets.empty() || !s.slotted)
        changed = {{0, newSize}};

    auto source = [&](uint64_t offset, uint8_t* buf, size_t n) {
        for (const Piece& p : pieces) {
            uint64_t a = std::max(offset, p.at), b = std::min(offset + n, p.at + p.size);
            if (a >= b)
                continue;
            uint8_t* to = buf + (a - offset);
            if (p.bytes) {
                std::memcpy(to, p.bytes + (a - p.at), size_t(b - a));
            } else if (m_earlier) {
                std::memcpy(to, m_converted.data() + p.from + (a - p.at), size_t(b - a));
            } else {
                int e;
                if (!m_file.ReadStream(p.from + (a - p.at), size_t(b - a), to, &e))
                    return false;
            }
        }
        return true;
    };
    int result = m_file.Commit(newSize, changed, source);
    if (result == 0 || result == -1) {
        m_shape = std::move(next);
        m_earlier = false;
        m_converted.clear();
    }
    return result;
}

int WorkbookFile::Create(const std::string& path, const std::vector<PendingRow>& rows)
{
    Forget();
    // An unnamed file, complete and on disk before its name appears: nobody
    // ever sees it empty or half written. Without that (some file systems),
    // an exclusive create followed by the lock.
    bool named = false;
    int fd = open(FolderOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return errno;
        fd = open(path.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
        if (fd < 0)
            return errno;
        named = true;
        if (int e = LockFile(fd)) {
            close(fd);
            return e;
        }
    }
    m_fd = fd;
    m_file.InitEmpty(fd);
    int result = Commit(rows);
    if (result != 0 && result != -1) {
        if (named)
            unlink(path.c_str());
        Forget();
        return result;
    }
    if (!named) {
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0 &&
            (errno != ENOENT || linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) != 0)) {
            int e = errno;
            Forget();
            return e;
        }
        // The new name must survive a crash as well as the rows.
        int folder = open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            if (fsync(folder) != 0)
                result = -1;
            close(folder);
        }
    }
    struct stat st;
    if (fstat(fd, &st) == 0) {
        m_dev = st.st_dev;
        m_ino = st.st_ino;
    }
    Release();
    m_known = true;
    return result;
}
