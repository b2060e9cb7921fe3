#include "excel/excel.h"

#include "excel/cell_value.h"
#include "excel/target_file.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

namespace {

// The readings of the current connection and where they go.
struct Session {
    std::string requested; // the name ExcelOpen was given
    std::string path;      // the file that takes the readings
    WorkbookFile file;     // knows the workbook once path holds one
    std::vector<PendingRow> pending; // readings not yet on disk, oldest first
    bool failureReported = false;    // the last save failed
};

// ExcelOpen comes on the GUI thread, ExcelWrite on a receive thread, and the
// next connect's ExcelOpen may meet the old loop's last ExcelWrite.
std::mutex g_mutex;
std::unique_ptr<Session> g_session;

void SayNotOurs(const std::string& path, const std::string& instead)
{
    std::fprintf(stderr,
                 "kestrune: %s was not written by this program or cannot be read; it is left as it is and "
                 "readings go to %s\n",
                 path.c_str(), instead.c_str());
}

// Saves the rows in one commit: appended to the workbook at the session's
// path, or a new one there. When the file at the path is no longer ours
// (replaced, changed by another program), the rows go to the next file that
// is absent or ours, as ExcelOpen chose at connect. Returns 0, -1 when the
// rows were written but not flushed, or an errno value.
int SaveRows(Session& s)
{
    for (int attempt = 0; attempt < 16; ++attempt) {
        int error = 0;
        if (s.file.HasWorkbook()) {
            switch (s.file.LockAndCheck(s.path, &error)) {
            case WorkbookFile::Check::Ready:
                return s.file.AppendAndUnlock(s.pending);
            case WorkbookFile::Check::Error:
                return error;
            case WorkbookFile::Check::NotOursAnyMore:
                s.file.Forget();
                break;
            }
        } else {
            error = s.file.Create(s.path, s.pending);
            if (error != EEXIST)
                return error;
        }
        // Something else is at the path now: look again, as at connect.
        Target target = ChooseTarget(s.requested, &s.file);
        if (target.path.empty())
            return target.error;
        if (target.path != s.path) {
            SayNotOurs(s.path, target.path);
            s.path = target.path;
        }
    }
    return EAGAIN;
}

} // namespace

int ExcelOpen(const char* fileName)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Readings that the last connection could not save (a full disk) were
    // promised to the next save: that is this one, before they are dropped.
    if (g_session && !g_session->pending.empty()) {
        const int error = SaveRows(*g_session);
        if (error > 0)
            std::fprintf(stderr, "kestrune: cannot write %s (%s); the readings kept since the last save are lost\n",
                         g_session->path.c_str(), std::strerror(error));
    }
    g_session.reset();
    if (!fileName || !*fileName)
        return -1;

    auto session = std::make_unique<Session>();
    session->requested = fileName;
    Target target = ChooseTarget(fileName, &session->file);
    if (!target.path.empty() && target.path != fileName)
        SayNotOurs(fileName, target.path);
    // The file itself appears with the first reading; an unwritable folder
    // is found now, at connect.
    int error = target.error;
    if (!target.path.empty() && !session->file.HasWorkbook())
        error = CheckFolderWritable(target.path);
    if (target.path.empty() || error != 0) {
        std::fprintf(stderr, "kestrune: cannot write %s (%s); readings of this connection are not saved\n",
                     target.path.empty() ? fileName : target.path.c_str(), std::strerror(error));
        return -1;
    }
    session->path = target.path;
    g_session = std::move(session);
    return 0;
}

int ExcelWrite(const char* reading)
{
    if (!reading || !*reading)
        return -1;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_session)
        return -1;
    Session& s = *g_session;
    s.pending.push_back({ExcelLocalDateTime(std::time(nullptr)), reading});
    // A failed save keeps the rows; the next save writes them too.
    const int error = SaveRows(s);
    if (error == 0 || error == -1) {
        s.pending.clear();
        s.failureReported = false;
        if (error == 0)
            return 0;
        std::fprintf(stderr, "kestrune: %s could not be flushed to disk; the last readings may be lost\n",
                     s.path.c_str());
        return -1;
    }
    if (!s.failureReported)
        std::fprintf(stderr, "kestrune: cannot write %s (%s); readings are kept and saved with the next one\n",
                     s.path.c_str(), std::strerror(error));
    s.failureReported = true;
    return -1;
}

void ExcelClose(void)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    g_session.reset();
}
