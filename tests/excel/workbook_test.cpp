// The workbook in-process: what the readers find in the file, the digits a
// reading came with, appending, new sheets, many texts, and ExcelOpen and
// ExcelWrite on two threads.
#include "excel/bulk.h"
#include "excel/examine.h"
#include "excel/excel.h"
#include "tests/excel/support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>

namespace {

// Gives the local time in the same zero-padded "YYYY-MM-DD HH:MM:SS" form xlrd uses for date
// cells. Because every field has a fixed width, comparing two such strings orders them by time,
// which the time checks below rely on. localtime_r is used instead of localtime so that no shared
// buffer is involved.
std::string LocalNow()
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// Row 0 of every sheet must be the two text cells Time and Reading. An ASSERT failing here leaves
// only this helper, so the caller's own checks still run.
void ExpectHeader(const XlsSheet& sheet)
{
    ASSERT_GE(sheet.rows, 1);
    ASSERT_EQ(sheet.cols, 2);
    EXPECT_EQ(sheet.cells[0][0].type, "text");
    EXPECT_EQ(sheet.cells[0][0].value, "Time");
    EXPECT_EQ(sheet.cells[0][1].type, "text");
    EXPECT_EQ(sheet.cells[0][1].value, "Reading");
}

// Gnumeric shows a minus sign (U+2212) in some formats.
std::string AsciiMinus(std::string s)
{
    // Each pass replaces one three-byte UTF-8 minus sign with a one-byte ASCII '-'. The loop stops
    // when find returns npos, so a shown "\xE2\x88\x92" followed by 0.5 becomes "-0.5".
    for (size_t at; (at = s.find("\xE2\x88\x92")) != std::string::npos;)
        s.replace(at, 3, "-");
    return s;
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
    // "12." becomes the number 12.0 in xlrd but shows as "12", and ".5" is still a number.
    // "+1.0-2.0", "-" and "." must stay text. The micro-sign text is expected quoted in
    // ssconvert's line. The final "-" writes a text a second time.
    const Case cases[] = {
        {"+12.34", "number", "12.34", "12.34"},   {"-0.5", "number", "-0.5", "-0.5"},
        {"12.", "number", "12.0", "12"},          {".5", "number", "0.5", "0.5"},
        {"+1.0-2.0", "text", "+1.0-2.0", "+1.0-2.0"}, {"-", "text", "-", "-"},
        {".", "text", ".", "."},                  {"12 \xC2\xB5g", "text", "12 \xC2\xB5g", "\"12 \xC2\xB5g\""},
        {"-", "text", "-", "-"}, // a repeated text
    };
    // The stamps taken before and after the writes bracket every Time cell. Equal strings pass, so
    // writes within the same second are fine.
    std::string before = LocalNow();
    ASSERT_EQ(ExcelOpen(path.c_str()), 0);
    for (const Case& c : cases)
        ASSERT_EQ(ExcelWrite(c.reading), 0) << c.reading;
    std::string after = LocalNow();

    XlsBook book = ReadWithXlrd(path);
    ASSERT_TRUE(book.ok) << book.error;
    EXPECT_EQ(book.warnings, "");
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
        // This is a string comparison, which works only because LocalNow and xlrd share one
        // fixed-width format.
        EXPECT_LE(before, time.value) << i;
        EXPECT_LE(time.value, after) << i;
        EXPECT_EQ(reading.type, cases[i].type) << cases[i].reading;
        EXPECT_EQ(reading.value, cases[i].xlrdValue) << cases[i].reading;
    }

    CsvBook csv = ConvertWithSsconvert(path);
    ASSERT_TRUE(csv.ok) << csv.complaints;
    EXPECT_EQ(csv.complaints, "");
    ASSERT_EQ(csv.sheets.size(), 1u);
    const std::vector<std::string>& lines = csv.sheets[0].lines;
    ASSERT_EQ(lines.size(), 1 + std::size(cases));
    EXPECT_EQ(lines[0], "Time,Reading");
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The expected time comes from xlrd's view of the same row, so the line must read as the
        // quoted time, a comma, then the shown value; for "12." that value is 12.
        std::string time = sheet.cells[i + 1][0].value;
        // The whole line goes through AsciiMinus, so "-0.5" matches whether Gnumeric printed
        // U+2212 or '-'.
        EXPECT_EQ(AsciiMinus(lines[i + 1]), "\"" + time + "\"," + cases[i].csvValue);
    }
}

