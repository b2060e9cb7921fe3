#pragma once
// One workbook file of this layer on disk, opened safely and appended to in
// place.
//
// Opening never follows a link and never blocks: O_NOFOLLOW | O_NONBLOCK,
// then fstat, and only a regular file with a write permission bit is looked
// at further. A file is ours when its first sectors show this layer's
// layout (a foreign one is rejected from those alone); only then is its
// container read whole, and still never its rows.
//
// Appending is serialised between processes by an advisory lock on the file
// itself (flock). Under the lock the file is checked to still be the one at
// the path and still in the state last seen; when another appender committed
// meanwhile, its state is read again first.
#include "excel/compound_file.h"
#include "excel/examine.h"
#include "excel/sheet_layout.h"

#include <string>
#include <sys/types.h>
#include <vector>

struct PendingRow {
    double when; // Excel serial date-time
    std::string reading;
};

class WorkbookFile {
public:
    WorkbookFile() = default;
    WorkbookFile(const WorkbookFile&) = delete;
    WorkbookFile& operator=(const WorkbookFile&) = delete;
    ~WorkbookFile() { Close(); }

    // Looks at path. For Own and EarlierOwn the file stays open, ready for
    // Append; *error holds an errno value for Unreachable.
    WorkbookKind Open(const std::string& path, int* error);
    bool IsOpen() const { return m_fd >= 0; }
    void Close();

    // Creates path holding the rows, complete from its first appearance.
    // EEXIST when something else is at the path by then.
    int Create(const std::string& path, const std::vector<PendingRow>& rows);

    enum class Check { Ready, NotOursAnyMore, Error };
    // Takes the lock and makes sure the file is still at path and ours,
    // picking up what another appender committed. Ready holds the lock.
    Check LockAndCheck(const std::string& path, int* error);
    // Appends the rows in one commit, then lets the lock go. 0 once they are
    // on disk; -1 when they were written but the final flush failed; an errno
    // value when the file is as it was.
    int AppendAndUnlock(const std::vector<PendingRow>& rows);
    void Unlock();

private:
    WorkbookKind Examine(int* error);
    int Commit(const std::vector<PendingRow>& rows);

    int m_fd = -1;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    CompoundFile m_file;
    layout::Shape m_shape;
    // An earlier-layout workbook, converted in memory until its first append.
    bool m_earlier = false;
    biff::Bytes m_converted;
    bool m_sawOthers = false; // another appender committed since our last look
};

// The folder part of path ("." for a bare name).
std::string FolderOf(const std::string& path);
// Whether a new file could be made in path's folder, without making one.
int CheckFolderWritable(const std::string& path);
