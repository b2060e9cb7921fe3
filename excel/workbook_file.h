#pragma once
// One workbook file of this layer on disk, opened safely and appended to in
// place.
//
// Opening never follows a link and never blocks: O_NOFOLLOW | O_NONBLOCK,
// then fstat, and only a regular file with a write permission bit is looked
// at further. A file is ours when its first sectors show this layer's
// layout (a foreign one is rejected from those alone); only then is its
// container read whole, and of its rows only the last sheet's.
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
    ~WorkbookFile() { Forget(); }

    // Looks at path. For Own and EarlierOwn its state is kept for appends;
    // *error holds an errno value for Unreachable. No descriptor stays open
    // between calls.
    WorkbookKind Open(const std::string& path, int* error);
    // Whether a workbook of ours is known at the path last opened or created.
    bool HasWorkbook() const { return m_known; }
    void Forget();

    // Creates path holding the rows, complete from its first appearance.
    // EEXIST when something else is at the path by then.
    int Create(const std::string& path, const std::vector<PendingRow>& rows);

    enum class Check { Ready, NotOursAnyMore, Error };
    // Opens path again, takes the lock and makes sure the file is still the
    // same one and ours, picking up what another appender committed. Ready
    // holds the lock.
    Check LockAndCheck(const std::string& path, int* error);
    // Appends the rows in one commit, then lets the lock and the file go. 0
    // once they are on disk; -1 when they were written but the final flush
    // failed; an errno value when the file is as it was.
    int AppendAndUnlock(const std::vector<PendingRow>& rows);

private:
    WorkbookKind Examine(int* error);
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
};

// The folder part of path ("." for a bare name).
std::string FolderOf(const std::string& path);
// Whether a new file could be made in path's folder, without making one.
int CheckFolderWritable(const std::string& path);
