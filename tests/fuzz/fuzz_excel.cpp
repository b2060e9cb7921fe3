#include "excel/compound_file.h"
#include "excel/excel.h"
#include "excel/workbook.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
        char tmpl[] = "/dev/shm/kestrune-fuzz-excel-XXXXXX";
        const char* d = mkdtemp(tmpl);
        return d != nullptr && chdir(d) == 0;
    }();
    if (!inDir)
        std::abort();
    unlink("data-1.xls");
    const biff::Bytes before(data, data + size);
    {
        std::ofstream out("data.xls", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    if (ExcelOpen("data.xls") != 0 || ExcelWrite("+12.34") != 0)
        std::abort();
    biff::Bytes after;
    if (!ReadFile("data.xls", &after))
        std::abort();
    if (after != before && (!OwnFile(before) || Exists("data-1.xls")))
        std::abort(); // a foreign file was changed
    if (after == before && !Exists("data-1.xls"))
        std::abort(); // the reading went nowhere
    return 0;
}
