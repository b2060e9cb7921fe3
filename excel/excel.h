#pragma once
// The spreadsheet library that stands in for the one the program imports.
// The rest of the program knows only these two calls.
#ifdef __cplusplus
extern "C" {
#endif

int ExcelOpen(const char* fileName);
int ExcelWrite(const char* reading);
// At program end, once no receive loop runs any more: a last, bounded
// attempt to save the readings still held; each one that cannot be saved is
// written to standard error with its time and value.
void ExcelClose(void);

#ifdef __cplusplus
}
#endif
