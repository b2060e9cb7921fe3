// The workbook in-process: what the readers find in the file, appending,
// new sheets, and which files count as written by this layer.
#include "excel/compound_file.h"
#include "excel/excel.h"
#include "excel/workbook.h"
#include "tests/excel/support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>

namespace {

std::string LocalNow()
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// The Reading column of a sheet, from row 1 on.
std::vector<std::string> Readings(const XlsSheet& sheet)
{
    std::vector<std::string> values;
    for (int r = 1; r < sheet.rows; ++r)
        values.push_back(sheet.cells[size_t(r)][1].value);
    return values;
}

void ExpectHeader(const XlsSheet& sheet)
{
    ASSERT_GE(sheet.rows, 1);
    ASSERT_EQ(sheet.cols, 2);
    EXPECT_EQ(sheet.cells[0][0].type, "text");
    EXPECT_EQ(sheet.cells[0][0].value, "Time");
    EXPECT_EQ(sheet.cells[0][1].type, "text");
    EXPECT_EQ(sheet.cells[0][1].value, "Reading");
}

} // namespace

TEST(Workbook, CellsHaveTheRightTypesValuesAndTimesInXlrdAndGnumeric)
{
    ScratchDir dir;
    std::string path = dir.File("data.xls");
    struct Case {
        const char* reading;
        const char* type;
        const char* xlrdValue;
        const char* csvValue;
    };
    const Case cases[] = {
        {"+12.34", "number", "12.34", "12.34"},   {"-0.5", "number", "-0.5", "\u22120.5"},
        {"12.", "number", "12.0", "12"},          {".5", "number", "0.5", "0.5"},
        {"+1.0-2.0", "text", "+1.0-2.0", "+1.0-2.0"}, {"-", "text", "-", "-"},
        {".", "text", ".", "."},                  {"12 \xC2\xB5g", "text", "12 \xC2\xB5g", "\"12 \xC2\xB5g\""},
        {"-", "text", "-", "-"}, // a repeated text shares its string
    };
    std::string before = LocalNow();
    ASSERT_EQ(ExcelOpen(path.c_str()), 0);
    for (const Case& c : cases)
        ASSERT_EQ(ExcelWrite(c.reading), 0) << c.reading;
    std::string after = LocalNow();

    XlsBook book = ReadWithXlrd(path);
    ASSERT_TRUE(book.ok) << book.error;
    ASSERT_EQ(book.sheets.size(), 1u);
    const XlsSheet& sheet = book.sheets[0];
    EXPECT_EQ(sheet.name, "Readings");
    ExpectHeader(sheet);
    ASSERT_EQ(sheet.rows, 1 + int(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const XlsCell& time = sheet.cells[i + 1][0];
        const XlsCell& reading = sheet.cells[i + 1][1];
        EXPECT_EQ(time.type, "date") << i;
        EXPECT_EQ(time.format, "yyyy-mm-dd hh:mm:ss") << i;
        EXPECT_LE(before, time.value) << i;
        EXPECT_LE(time.value, after) << i;
        EXPECT_EQ(reading.type, cases[i].type) << cases[i].reading;
        EXPECT_EQ(reading.value, cases[i].xlrdValue) << cases[i].reading;
    }

    std::vector<std::string> csv = ConvertWithSsconvert(path);
    ASSERT_EQ(csv.size(), 1 + std::size(cases)) << csv[0];
    EXPECT_EQ(csv[0], "Time,Reading");
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string time = sheet.cells[i + 1][0].value;
        EXPECT_EQ(csv[i + 1], "\"" + time + "\"," + cases[i].csvValue);
    }
}

TEST(Workbook, NullOrEmptyReadingAddsNothing)
{
    ScratchDir dir;
    std::string path = dir.File("data.xls");
    ASSERT_EQ(ExcelOpen(path.c_str()), 0);
    EXPECT_EQ(ExcelWrite(nullptr), -1);
    EXPECT_EQ(ExcelWrite(""), -1);
    EXPECT_EQ(ExcelWrite("1"), 0);
    XlsBook book = ReadWithXlrd(path);
    ASSERT_TRUE(book.ok) << book.error;
    EXPECT_EQ(Readings(book.sheets[0]), std::vector<std::string>{"1.0"});
}

TEST(Workbook, FailedOpenLeavesNothingToWriteTo)
{
    ScratchDir dir;
    ASSERT_EQ(ExcelOpen(dir.File("data.xls").c_str()), 0);
    EXPECT_EQ(ExcelOpen(nullptr), -1);
    EXPECT_EQ(ExcelWrite("1"), -1);
    EXPECT_EQ(ExcelOpen(""), -1);
    EXPECT_EQ(ExcelWrite("2"), -1);
    XlsBook book = ReadWithXlrd(dir.File("data.xls"));
    ASSERT_TRUE(book.ok) << book.error;
    EXPECT_EQ(book.sheets[0].rows, 1);
}

