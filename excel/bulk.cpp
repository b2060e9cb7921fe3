/*
 * Turns a batch of readings into rows that share one time stamp, then either creates the workbook
 * or appends to it under its lock in one commit. A created file that already exists, or a file
 * that stops being this layer's between open and lock, sends control back to Open, for at most
 * four tries. ExamineWorkbookFile only opens the file to learn its kind.
 */
#include "excel/bulk.h"
#include "excel/examine.h"

#include "excel/cell_value.h"
#include "excel/workbook_file.h"

#include <cerrno>
#include <chrono>

namespace {
// Tests and benchmarks may wait for another appender's commit.
LockDeadline Patient() { return std::chrono::steady_clock::now() + std::chrono::seconds(10); }
} // namespace

int ExcelAppendMany(const char* path, const std::vector<std::string>& readings, std::time_t when)
{
    std::vector<PendingRow> rows;
    rows.reserve(readings.size());
    // Computed once, so every reading in the batch gets the same cell time, whatever its position.
    const double serial = ExcelLocalDateTime(when);
    for (const std::string& reading : readings)
        rows.push_back({serial, reading});
    WorkbookFile file;
    // Only EEXIST from Create and NotOursAnyMore loop again; every other case returns, and four
    // loops give EAGAIN.
    for (int attempt = 0; attempt < 4; ++attempt) {
        int error = 0;
        switch (file.Open(path, &error, Patient(), true)) {
        case WorkbookKind::Absent:
            error = file.Create(path, rows, Patient());
            if (error == EEXIST)
                continue;
            // A -1 from Create becomes EIO, so callers always get a positive errno or 0.
            return error == -1 ? EIO : error;
        case WorkbookKind::Own:
        case WorkbookKind::EarlierOwn:
            switch (file.LockAndCheck(path, Patient(), &error)) {
            case WorkbookFile::Check::Ready:
                error = file.AppendAndUnlock(rows);
                return error == -1 ? EIO : error;
            case WorkbookFile::Check::Busy:
                return EWOULDBLOCK;
            case WorkbookFile::Check::Error:
                return error;
            case WorkbookFile::Check::NotOursAnyMore:
                continue;
            }
            break;
        case WorkbookKind::Foreign:
            return EEXIST;
        case WorkbookKind::Unreachable:
            return error;
        }
    }
    return EAGAIN;
}

WorkbookKind ExamineWorkbookFile(const char* path)
{
    WorkbookFile file;
    int error;
    // A null path is tried as the empty string; the errno Open reports is dropped.
    return file.Open(path ? path : "", &error, Patient(), true);
}
