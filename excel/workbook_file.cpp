#include "excel/workbook_file.h"

#include "excel/earlier_layout.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace biff;

namespace {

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

namespace {

void Interrupted(int) {}

// A real-time signal whose handler does nothing, installed without
// SA_RESTART: it only makes a blocking flock return EINTR.
int WakeSignal()
{
    static const int signal = [] {
        const int s = SIGRTMIN + 3;
        struct sigaction action {};
        action.sa_handler = Interrupted;
        sigemptyset(&action.sa_mask);
        sigaction(s, &action, nullptr);
        return s;
    }();
    return signal;
}

} // namespace

int LockBy(int fd, LockDeadline deadline)
{
    using Clock = std::chrono::steady_clock;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return 0;
        if (errno != EINTR)
            break;
    }
    if (errno != EWOULDBLOCK)
        return errno;
    if (Clock::now() >= deadline)
        return EWOULDBLOCK;
    // Polling with LOCK_NB loses to appenders that take turns at full
    // speed; a blocking flock is woken as soon as the holder lets go. A
    // timer on this thread interrupts it every 2 ms (a periodic one: a
    // single signal could come just before flock starts to wait) until the
    // deadline.
    sigset_t wake, before;
    sigemptyset(&wake);
    sigaddset(&wake, WakeSignal());
    pthread_sigmask(SIG_UNBLOCK, &wake, &before);
    struct sigevent event {};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = WakeSignal();
    event._sigev_un._tid = int(gettid());
    timer_t timer;
    const bool timed = timer_create(CLOCK_MONOTONIC, &event, &timer) == 0;
    if (timed) {
        const struct itimerspec every2ms = {{0, 2000000}, {0, 2000000}};
        timer_settime(timer, 0, &every2ms, nullptr);
    }
    int result = EWOULDBLOCK;
    while (Clock::now() < deadline) {
        if (!timed) {
            // No timer: short polls instead.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                result = 0;
                break;
            }
        } else if (flock(fd, LOCK_EX) == 0) {
            result = 0;
            break;
        }
        if (errno != EINTR && errno != EWOULDBLOCK) {
            result = errno;
            break;
        }
    }
    if (timed)
        timer_delete(timer);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return result;
}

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

namespace {

// Open errors that say "something we must not write is there": a link
// (O_NOFOLLOW), a folder, a file we may not write, a FIFO or socket, a
// device. Any other error says nothing about the file.
bool NotOursToWrite(int e)
{
    return e == ELOOP || e == EISDIR || e == EACCES || e == EPERM || e == ENXIO || e == EWOULDBLOCK ||
           e == ETXTBSY || e == ENODEV || e == EOVERFLOW;
}

} // namespace

WorkbookKind WorkbookFile::Open(const std::string& path, int* error, LockDeadline lockBy, bool convertEarlier)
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
        if (!NotOursToWrite(e)) {
            *error = e;
            return WorkbookKind::Unreachable;
        }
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
    m_file.Attach(fd);
    if ((*error = LockBy(fd, lockBy)) != 0) {
        Forget();
        return WorkbookKind::Unreachable;
    }
    Verdict verdict = Judge(error);
    if (verdict == Verdict::Earlier && convertEarlier)
        verdict = ConvertEarlier(error);
    Release();
    switch (verdict) {
    case Verdict::Ours:
        m_known = true;
        return WorkbookKind::Own;
    case Verdict::Earlier:
        m_known = true;
        return WorkbookKind::EarlierOwn;
    case Verdict::IoError:
        Forget();
        if (*error == 0)
            *error = EIO;
        return WorkbookKind::Unreachable;
    case Verdict::NotOurs:
        break;
    }
    Forget();
    *error = 0;
    return WorkbookKind::Foreign;
}

WorkbookFile::Verdict WorkbookFile::Judge(int* error)
{
    m_stale = true;
    m_earlier = false;
    m_converted.clear();
    *error = 0;
    // Most foreign files end here, after three small reads.
    CompoundFile peek;
    switch (peek.Peek(m_fd, layout::StartsLikeOurs, error)) {
    case CompoundFile::LoadResult::Ok:
        break;
    case CompoundFile::LoadResult::IoError:
        return Verdict::IoError;
    default:
        return Verdict::NotOurs;
    }
    switch (m_file.Load(m_fd, error)) {
    case CompoundFile::LoadResult::Ok:
        break;
    case CompoundFile::LoadResult::IoError:
        return Verdict::IoError;
    default:
        return Verdict::NotOurs;
    }
    int readError = 0;
    auto read = [this, &readError](uint64_t at, uint8_t* out, size_t n) {
        return m_file.ReadStream(at, n, out, &readError);
    };
    layout::Shape shape;
    switch (layout::ReadShape(m_file.StreamSize(), read, &shape)) {
    case layout::ShapeResult::Ok:
        m_shape = std::move(shape);
        m_stale = false;
        return Verdict::Ours;
    case layout::ShapeResult::Earlier:
        // Its rows are only read by the save that converts it.
        if (m_file.StreamSize() > kMaxEarlierStream)
            return Verdict::NotOurs;
        m_earlier = true;
        m_stale = false;
        return Verdict::Earlier;
    case layout::ShapeResult::IoError:
        *error = readError != 0 ? readError : EIO;
        return Verdict::IoError;
    case layout::ShapeResult::NotOurs:
        break;
    }
    return Verdict::NotOurs;
}

