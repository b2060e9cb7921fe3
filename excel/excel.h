#pragma once
// The spreadsheet library that stands in for the one the program imports.
// The rest of the program knows only these calls.
//
// None of them waits on another process: any program that can open
// data.xls can hold its lock for as long as it likes. A reading that cannot
// be saved now (the lock held elsewhere, a full disk, a folder that cannot
// be written, a read error) is kept and saved with a later one, in order and
// once; what is still kept at program end is written to standard error.
#ifdef __cplusplus
extern "C" {
#endif

// Starts a connection's readings: chooses the file (fileName, or
// "<name>-1<ext>", ... when fileName is a file this layer did not write),
// trying locks for at most 30 ms; a file whose lock is held elsewhere stays
// the choice and is looked at by the first save. Readings an earlier
// connection still keeps are saved by this connection's saves. -1 only
// without a name or when no alternative is left.
int ExcelOpen(const char* fileName);
// Saves the reading with any kept before it. Waits at most about 200 ms in
// all for a lock held elsewhere (then only tries it until it is free), and
// keeps the reading when it cannot be saved. 0 once it is on disk, else -1.
int ExcelWrite(const char* reading);
// At program end, once no receive loop runs any more: a last, bounded
// attempt to save the readings still held; each one that cannot be saved is
// written to standard error with its time and value.
void ExcelClose(void);

#ifdef __cplusplus
}
#endif
