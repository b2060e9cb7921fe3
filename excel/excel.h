#pragma once
// The spreadsheet library that stands in for the one the program imports.
// The rest of the program knows only these two calls.
#ifdef __cplusplus
extern "C" {
#endif

int ExcelOpen(const char* fileName);
int ExcelWrite(const char* reading);

#ifdef __cplusplus
}
#endif
