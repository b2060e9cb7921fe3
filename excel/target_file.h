#pragma once
// Which file a connection's readings go to. A file this layer did not write
// is never changed: the readings go to "<name>-1<ext>", "<name>-2<ext>", ...
// instead, the first that is absent or this layer's. A file that cannot be
// looked at now (its lock held by another program, a read error, a folder
// that cannot be reached) stays the target: the saves try again.
#include "excel/workbook_file.h"

#include <string>

struct Target {
    std::string path; // empty when every alternative is taken
    int error = 0;    // why path cannot be looked at now, or why it is empty: an errno value
};

// Looks at requested and its alternatives, trying each one's lock until
// lockBy; when the chosen one is a workbook of ours, *file knows it.
Target ChooseTarget(const std::string& requested, WorkbookFile* file, LockDeadline lockBy, bool convertEarlier);

// requested with "-n" put before its extension, in the same directory.
std::string AlternativeName(const std::string& requested, int n);
