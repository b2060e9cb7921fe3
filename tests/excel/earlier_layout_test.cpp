// Workbooks written by the layer in its earlier layout (tests/excel/data) are
// ours: a connection continues them in the same file, keeping every row.
#include "excel/examine.h"
#include "tests/excel/support.h"

#include <gtest/gtest.h>

namespace {

// The sample file as data.xls in dir (unpacked when stored compressed).
std::string CopySample(const ScratchDir& dir, const std::string& name)
{
    const std::string path = dir.File("data.xls");
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".gz") == 0) {
        ProcessResult r = RunProcess({"/bin/gzip", "-dc", DataPath(name)});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        WriteFileBytes(path, r.out);
    } else {
        WriteFileBytes(path, ReadFileBytes(DataPath(name)));
    }
    return path;
}

// Reading k of earlier-two-sheets (see data/README.md).
std::string SampleReading(int k)
{
    if (k % 1000 == 0)
        return "\xE5\x85\x8B " + std::to_string(k);
    if (k % 100 == 0)
        return "t" + std::to_string(k);
    return std::to_string(k) + "." + std::to_string(k % 10);
}

void ExpectSameCell(const XlsCell& was, const XlsCell& now, const std::string& where)
{
    EXPECT_EQ(now.type, was.type) << where;
    if (was.type == "number")
        EXPECT_EQ(std::stod(now.value), std::stod(was.value)) << where; // -0.0 may become 0.0
    else {
        EXPECT_EQ(now.value, was.value) << where;
    }
    if (was.type == "date") {
        EXPECT_EQ(now.format, was.format) << where;
    }
}

} // namespace

// Each sample: recognised as the earlier layout, continued in place by the
// next connection (no data-1.xls, nothing on standard error), every old row
// kept with its type and value, the new readings below, the result a
// workbook of the current layout that every reader opens cleanly; a second
// connection appends as usual.
TEST(EarlierLayout, IsContinuedInTheSameFile)
{
    struct Sample {
        const char* name;
        size_t sheets;
    };
    for (const Sample& s : {Sample{"earlier-header-only.xls", 1}, Sample{"earlier-numbers-text.xls", 1},
                            Sample{"earlier-two-sheets.xls.gz", 2}}) {
        SCOPED_TRACE(s.name);
        ScratchDir dir;
        const std::string path = CopySample(dir, s.name);
        EXPECT_EQ(ExamineWorkbookFile(path.c_str()), WorkbookKind::EarlierOwn);
        XlsBook before = ReadWithXlrd(path);
        ASSERT_TRUE(before.ok) << before.error;
        ASSERT_EQ(before.sheets.size(), s.sheets);

        ProcessResult r = RunProcess({WriterPath(), path, "+7.25", "\xE6\x96\xB0"}, 120000);
        EXPECT_EQ(r.out, "0\n0\n0\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data.xls"});
        EXPECT_EQ(ExamineWorkbookFile(path.c_str()), WorkbookKind::Own);

        XlsBook after;
        EXPECT_EQ(CheckWithReaders(path, &after), "");
        ASSERT_TRUE(after.ok) << after.error;
        ASSERT_EQ(after.sheets.size(), s.sheets);
        for (size_t sh = 0; sh < s.sheets; ++sh) {
            const XlsSheet& was = before.sheets[sh];
            const XlsSheet& now = after.sheets[sh];
            EXPECT_EQ(now.name, was.name);
            ASSERT_EQ(now.rows, was.rows + (sh + 1 == s.sheets ? 2 : 0)) << now.name;
            for (int row = 0; row < was.rows; ++row)
                for (int col = 0; col < was.cols; ++col)
                    ExpectSameCell(was.cells[size_t(row)][size_t(col)], now.cells[size_t(row)][size_t(col)],
                                   now.name + " row " + std::to_string(row) + " col " + std::to_string(col));
        }
        const XlsSheet& last = after.sheets.back();
        EXPECT_EQ(last.cells[size_t(last.rows - 2)][1].value, "7.25");
        EXPECT_EQ(last.cells[size_t(last.rows - 2)][1].type, "number");
        EXPECT_EQ(last.cells[size_t(last.rows - 1)][1].value, "\xE6\x96\xB0");
        EXPECT_EQ(last.cells[size_t(last.rows - 1)][0].type, "date");

        r = RunProcess({WriterPath(), path, "8"}, 120000);
        EXPECT_EQ(r.out, "0\n0\n");
        EXPECT_EQ(r.err, "");
        XlsBook again = ReadWithXlrd(path);
        ASSERT_TRUE(again.ok) << again.error;
        EXPECT_EQ(again.sheets.back().rows, last.rows + 1);
        EXPECT_EQ(ReadingColumn(again).back(), "8.0");
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data.xls"});
    }
}

// The samples hold what data/README.md says they hold, as the earlier
// layout wrote it: the test above compares against them.
TEST(EarlierLayout, SamplesHoldWhatTheyShould)
{
    ScratchDir dir;
    XlsBook header = ReadWithXlrd(CopySample(dir, "earlier-header-only.xls"));
    ASSERT_TRUE(header.ok) << header.error;
    ASSERT_EQ(header.sheets.size(), 1u);
    EXPECT_EQ(header.sheets[0].rows, 1);

    XlsBook mixed = ReadWithXlrd(CopySample(dir, "earlier-numbers-text.xls"));
    ASSERT_TRUE(mixed.ok) << mixed.error;
    EXPECT_EQ(ReadingColumn(mixed),
              (std::vector<std::string>{"12.3", "-0.005", "12.0", "5.0", "-0.0", "0.0", "abc", "\xE5\x85\x8B 12",
                                        "12 \xC2\xB5g", "1234567.0", "+1.0-2.0", ".", "-"}));

    XlsBook two = ReadWithXlrd(CopySample(dir, "earlier-two-sheets.xls.gz"));
    ASSERT_TRUE(two.ok) << two.error;
    ASSERT_EQ(two.sheets.size(), 2u);
    EXPECT_EQ(two.sheets[0].name, "Readings");
    EXPECT_EQ(two.sheets[0].rows, 65536);
    EXPECT_EQ(two.sheets[1].name, "Readings 2");
    std::vector<std::string> column = ReadingColumn(two);
    ASSERT_EQ(column.size(), 70000u);
    for (int k = 1; k <= 70000; ++k) {
        std::string want = SampleReading(k);
        if (want[0] >= '0' && want[0] <= '9') {
            ASSERT_DOUBLE_EQ(std::stod(column[size_t(k - 1)]), std::stod(want)) << k;
        } else {
            ASSERT_EQ(column[size_t(k - 1)], want) << k;
        }
    }
}