// A numeric reading is a number cell that shows the decimals it came with;
// anything else is a text cell, also in Chinese. xlrd gives the value,
// ssconvert (format=preserve) and LibreOffice (cells as shown) the text a
// user sees.
TEST(Workbook, NumbersShowTheirDecimalsAndTextsStayText)
{
    ScratchDir dir;
    std::string path = dir.File("data.xls");
    struct Case {
        const char* reading;
        const char* type;
        const char* xlrdValue;
        const char* shown;
    };
    // xlrd gives Python's float repr, so "12.30" reads 12.3 while the readers still show 12.30.
    // "-0" reads 0.0 and shows 0. An exponent ("1e5") or a comma ("12,5") keeps a reading as text.
    // The repeated "12.30" reuses an existing format.
    const Case cases[] = {
        {"12.30", "number", "12.3", "12.30"},
        {"-0.005", "number", "-0.005", "-0.005"},
        {"12", "number", "12.0", "12"},
        {"+5.0", "number", "5.0", "5.0"},
        {"-0", "number", "0.0", "0"},
        {"+0.00", "number", "0.0", "0.00"},
        {"0.10000", "number", "0.1", "0.10000"},
        {"-12.5", "number", "-12.5", "-12.5"},
        {"1000.25", "number", "1000.25", "1000.25"},
        {"+1234.5678", "number", "1234.5678", "1234.5678"},
        {"12.30", "number", "12.3", "12.30"}, // the same format again
        {"abc", "text", "abc", "abc"},
        {"\xE5\x85\x8B 12.5", "text", "\xE5\x85\x8B 12.5", "\xE5\x85\x8B 12.5"},
        {"\xE9\x87\x8D\xE9\x87\x8F", "text", "\xE9\x87\x8D\xE9\x87\x8F", "\xE9\x87\x8D\xE9\x87\x8F"},
        {"12 \xC2\xB5g", "text", "12 \xC2\xB5g", "12 \xC2\xB5g"},
        {"1e5", "text", "1e5", "1e5"},
        {"12,5", "text", "12,5", "12,5"},
        {"+1.0-2.0", "text", "+1.0-2.0", "+1.0-2.0"},
    };
    ASSERT_EQ(ExcelOpen(path.c_str()), 0);
    for (const Case& c : cases)
        ASSERT_EQ(ExcelWrite(c.reading), 0) << c.reading;

    XlsBook book;
    // An empty string means all three readers agree with no warnings. The xlrd view is filled in
    // either way for the checks below.
    EXPECT_EQ(CheckWithReaders(path, &book), "");
    ASSERT_TRUE(book.ok) << book.error;
    ASSERT_EQ(book.sheets.size(), 1u);
    ASSERT_EQ(book.sheets[0].rows, 1 + int(std::size(cases)));
    for (size_t i = 0; i < std::size(cases); ++i) {
        const XlsCell& cell = book.sheets[0].cells[i + 1][1];
        EXPECT_EQ(cell.type, cases[i].type) << cases[i].reading;
        EXPECT_EQ(cell.value, cases[i].xlrdValue) << cases[i].reading;
        EXPECT_EQ(book.sheets[0].cells[i + 1][0].type, "date") << cases[i].reading;
    }
    CsvBook gnumeric = ConvertWithSsconvert(path);
    CsvBook libre = ConvertWithLibreOffice(path);
    // The same expectations hold for both conversions, and SCOPED_TRACE names the converter in any
    // failure.
    for (const CsvBook* csv : {&gnumeric, &libre}) {
        SCOPED_TRACE(csv == &gnumeric ? "ssconvert" : "LibreOffice");
        ASSERT_EQ(csv->sheets.size(), 1u);
        const std::vector<std::vector<CsvField>>& rows = csv->sheets[0].rows;
        ASSERT_EQ(rows.size(), 1 + std::size(cases));
        for (size_t i = 0; i < std::size(cases); ++i) {
            // Each data row must split into exactly two fields; a stray separator would change the
            // count.
            ASSERT_EQ(rows[i + 1].size(), 2u) << cases[i].reading;
            EXPECT_EQ(AsciiMinus(rows[i + 1][1].text), cases[i].shown) << cases[i].reading;
        }
    }
}

