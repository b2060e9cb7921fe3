#pragma once
// Many readings in one commit, for the tests and benchmarks that need big
// workbooks quickly. The program itself only uses excel.h.
#include <ctime>
#include <string>
#include <vector>

// Appends the readings, each stamped with the local time `when`, to the
// workbook at path in one commit, creating it when absent; a workbook of the
// earlier layout is converted first. Returns 0, or an errno value (EEXIST
// when the file is not one this layer writes).
int ExcelAppendMany(const char* path, const std::vector<std::string>& readings, std::time_t when);
