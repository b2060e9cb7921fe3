#pragma once
// What a file at a path is to this layer, decided under the file's lock.
enum class WorkbookKind {
    Absent,      // nothing at the path
    Own,         // a workbook this layer writes: readings are appended to it
    EarlierOwn,  // one this layer wrote in its earlier layout: converted at the first append
    Foreign,     // anything else, never written to
    Unreachable, // the path cannot be looked at now (no access to the folder, a read error, its lock held)
};

// For tests and tools: waits up to 10 s for another process's lock, and
// reads an earlier-layout workbook whole to tell it from a foreign one
// (ExcelOpen does neither).
WorkbookKind ExamineWorkbookFile(const char* path);
