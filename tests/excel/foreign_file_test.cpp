// Files this layer did not write are never touched; a folder that cannot be
// written costs the connection's readings, not the program. These run the
// writer as a child process to see its standard error.
#include "tests/excel/support.h"

#include <gtest/gtest.h>

#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int CountLines(const std::string& s)
{
    int n = 0;
    for (char c : s)
        n += c == '\n';
    return n;
}

std::string ForeignXls(const ScratchDir& dir)
{
    std::string csv = dir.File("made.csv");
    WriteFileBytes(csv, "Name,Weight\nsample,12.5\n");
    std::string xls = dir.File("made.xls");
    ProcessResult r = RunProcess({"/usr/bin/ssconvert", "--export-type=Gnumeric_Excel:excel_biff8", csv, xls});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::string bytes = ReadFileBytes(xls);
    unlink(csv.c_str());
    unlink(xls.c_str());
    return bytes;
}

std::string RandomBytes(size_t n)
{
    std::mt19937 random(7);
    std::string bytes;
    for (size_t i = 0; i < n; ++i)
        bytes.push_back(char(random()));
    return bytes;
}

} // namespace

TEST(ForeignFile, IsLeftAsItIsAndReadingsGoToData1)
{
    ScratchDir scratch;
    std::string foreignXls = ForeignXls(scratch);
    ASSERT_GT(foreignXls.size(), 512u);
    std::string own;
    {
        ScratchDir d;
        MakeWorkbookFile(d.File("x.xls"), 1);
        own = ReadFileBytes(d.File("x.xls"));
    }
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"xls of another program", foreignXls},
        {"random bytes", RandomBytes(5000)},
        {"empty file", ""},
        {"our file cut short", own.substr(0, own.size() - 512)},
        {"our file with a byte more", own + "x"},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        WriteFileBytes(dir.File("data.xls"), c.bytes);
        ProcessResult r = RunProcess({WriterPath(), dir.File("data.xls"), "1.5", "abc"});
        EXPECT_EQ(r.exitCode, 0) << c.what;
        EXPECT_EQ(r.out, "0\n0\n0\n") << c.what;
        EXPECT_EQ(CountLines(r.err), 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("data-1.xls"), std::string::npos) << c.what << ": " << r.err;
        EXPECT_EQ(ReadFileBytes(dir.File("data.xls")), c.bytes) << c.what;

        XlsBook book = ReadWithXlrd(dir.File("data-1.xls"));
        ASSERT_TRUE(book.ok) << c.what << ": " << book.error;
        ASSERT_EQ(book.sheets[0].rows, 3) << c.what;
        EXPECT_EQ(book.sheets[0].cells[1][1].value, "1.5");
        EXPECT_EQ(book.sheets[0].cells[2][1].value, "abc");
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"data-1.xls", "data.xls"})) << c.what;
    }
}

TEST(ForeignFile, NextRunAppendsToData1AndSkipsForeignData1)
{
    ScratchDir dir;
    std::string foreign = RandomBytes(3000);
    WriteFileBytes(dir.File("data.xls"), foreign);
    ASSERT_EQ(RunProcess({WriterPath(), dir.File("data.xls"), "1"}).out, "0\n0\n");
    ASSERT_EQ(RunProcess({WriterPath(), dir.File("data.xls"), "2"}).out, "0\n0\n");
    XlsBook book = ReadWithXlrd(dir.File("data-1.xls"));
    ASSERT_TRUE(book.ok) << book.error;
    EXPECT_EQ(book.sheets[0].rows, 3);

    // A foreign data-1.xls as well: on to data-2.xls.
    ScratchDir dir2;
    WriteFileBytes(dir2.File("data.xls"), foreign);
    WriteFileBytes(dir2.File("data-1.xls"), foreign);
    mkdir(dir2.File("data-2.xls").c_str(), 0755);
    ProcessResult r = RunProcess({WriterPath(), dir2.File("data.xls"), "7"});
    EXPECT_EQ(r.out, "0\n0\n");
    EXPECT_NE(r.err.find("data-3.xls"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileBytes(dir2.File("data-1.xls")), foreign);
    EXPECT_TRUE(ReadWithXlrd(dir2.File("data-3.xls")).ok);
}

TEST(ForeignFile, SymbolicLinkIsNotFollowedNorReplaced)
{
    ScratchDir dir;
    MakeWorkbookFile(dir.File("real.xls"), 2);
    std::string before = ReadFileBytes(dir.File("real.xls"));
    ASSERT_EQ(symlink("real.xls", dir.File("data.xls").c_str()), 0);
    ProcessResult r = RunProcess({WriterPath(), dir.File("data.xls"), "9"});
    EXPECT_EQ(r.out, "0\n0\n");
    EXPECT_EQ(ReadFileBytes(dir.File("real.xls")), before);
    char target[64] = {};
    EXPECT_GT(readlink(dir.File("data.xls").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "real.xls");
    EXPECT_TRUE(ReadWithXlrd(dir.File("data-1.xls")).ok);
}

TEST(UnwritableFolder, OneLineOnStandardErrorNothingSavedProgramGoesOn)
{
    ScratchDir dir;
    WriteFileBytes(dir.File("plain"), "not a folder");
    // CI runs as root, which ignores folder permissions: use places nobody
    // can write to.
    for (const std::string& path : {std::string("/proc/data.xls"), dir.File("plain/data.xls"),
                                    dir.File("missing/data.xls")}) {
        ProcessResult r = RunProcess({WriterPath(), path, "1", "2"});
        EXPECT_EQ(r.exitCode, 0) << path;
        EXPECT_EQ(r.out, "-1\n-1\n-1\n") << path;
        EXPECT_EQ(CountLines(r.err), 1) << path << ": " << r.err;
        EXPECT_NE(r.err.find("not saved"), std::string::npos) << r.err;
        EXPECT_FALSE(FileExists(path));
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"plain"});
}

TEST(WriteBeforeOpen, DoesNothing)
{
    ScratchDir dir;
    ProcessResult r = RunProcess({WriterPath(), "--write-first", dir.File("data.xls"), "5"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "-1\n0\n0\n");
    XlsBook book = ReadWithXlrd(dir.File("data.xls"));
    ASSERT_TRUE(book.ok) << book.error;
    ASSERT_EQ(book.sheets[0].rows, 2);
    EXPECT_EQ(book.sheets[0].cells[1][1].value, "5.0");
}
