#pragma once
// One workbook file of this layer on disk, opened safely and appended to in
// place.
//
// Opening never follows a link and never blocks: O_NOFOLLOW | O_NONBLOCK,
// then fstat, and only a regular file with a write permission bit is looked
// at further.
//
// Appending is serialised between processes by an advisory lock on the file
// itself (flock). Any program that can open the file can hold that lock for
// as long as it likes, so it is waited for only until a deadline that the
// caller gives; a lock not had in time is Busy.
//
// Whether a file is ours is decided only under that lock, by one function
// (Judge) for every place that asks: at connect, at a save that meets a
// file it does not know yet, and after another appender committed. Without
// the lock another appender's commit can be half seen, so an unlocked look
// decides nothing. Judging reads the first sectors (a foreign file is
// rejected from those alone), then the container and, of the rows, only
// the last sheet's; a workbook of the earlier layout is read whole and
// converted only by a save.
#include "excel/compound_file.h"
#include "excel/examine.h"
#include "excel/sheet_layout.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

struct PendingRow {
    double when; // Excel serial date-time
    std::string reading;
};

// Until when a lock is tried.
using LockDeadline = std::chrono::steady_clock::time_point;

class WorkbookFile {
public:
    WorkbookFile() = default;
    WorkbookFile(const WorkbookFile&) = delete;
    WorkbookFile& operator=(const WorkbookFile&) = delete;
    ~WorkbookFile() { Forget(); }

    // Looks at path under its lock, tried until lockBy. For Own and
    // EarlierOwn its state is kept for appends; *error holds an errno value
    // for Unreachable, EWOULDBLOCK when another process held the lock
    // throughout (what the file is stays undecided then). An earlier-layout
    // workbook is read whole and converted only with convertEarlier (a save
    // on the receive thread); without it, EarlierOwn means "starts like one
    // and its container is sound". No descriptor stays open between calls.
    WorkbookKind Open(const std::string& path, int* error, LockDeadline lockBy, bool convertEarlier);
    // Whether a workbook of ours is known at the path last opened or created.
    bool HasWorkbook() const { return m_known; }
    void Forget();

    // Creates path holding the rows, complete from its first appearance.
    // EEXIST when something else is at the path by then; EWOULDBLOCK when
    // another creator held the folder's lock until lockBy.
    int Create(const std::string& path, const std::vector<PendingRow>& rows, LockDeadline lockBy);

    enum class Check { Ready, NotOursAnyMore, Busy, Error };
    // Opens path again, tries the lock until lockBy (Busy when another
    // process held it throughout) and makes sure the file is still the same
    // one and ours, picking up what another appender committed and
    // converting an earlier-layout workbook. Ready holds the lock. A read
    // error is an Error, never a reason to call the file not ours.
    Check LockAndCheck(const std::string& path, LockDeadline lockBy, int* error);
    // Appends the rows in one commit, then lets the lock and the file go. 0
    // once they are on disk; -1 when they were written but the final flush
    // failed; an errno value when the file is as it was.
    int AppendAndUnlock(const std::vector<PendingRow>& rows);

private:
    enum class Verdict { Ours, Earlier, NotOurs, IoError };
    // What the file on m_fd is; the caller holds its lock. The only place
    // that decides "ours".
    Verdict Judge(int* error);
    // Reads an earlier-layout stream whole and converts it; lock held.
    Verdict ConvertEarlier(int* error);
    int CreateByRename(const std::string& path, const std::vector<PendingRow>& rows, LockDeadline lockBy);
    int Commit(const std::vector<PendingRow>& rows);
    void Release(); // lets the lock and the descriptor go

    int m_fd = -1;
    bool m_known = false;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    CompoundFile m_file;
    layout::Shape m_shape;
    // An earlier-layout workbook, converted in memory until its first append.
    bool m_earlier = false;
    biff::Bytes m_converted;
    bool m_sawOthers = false; // another appender committed since our last look
    bool m_stale = false;     // the last look failed: judge again before trusting m_file
};

// Tries flock(LOCK_EX) on fd until deadline, with short pauses: 0,
// EWOULDBLOCK when another process held it throughout, or an errno value.
int LockBy(int fd, LockDeadline deadline);

// The folder part of path ("." for a bare name).
std::string FolderOf(const std::string& path);
// Whether a new file could be made in path's folder, without making one.
int CheckFolderWritable(const std::string& path);
