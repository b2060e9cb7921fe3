#include "excel/examine.h"
#include "excel/excel.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool ReadFile(const char* path, std::string* out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

bool Exists(const char* path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

} // namespace

// Any "data.xls" in the working directory at connect: ExcelOpen and a
// reading's ExcelWrite succeed. A file the layer calls foreign (or cannot
// look at) stays byte for byte as it was and the reading goes to
// "data-1.xls"; one it calls its own, of either layout, takes the reading
// and is afterwards a workbook of the current layout.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool inDir = [] {
        // tmpfs: the layer flushes every save to disk.
        char tmpl[] = "/dev/shm/kestrune-fuzz-excel-XXXXXX";
        const char* d = mkdtemp(tmpl);
        return d != nullptr && chdir(d) == 0;
    }();
    if (!inDir)
        std::abort();
    unlink("data-1.xls");
    const std::string before(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out("data.xls", std::ios::binary | std::ios::trunc);
        out.write(before.data(), static_cast<std::streamsize>(before.size()));
    }
    const WorkbookKind kind = ExamineWorkbookFile("data.xls");
    if (ExcelOpen("data.xls") != 0 || ExcelWrite("+12.34") != 0)
        std::abort();
    ExcelOpen(nullptr); // let go of the file before looking at it
    std::string after;
    if (!ReadFile("data.xls", &after))
        std::abort();
    switch (kind) {
    case WorkbookKind::Foreign:
    case WorkbookKind::Unreachable:
        if (after != before)
            std::abort(); // a foreign file was changed
        if (ExamineWorkbookFile("data-1.xls") != WorkbookKind::Own)
            std::abort(); // the reading went nowhere
        break;
    case WorkbookKind::Own:
    case WorkbookKind::EarlierOwn:
        if (ExamineWorkbookFile("data.xls") != WorkbookKind::Own || Exists("data-1.xls"))
            std::abort(); // the reading did not go to a file of ours
        break;
    case WorkbookKind::Absent:
        std::abort(); // it was just written
    }
    return 0;
}
