#include "excel/examine.h"
#include "excel/excel.h"
#include "tests/excel/cfb_check.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstdint>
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
// and is afterwards a workbook of the current layout in a strictly valid
// compound document (whatever it held before, the commit mends it).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // tmpfs: the layer flushes every save to disk.
    static const bool inDir = chdir(FuzzTempDir("/dev/shm/kestrune-fuzz-excel-XXXXXX").c_str()) == 0;
    FUZZ_CHECK(inDir, "cannot enter the scratch folder");
    unlink("data-1.xls");
    const std::string before(reinterpret_cast<const char*>(data), size);
    {
        std::ofstream out("data.xls", std::ios::binary | std::ios::trunc);
        out.write(before.data(), static_cast<std::streamsize>(before.size()));
    }
    const WorkbookKind kind = ExamineWorkbookFile("data.xls");
    FUZZ_CHECK(ExcelOpen("data.xls") == 0, "ExcelOpen failed");
    FUZZ_CHECK(ExcelWrite("+12.34") == 0, "ExcelWrite failed");
    ExcelOpen(nullptr);
    std::string after;
    FUZZ_CHECK(ReadFile("data.xls", &after), "data.xls cannot be read back");
    switch (kind) {
    case WorkbookKind::Foreign:
    case WorkbookKind::Unreachable:
        FUZZ_CHECK(after == before, "a foreign data.xls was changed");
        FUZZ_CHECK(ExamineWorkbookFile("data-1.xls") == WorkbookKind::Own, "the reading went nowhere");
        break;
    case WorkbookKind::Own:
    case WorkbookKind::EarlierOwn:
        FUZZ_CHECK(ExamineWorkbookFile("data.xls") == WorkbookKind::Own && !Exists("data-1.xls"),
                   "the reading did not go to a workbook of ours");
        FUZZ_CHECK(CheckCfbBytes(after).empty(), "a file of ours is not a strictly valid compound document");
        break;
    case WorkbookKind::Absent:
        FUZZ_CHECK(false, "data.xls was just written, yet it is absent");
    }
    return 0;
}
