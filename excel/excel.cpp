#include "excel/excel.h"

#include "excel/cell_value.h"
#include "excel/target_file.h"

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
// ExcelOpen runs on the GUI thread: it only tries the lock, for at most
// this long (another appender of ours holds it for one commit).
constexpr auto kOpenLockTry = std::chrono::milliseconds(30);
// A save waits this long in all for a lock held elsewhere, then keeps the
// reading, so the receive loop keeps its 100 ms rhythm.
constexpr auto kSaveWait = std::chrono::milliseconds(200);
// Each try waits this long for the lock, then lets other callers in.
constexpr auto kLockTry = std::chrono::milliseconds(20);

// The readings of one connection and where they go.
struct Session {
    std::string requested; // the name ExcelOpen was given, made absolute
    size_t hidden = 0;     // leading characters of requested that messages leave out
    int folderFd = -1;     // a working directory already removed, kept by its descriptor
    std::string path;      // the file that takes the readings
    WorkbookFile file;     // knows the workbook once path holds one
    std::vector<PendingRow> pending; // readings not yet on disk, oldest first
    bool failureReported = false;    // the last save failed and said so
    bool waiting = false;            // another program held the lock through a whole wait
    ~Session()
    {
        if (folderFd >= 0)
            close(folderFd);
    }
    const char* Shown(const std::string& p) const
    {
        return p.c_str() + (p.compare(0, hidden, requested, 0, hidden) == 0 ? hidden : 0);
    }
};

// ExcelOpen comes on the GUI thread, ExcelWrite on a receive thread, and the
// next connect's ExcelOpen may meet the old loop's last ExcelWrite.
std::mutex g_mutex;
std::unique_ptr<Session> g_session;            // the current connection's
std::deque<std::unique_ptr<Session>> g_earlier; // earlier connections' held readings, oldest first
unsigned long g_generation = 0;                 // changes with every ExcelOpen and ExcelClose

void SayNotOurs(const Session& s, const std::string& path, const std::string& instead)
{
    std::fprintf(stderr,
                 "kestrune: %s was not written by this program or cannot be read; it is left as it is and "
                 "readings go to %s\n",
                 s.Shown(path), s.Shown(instead));
}

// Saves the held rows in one commit: appended to the workbook at the
// session's path, or a new one there. When the file at the path is not ours
// (replaced, changed by another program, or never seen under its lock), the
// rows go to the next file that is absent or ours. Locks are tried until
// lockBy. Returns 0, -1 when the rows were written but not flushed, EWOULDBLOCK
// when another process holds the lock, or another errno value.
int SaveRows(Session& s, LockDeadline lockBy)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        int error = 0;
        if (!s.file.HasWorkbook()) {
            switch (s.file.Open(s.path, &error, lockBy, true)) {
            case WorkbookKind::Absent:
                error = s.file.Create(s.path, s.pending, lockBy);
                if (error != EEXIST)
                    return error;
                continue;
            case WorkbookKind::Own:
            case WorkbookKind::EarlierOwn:
                break;
            case WorkbookKind::Unreachable:
                return error != 0 ? error : EIO;
            case WorkbookKind::Foreign: {
                // Looked at under its lock: on to the next alternative.
                Target target = ChooseTarget(s.requested, &s.file, lockBy, true);
                if (target.path.empty())
                    return target.error;
                if (target.path != s.path) {
                    SayNotOurs(s, s.path, target.path);
                    s.path = target.path;
                }
                continue;
            }
            }
        }
        switch (s.file.LockAndCheck(s.path, lockBy, &error)) {
        case WorkbookFile::Check::Ready:
            return s.file.AppendAndUnlock(s.pending);
        case WorkbookFile::Check::Busy:
            return EWOULDBLOCK;
        case WorkbookFile::Check::Error:
            return error;
        case WorkbookFile::Check::NotOursAnyMore:
            s.file.Forget(); // looked at again from the start
            break;
        }
    }
    return EAGAIN;
}

// One try for a session's held rows; says what changed on standard error.
// Returns the save's result (see SaveRows); 0 when nothing was held.
int TrySave(Session& s, LockDeadline lockBy)
{
    if (s.pending.empty())
        return 0;
    const int error = SaveRows(s, lockBy);
    if (error == 0 || error == -1) {
        if (s.waiting)
            std::fprintf(stderr, "kestrune: saving again; the %zu readings kept meanwhile are saved in %s\n",
                         s.pending.size(), s.Shown(s.path));
        s.pending.clear();
        s.failureReported = false;
        s.waiting = false;
        if (error == -1)
            std::fprintf(stderr, "kestrune: %s could not be flushed to disk; the last readings may be lost\n",
                         s.Shown(s.path));
        return error;
    }
    if (error != EWOULDBLOCK && !s.failureReported) {
        std::fprintf(stderr, "kestrune: cannot write %s (%s); readings are kept and saved with the next one\n",
                     s.Shown(s.path), std::strerror(error));
        s.failureReported = true;
    }
    return error;
}