WorkbookFile::Verdict WorkbookFile::ConvertEarlier(int* error)
{
    if (!m_converted.empty())
        return Verdict::Earlier;
    Bytes stream(size_t(m_file.StreamSize()));
    if (!m_file.ReadStream(0, stream.size(), stream.data(), error)) {
        m_stale = true;
        if (*error == 0)
            *error = EIO;
        return Verdict::IoError;
    }
    if (!ConvertEarlierStream(stream, &m_converted, &m_shape)) {
        m_stale = true;
        m_earlier = false;
        m_converted.clear();
        return Verdict::NotOurs;
    }
    return Verdict::Earlier;
}

WorkbookFile::Check WorkbookFile::LockAndCheck(const std::string& path, LockDeadline lockBy, int* error)
{
    *error = 0;
    Release();
    m_fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (m_fd < 0) {
        // Gone, or something we may not write took its place.
        if (errno == ENOENT || NotOursToWrite(errno))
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
    if ((*error = LockBy(m_fd, lockBy)) != 0) {
        Release();
        if (*error == EWOULDBLOCK) {
            *error = 0;
            return Check::Busy;
        }
        return Check::Error;
    }
    // The committed header names everything else, and every commit changes
    // it: the same header means nobody committed since we last looked.
    Verdict verdict = m_earlier ? Verdict::Earlier : Verdict::Ours;
    std::vector<uint8_t> header(CompoundFile::kHeaderSize);
    ssize_t n = pread(m_fd, header.data(), header.size(), 0);
    if (m_stale || n != ssize_t(header.size()) || header != m_file.HeaderBytes() ||
        uint64_t(mine.st_size) < m_file.FileSize())
        verdict = Judge(error);
    if (verdict == Verdict::Earlier)
        verdict = ConvertEarlier(error);
    switch (verdict) {
    case Verdict::Ours:
    case Verdict::Earlier:
        return Check::Ready;
    case Verdict::IoError:
        // Held like a failed write: a read error says nothing about whose
        // file it is.
        Release();
        if (*error == 0)
            *error = EIO;
        return Check::Error;
    case Verdict::NotOurs:
        break;
    }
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

int WorkbookFile::Create(const std::string& path, const std::vector<PendingRow>& rows, LockDeadline lockBy)
{
    Forget();
    // An unnamed file, complete and on disk before its name appears: nobody
    // ever sees it empty or half written.
    int fd = open(FolderOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return errno;
        return CreateByRename(path, rows, lockBy);
    }
    m_fd = fd;
    m_file.InitEmpty(fd);
    int result = Commit(rows);
    if (result != 0 && result != -1) {
        Forget();
        return result;
    }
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
    struct stat st;
    if (fstat(fd, &st) == 0) {
        m_dev = st.st_dev;
        m_ino = st.st_ino;
    }
    Release();
    m_known = true;
    return result;
}

// exFAT and FAT have neither unnamed files nor hard links. The file is
// written whole under a name of its own and renamed into place, while the
// folder's flock (which exfat-fuse keeps between processes) is held: two
// first savers take turns, so the second finds the first's file and
// appends to it; a saver killed half way leaves only that other name,
// which the next creator removes. Under the folder lock no other saver of
// ours has such a file in the making, so any one found is left over.
int WorkbookFile::CreateByRename(const std::string& path, const std::vector<PendingRow>& rows, LockDeadline lockBy)
{
    const std::string folder = FolderOf(path);
    const size_t slash = path.rfind('/');
    const std::string building =
        folder + "/." + (slash == std::string::npos ? path : path.substr(slash + 1)) + ".kestrune-new";
    int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return errno;
    auto done = [&](int result) {
        close(folderFd); // also lets the folder's lock go
        return result;
    };
    if (int e = LockBy(folderFd, lockBy))
        return done(e);
    struct stat st;
    if (lstat(path.c_str(), &st) == 0)
        return done(EEXIST);
    if (errno != ENOENT)
        return done(errno);
    if (unlink(building.c_str()) != 0 && errno != ENOENT)
        return done(errno);
    int fd = open(building.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return done(errno);
    m_fd = fd;
    m_file.InitEmpty(fd);
    int result = Commit(rows);
    if (result != 0 && result != -1) {
        unlink(building.c_str());
        Forget();
        return done(result);
    }
    // Never over a file that someone else made meanwhile: RENAME_NOREPLACE
    // where the file system has it (exfat-fuse answers EINVAL), else a look
    // first, under the folder lock that every saver of ours takes.
    if (renameat2(AT_FDCWD, building.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) != 0) {
        int e = errno;
        if (e == EINVAL || e == ENOSYS) {
            if (lstat(path.c_str(), &st) == 0)
                e = EEXIST;
            else if (errno != ENOENT)
                e = errno;
            else
                e = rename(building.c_str(), path.c_str()) == 0 ? 0 : errno;
        }
        if (e != 0) {
            unlink(building.c_str());
            Forget();
            return done(e);
        }
    }
    if (fsync(folderFd) != 0)
        result = -1;
    if (fstat(fd, &st) == 0) {
        m_dev = st.st_dev;
        m_ino = st.st_ino;
    }
    Release();
    m_known = true;
    return done(result);
}
