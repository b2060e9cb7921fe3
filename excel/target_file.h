#pragma once
// Which file a connection's readings go to. A file this layer did not write,
// or cannot read, is never changed: the readings go to "<name>-1<ext>",
// "<name>-2<ext>", ... instead, the first that is absent or this layer's.
#include "excel/workbook.h"

#include <string>

struct Target {
    std::string path;  // empty when no file can take the readings
    int error = 0;     // why not: an errno value
    bool fresh = true; // path is absent: a new workbook
    biff::Bytes file;  // the file of ours as read, which is also what saving it gives
};

// Looks at requested and its alternatives; when the chosen file is this
// layer's, its rows are loaded into *book.
Target ChooseTarget(const std::string& requested, Workbook* book);

// requested with "-n" put before its extension, in the same directory.
std::string AlternativeName(const std::string& requested, int n);