TEST(Workbook, SecondOpenAppendsBelowTheRows)
{
    ScratchDir dir;
    std::string path = dir.File("data.xls");
    ASSERT_EQ(ExcelOpen(path.c_str()), 0);
    ASSERT_EQ(ExcelWrite("1"), 0);
    ASSERT_EQ(ExcelWrite("two"), 0);
    ASSERT_EQ(ExcelOpen(path.c_str()), 0);
    ASSERT_EQ(ExcelWrite("3"), 0);
    ASSERT_EQ(ExcelWrite("two"), 0);

    XlsBook book = ReadWithXlrd(path);
    ASSERT_TRUE(book.ok) << book.error;
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(Readings(book.sheets[0]), (std::vector<std::string>{"1.0", "two", "3.0", "two"}));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data.xls"});
}

TEST(Workbook, FullSheetContinuesOnReadings2)
{
    ScratchDir dir;
    std::string path = dir.File("data.xls");
    MakeWorkbookFile(path, 65534);
    ASSERT_EQ(ExcelOpen(path.c_str()), 0);
    ASSERT_EQ(ExcelWrite("65535"), 0); // the sheet's last row, 65,536
    ASSERT_EQ(ExcelWrite("next"), 0);
    ASSERT_EQ(ExcelOpen(path.c_str()), 0);
    ASSERT_EQ(ExcelWrite("-1"), 0);

    XlsBook book = ReadWithXlrd(path);
    ASSERT_TRUE(book.ok) << book.error;
    ASSERT_EQ(book.sheets.size(), 2u);
    EXPECT_EQ(book.sheets[0].name, "Readings");
    EXPECT_EQ(book.sheets[0].rows, 65536);
    EXPECT_EQ(book.sheets[0].cells[65535][1].value, "65535.0");
    EXPECT_EQ(book.sheets[1].name, "Readings 2");
    ExpectHeader(book.sheets[1]);
    EXPECT_EQ(Readings(book.sheets[1]), (std::vector<std::string>{"next", "-1.0"}));
    EXPECT_EQ(book.sheets[1].cells[1][0].type, "date");
}

TEST(Workbook, ManyTextsSpanContinueRecordsAndReadBack)
{
    ScratchDir dir;
    std::string path = dir.File("data.xls");
    // 3,000 different texts: the string table needs several records. One
    // save at the end instead of 3,000.
    Workbook book;
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i) {
        texts.push_back("t" + std::to_string(i) + (i % 7 == 0 ? "\xE2\x82\xAC" : ""));
        book.AddReading(45000.25, texts.back().c_str());
    }
    biff::Bytes stream = book.Stream();
    Workbook back;
    ASSERT_TRUE(ReadOwnWorkbook(stream, &back));
    EXPECT_EQ(back.Stream(), stream);

    biff::Bytes file;
    ASSERT_TRUE(WrapInCompoundFile(stream, &file));
    WriteFileBytes(path, std::string(file.begin(), file.end()));
    ASSERT_EQ(ExcelOpen(path.c_str()), 0);
    ASSERT_EQ(ExcelWrite("t5"), 0);
    ASSERT_EQ(ExcelWrite("new"), 0);
    texts.push_back("t5");
    texts.push_back("new");

    XlsBook read = ReadWithXlrd(path);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(Readings(read.sheets[0]), texts);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data.xls"});
}

TEST(Workbook, OnlyAnExactStreamOfThisLayerIsRecognised)
{
    Workbook book;
    book.AddReading(45000, "1.5");
    book.AddReading(45000, "text");
    biff::Bytes good = book.Stream();
    Workbook back;
    ASSERT_TRUE(ReadOwnWorkbook(good, &back));

    struct Damage {
        const char* what;
        biff::Bytes stream;
    };
    std::vector<Damage> damaged;
    damaged.push_back({"empty", {}});
    damaged.push_back({"cut short", biff::Bytes(good.begin(), good.begin() + good.size() / 2)});
    biff::Bytes longer = good;
    longer.push_back(0);
    damaged.push_back({"one byte more", longer});
    for (size_t at : {size_t(2), size_t(200), biff::GlobalsHead().size() + 4, good.size() - 30}) {
        biff::Bytes changed = good;
        changed[at] ^= 0x40;
        damaged.push_back({"changed byte", changed});
    }
    for (const Damage& d : damaged) {
        Workbook out;
        EXPECT_FALSE(ReadOwnWorkbook(d.stream, &out)) << d.what;
    }
}

// ExcelWrite on one thread while ExcelOpen on another switches files: no
// reading that was reported saved is lost, both files stay whole.
TEST(Workbook, OpenAndWriteFromTwoThreads)
{
    ScratchDir dir;
    std::string a = dir.File("a.xls"), b = dir.File("b.xls");
    ASSERT_EQ(ExcelOpen(a.c_str()), 0);
    std::atomic<bool> stop{false};
    int saved = 0;
    std::thread writer([&] {
        for (int i = 0; !stop || i < 50; ++i)
            saved += ExcelWrite(std::to_string(i).c_str()) == 0;
    });
    for (int i = 0; i < 20; ++i)
        ExcelOpen((i % 2 ? a : b).c_str());
    stop = true;
    writer.join();

    size_t rows = 0;
    for (const std::string& path : {a, b}) {
        XlsBook book = ReadWithXlrd(path);
        ASSERT_TRUE(book.ok) << book.error;
        rows += Readings(book.sheets[0]).size();
    }
    EXPECT_EQ(rows, size_t(saved));
}
