#pragma once
// Which file a connection's readings go to. A file this layer did not write,
// or cannot read, is never changed: the readings go to "<name>-1<ext>",
// "<name>-2<ext>", ... instead, the first that is absent or this layer's.
#include "excel/workbook_file.h"

#include <string>

struct Target {
    std::string path; // empty when no file can take the readings
    int error = 0;    // why not: an errno value
};

// Looks at requested and its alternatives; when the chosen one is a
// workbook of ours, *file knows it.
Target ChooseTarget(const std::string& requested, WorkbookFile* file);

// requested with "-n" put before its extension, in the same directory.
std::string AlternativeName(const std::string& requested, int n);
