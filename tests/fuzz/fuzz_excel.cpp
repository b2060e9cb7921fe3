#include "excel/compound_file.h"
#include "excel/excel.h"
#include "excel/workbook.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool ReadFile(const char* path, biff::Bytes* out)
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

// The layer's own test of "written by us": reading it and writing it again
// gives the very same bytes.
bool OwnFile(const biff::Bytes& file)
{
    biff::Bytes stream, again;
    Workbook book;
    return ReadWorkbookStream(file, &stream) && ReadOwnWorkbook(stream, &book) &&
           WrapInCompoundFile(book.Stream(), &again) && again == file;
}

} // namespace

// Any "data.xls" in the working directory at connect: ExcelOpen and a
// reading's ExcelWrite succeed, and a file the layer did not write stays
// byte for byte as it was (the reading goes to "data-1.xls").
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool inDir = [] {
        // tmpfs: the layer flushes every save to disk.
        return chdir(FuzzTempDir("/dev/shm/kestrune-fuzz-excel-XXXXXX").c_str()) == 0;
    }();
    FUZZ_CHECK(inDir, "cannot enter the scratch folder");
    unlink("data-1.xls");
    const biff::Bytes before(data, data + size);
    {
        std::ofstream out("data.xls", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    FUZZ_CHECK(ExcelOpen("data.xls") == 0, "ExcelOpen failed");
    FUZZ_CHECK(ExcelWrite("+12.34") == 0, "ExcelWrite failed");
    biff::Bytes after;
    FUZZ_CHECK(ReadFile("data.xls", &after), "data.xls cannot be read back");
    FUZZ_CHECK(after == before || (OwnFile(before) && !Exists("data-1.xls")), "a foreign data.xls was changed");
    FUZZ_CHECK(after != before || Exists("data-1.xls"), "the reading went nowhere");
    return 0;
}