// Tries every session's held rows, oldest first, retrying a lock held
// elsewhere until giveUpAt with the mutex let go between tries. Returns the
// current session's result, or EWOULDBLOCK when ExcelOpen or ExcelClose
// came in between (the rows are then theirs to save).
int SaveAll(std::unique_lock<std::mutex>& lock, Clock::time_point giveUpAt)
{
    const unsigned long generation = g_generation;
    for (;;) {
        bool busy = false;
        const LockDeadline lockBy = std::min(Clock::now() + kLockTry, giveUpAt);
        for (auto it = g_earlier.begin(); it != g_earlier.end();) {
            busy = TrySave(**it, lockBy) == EWOULDBLOCK || busy;
            it = (*it)->pending.empty() ? g_earlier.erase(it) : it + 1;
        }
        int result = g_session ? TrySave(*g_session, lockBy) : 0;
        busy = busy || result == EWOULDBLOCK;
        if (!busy || Clock::now() >= giveUpAt) {
            auto sayWaiting = [](Session& s) {
                if (s.pending.empty() || s.waiting)
                    return;
                // Tried through a whole wait: now it only is tried once per save.
                std::fprintf(stderr,
                             "kestrune: %s is locked by another program; readings are kept and saved once it is "
                             "free\n",
                             s.Shown(s.path));
                s.waiting = true;
            };
            if (busy) {
                for (auto& s : g_earlier)
                    sayWaiting(*s);
                if (g_session && result == EWOULDBLOCK)
                    sayWaiting(*g_session);
            }
            return result;
        }
        lock.unlock();
        std::this_thread::yield();
        lock.lock();
        if (g_generation != generation)
            return EWOULDBLOCK;
    }
}

bool AnyWaiting()
{
    for (auto& s : g_earlier)
        if (s->waiting)
            return true;
    return g_session && g_session->waiting;
}

// Local date and time of an Excel serial date-time, as 2026-12-15 01:02:03.
std::string TimeText(double serial)
{
    double days = std::floor(serial);
    long seconds = std::lround((serial - days) * 86400);
    std::time_t t = std::time_t(days - 25569) * 86400 + seconds; // 25569: 1970-01-01
    struct tm fields;
    char text[32] = "?";
    if (gmtime_r(&t, &fields))
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
    return text;
}

} // namespace

int ExcelOpen(const char* fileName)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    ++g_generation;
    // Readings the last connection could not save stay held, never waited
    // for here: the next saves (or ExcelClose) take them on, in order.
    if (g_session && !g_session->pending.empty())
        g_earlier.push_back(std::move(g_session));
    g_session.reset();
    if (!fileName || !*fileName)
        return -1;

    auto session = std::make_unique<Session>();
    Session& s = *session;
    s.requested = fileName;
    // The connection keeps its file even if the working directory changes.
    if (fileName[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) {
            s.requested = std::string(cwd) + (cwd[1] ? "/" : "") + fileName;
            s.hidden = s.requested.size() - std::strlen(fileName);
        } else if ((s.folderFd = open(FolderOf(fileName).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) >= 0) {
            // A removed working directory: it stays the one meant.
            const std::string folder = "/proc/self/fd/" + std::to_string(s.folderFd) + "/";
            s.requested = folder + fileName;
            s.hidden = folder.size();
        }
    }
    Target target = ChooseTarget(s.requested, &s.file, Clock::now() + kOpenLockTry, false);
    if (target.path.empty()) {
        std::fprintf(stderr, "kestrune: cannot write %s (%s); readings of this connection are not saved\n",
                     fileName, std::strerror(target.error));
        return -1;
    }
    if (target.path != s.requested)
        SayNotOurs(s, s.requested, target.path);
    s.path = target.path;
    // The file itself appears with the first reading; an unwritable folder
    // is said now, at connect, and the readings are held until it can be
    // written. A lock held elsewhere is left to the first save.
    int error = target.error;
    if (error == 0 && !s.file.HasWorkbook())
        error = CheckFolderWritable(s.path);
    if (error != 0 && error != EWOULDBLOCK) {
        std::fprintf(stderr, "kestrune: cannot write %s (%s); readings are kept and saved with the next one\n",
                     s.Shown(s.path), std::strerror(error));
        s.failureReported = true;
    }
    // Held readings of earlier connections to this same file come first.
    std::vector<PendingRow> held;
    for (auto it = g_earlier.begin(); it != g_earlier.end();) {
        if ((*it)->path != s.path) {
            ++it;
            continue;
        }
        held.insert(held.end(), (*it)->pending.begin(), (*it)->pending.end());
        s.failureReported = s.failureReported || (*it)->failureReported;
        s.waiting = s.waiting || (*it)->waiting;
        it = g_earlier.erase(it);
    }
    s.pending = std::move(held);
    g_session = std::move(session);
    return 0;
}

int ExcelWrite(const char* reading)
{
    if (!reading || !*reading)
        return -1;
    std::unique_lock<std::mutex> lock(g_mutex);
    if (!g_session)
        return -1;
    g_session->pending.push_back({ExcelLocalDateTime(std::time(nullptr)), reading});
    // Once another program held the lock through a whole wait, each save
    // tries it once until it is free again.
    const Clock::time_point giveUpAt = Clock::now() + (AnyWaiting() ? Clock::duration(0) : kSaveWait);
    return SaveAll(lock, giveUpAt) == 0 ? 0 : -1;
}

void ExcelClose(void)
{
    std::unique_lock<std::mutex> lock(g_mutex);
    ++g_generation;
    if (g_session && !g_session->pending.empty())
        g_earlier.push_back(std::move(g_session));
    g_session.reset();
    if (g_earlier.empty())
        return;
    SaveAll(lock, Clock::now() + kSaveWait);
    // What still cannot be saved goes where the user can still find it.
    for (auto& s : g_earlier)
        for (const PendingRow& row : s->pending)
            std::fprintf(stderr, "kestrune: not saved to %s: %s %s\n", s->Shown(s->path), TimeText(row.when).c_str(),
                         row.reading.c_str());
    g_earlier.clear();
}
