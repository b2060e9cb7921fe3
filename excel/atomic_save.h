#pragma once
// Replacing a file so that a crash or a kill at any moment leaves either the
// old file or the new one, whole, under its name.
#include "excel/biff_records.h"

#include <string>

// Writes data to a temporary file beside path, flushes it to disk, renames
// it over path and flushes the directory. 0 on success, else an errno value;
// path is then as it was.
int SaveAtomically(const std::string& path, const biff::Bytes& data);

// The directory part of path ("." when it has none) and the name part.
std::string DirectoryOf(const std::string& path);
std::string NameOf(const std::string& path);
