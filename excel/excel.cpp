#include "excel/excel.h"

#include "excel/atomic_save.h"
#include "excel/cell_value.h"
#include "excel/compound_file.h"
#include "excel/target_file.h"
#include "excel/workbook.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

namespace {

// The workbook of the current connection.
struct OpenWorkbook {
    std::string path;
    Workbook book;
    biff::Bytes file;           // reused buffer for the compound document
    bool failureReported = false; // the last save failed: rows are only in book
};

// ExcelOpen comes on the GUI thread, ExcelWrite on a receive thread, and the
// next connect's ExcelOpen may meet the old loop's last ExcelWrite.
std::mutex g_mutex;
std::unique_ptr<OpenWorkbook> g_open;

int Save(OpenWorkbook& open)
{
    if (!WrapInCompoundFile(open.book.Stream(), &open.file))
        return ENOMEM;
    return SaveAtomically(open.path, open.file);
}

} // namespace

int ExcelOpen(const char* fileName)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Readings that the last connection could not save (a full disk) were
    // promised to the next save: that is this one, before they are dropped.
    if (g_open && g_open->failureReported) {
        const int error = Save(*g_open);
        if (error != 0)
            std::fprintf(stderr, "kestrune: cannot write %s (%s); the readings kept since the last save are lost\n",
                         g_open->path.c_str(), std::strerror(error));
    }
    g_open.reset();
    if (!fileName || !*fileName)
        return -1;

    auto open = std::make_unique<OpenWorkbook>();
    Target target = ChooseTarget(fileName, &open->book);
    if (!target.path.empty() && target.path != fileName)
        std::fprintf(stderr,
                     "kestrune: %s was not written by this program or cannot be read; it is left as it "
                     "is and readings go to %s\n",
                     fileName, target.path.c_str());
    // Saving at once, also an unchanged file of ours, finds an unwritable
    // folder now rather than at the first reading.
    int error = target.error;
    if (!target.path.empty()) {
        open->path = target.path;
        error = target.fresh ? Save(*open) : SaveAtomically(open->path, target.file);
    }
    if (error != 0) {
        std::fprintf(stderr, "kestrune: cannot write %s (%s); readings of this connection are not saved\n",
                     target.path.empty() ? fileName : target.path.c_str(), std::strerror(error));
        return -1;
    }
    g_open = std::move(open);
    return 0;
}

int ExcelWrite(const char* reading)
{
    if (!reading || !*reading)
        return -1;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_open)
        return -1;
    OpenWorkbook& open = *g_open;
    open.book.AddReading(ExcelLocalDateTime(std::time(nullptr)), reading);
    // A failed save keeps the row in memory; the next save writes it too.
    int error = Save(open);
    if (error != 0) {
        if (!open.failureReported)
            std::fprintf(stderr, "kestrune: cannot write %s (%s); readings are kept and saved with the next one\n",
                         open.path.c_str(), std::strerror(error));
        open.failureReported = true;
        return -1;
    }
    open.failureReported = false;
    return 0;
}