// The smallest file there is: the header and one reading.
TEST(Workbook, OneReadingOpensInEveryReader)
{
    ScratchDir dir;
    std::string path = dir.File("data.xls");
    ASSERT_EQ(ExcelOpen(path.c_str()), 0);
    ASSERT_EQ(ExcelWrite("+0.50"), 0);
    XlsBook book;
    EXPECT_EQ(CheckWithReaders(path, &book), "");
    ASSERT_TRUE(book.ok) << book.error;
    ASSERT_EQ(book.sheets.size(), 1u);
    EXPECT_EQ(book.sheets[0].name, "Readings");
    ExpectHeader(book.sheets[0]);
    ASSERT_EQ(book.sheets[0].rows, 2);
    EXPECT_EQ(book.sheets[0].cells[1][0].type, "date");
    EXPECT_EQ(book.sheets[0].cells[1][1].value, "0.5");
}

// Null and empty readings return -1 and do not create the file. The file first appears with the
// reading "1", which xlrd reads back as 1.0.
TEST(Workbook, NullOrEmptyReadingAddsNothing)
{
    ScratchDir dir;
    std::string path = dir.File("data.xls");
    ASSERT_EQ(ExcelOpen(path.c_str()), 0);
    EXPECT_EQ(ExcelWrite(nullptr), -1);
    EXPECT_EQ(ExcelWrite(""), -1);
    EXPECT_FALSE(FileExists(path)) << "a file without a reading";
    EXPECT_EQ(ExcelWrite("1"), 0);
    XlsBook book = ReadWithXlrd(path);
    ASSERT_TRUE(book.ok) << book.error;
    EXPECT_EQ(ReadingColumn(book), std::vector<std::string>{"1.0"});
}

// After a good open, a failed open (null or empty path) makes the next ExcelWrite fail too, rather
// than going on writing to the earlier path.
TEST(Workbook, FailedOpenLeavesNothingToWriteTo)
{
    ScratchDir dir;
    ASSERT_EQ(ExcelOpen(dir.File("data.xls").c_str()), 0);
    EXPECT_EQ(ExcelOpen(nullptr), -1);
    EXPECT_EQ(ExcelWrite("1"), -1);
    EXPECT_EQ(ExcelOpen(""), -1);
    EXPECT_EQ(ExcelWrite("2"), -1);
    // No reading was saved: no file either.
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{});
}

// Opening the same path again appends below the existing rows. The repeated text "two" reads back
// both times, and only data.xls is left in the folder.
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
    EXPECT_EQ(ReadingColumn(book), (std::vector<std::string>{"1.0", "two", "3.0", "two"}));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data.xls"});
}

