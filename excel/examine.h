#pragma once
// What a file at a path is to this layer, told from its first few kilobytes
// (and, for a workbook of the earlier layout, from the whole file).
enum class WorkbookKind {
    Absent,      // nothing at the path
    Own,         // a workbook this layer writes: readings are appended to it
    EarlierOwn,  // one this layer wrote in its earlier layout: converted at the first append
    Foreign,     // anything else, never written to
    Unreachable, // the path cannot be looked at (no access to the folder, ...)
};

WorkbookKind ExamineWorkbookFile(const char* path);