// 65,535 readings fill "Readings" (65,536 rows with the header); the next
// starts "Readings 2". All readers see both sheets alike.
TEST(Workbook, FullSheetContinuesOnReadings2)
{
    // MakeWorkbookFile writes 65,534 readings, giving 65,535 rows with the header. The file has to
    // count as Own before ExcelOpen is trusted to append to it.
    ScratchDir dir;
    std::string path = dir.File("data.xls");
    MakeWorkbookFile(path, 65534);
    ASSERT_EQ(ExamineWorkbookFile(path.c_str()), WorkbookKind::Own);
    ASSERT_EQ(ExcelOpen(path.c_str()), 0);
    // This reading lands on row index 65535, the 65,536th and last row an xls sheet can hold, so
    // "next" has to start the new sheet.
    ASSERT_EQ(ExcelWrite("65535"), 0); // the sheet's last row, 65,536
    ASSERT_EQ(ExcelWrite("next"), 0);
    ASSERT_EQ(ExcelOpen(path.c_str()), 0);
    ASSERT_EQ(ExcelWrite("-1.50"), 0);

    XlsBook book;
    EXPECT_EQ(CheckWithReaders(path, &book), "");
    ASSERT_TRUE(book.ok) << book.error;
    ASSERT_EQ(book.sheets.size(), 2u);
    EXPECT_EQ(book.sheets[0].name, "Readings");
    EXPECT_EQ(book.sheets[0].rows, 65536);
    EXPECT_EQ(book.sheets[0].cells[1][1].value, "1.0");
    // Row i holds reading i, so row 65534 is the last reading from MakeWorkbookFile.
    EXPECT_EQ(book.sheets[0].cells[65534][1].value, "65534.0");
    EXPECT_EQ(book.sheets[0].cells[65535][1].value, "65535.0");
    EXPECT_EQ(book.sheets[0].cells[65535][0].type, "date");
    EXPECT_EQ(book.sheets[1].name, "Readings 2");
    ExpectHeader(book.sheets[1]);
    // The reopen after "next" appends "-1.50" below it on "Readings 2", where xlrd reads -1.5.
    EXPECT_EQ(ReadingColumn(book.sheets[1]), (std::vector<std::string>{"next", "-1.5"}));
    EXPECT_EQ(book.sheets[1].cells[1][0].type, "date");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data.xls"});
}

// Thousands of different texts (a string table far larger than one record
// can hold), then more readings, one of them a text seen before.
TEST(Workbook, ManyTextsReadBackInOrder)
{
    // 3000 distinct texts "t0" to "t2999" are built, and every seventh (i % 7 == 0) gets a
    // multi-byte suffix, so the string table mixes one- and multi-byte texts.
    ScratchDir dir;
    std::string path = dir.File("data.xls");
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i)
        texts.push_back("t" + std::to_string(i) + (i % 7 == 0 ? "\xE2\x82\xAC" : ""));
    ASSERT_EQ(ExcelAppendMany(path.c_str(), texts, 1767225600), 0);
    ASSERT_EQ(ExcelOpen(path.c_str()), 0);
    // "t5" repeats both a text from the bulk write and, at the end, one from this loop. The
    // expected column is simply every text in the order it was written.
    for (const char* more : {"t5", "new", "\xE5\x85\x8B", "t5"}) {
        ASSERT_EQ(ExcelWrite(more), 0) << more;
        texts.push_back(more);
    }

    XlsBook read = ReadWithXlrd(path);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.warnings, "");
    EXPECT_EQ(ReadingColumn(read), texts);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data.xls"});
}

// ExcelWrite on one thread while ExcelOpen on another switches files: no
// reading that was reported saved is lost, both files stay whole.
TEST(Workbook, OpenAndWriteFromTwoThreads)
{
    // The writer thread stops only once stop is set and it has made at least 50 attempts. saved is
    // a plain int because it is read only after join.
    ScratchDir dir;
    std::string a = dir.File("a.xls"), b = dir.File("b.xls");
    ASSERT_EQ(ExcelOpen(a.c_str()), 0);
    std::atomic<bool> stop{false};
    int saved = 0;
    std::thread writer([&] {
        for (int i = 0; !stop || i < 50; ++i)
            saved += ExcelWrite(std::to_string(i).c_str()) == 0;
    });
    // The main thread alternates between b (even i) and a (odd i), so both files get reopened
    // repeatedly while writes go on.
    for (int i = 0; i < 20; ++i)
        ExcelOpen((i % 2 ? a : b).c_str());
    stop = true;
    writer.join();

    // A file that does not exist received no saved reading. The total rows over both files must
    // equal the number of writes that returned 0: nothing lost, nothing extra.
    size_t rows = 0;
    for (const std::string& path : {a, b}) {
        if (!FileExists(path))
            continue; // no reading went there
        XlsBook book = ReadWithXlrd(path);
        ASSERT_TRUE(book.ok) << book.error;
        rows += ReadingColumn(book).size();
    }
    EXPECT_EQ(rows, size_t(saved));
    // At least 50 writes must succeed, so writes are not simply refused while the open is
    // switching files.
    EXPECT_GE(saved, 50);
}
