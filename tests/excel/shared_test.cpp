// Several processes appending to one data.xls (two balances, two programs,
// one working folder): every reading that was confirmed is there once, each
// process's in its own order, and no save fails because of the other.
#include "excel/examine.h"
#include "tests/excel/support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>

namespace {

// Readings of process p: "p.0001", "p.0002", ... as numbers p + i/10000.
std::string ReadingOf(int process, int i)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d.%04d", process, i);
    return text;
}

// The Reading column read back as (process, index) pairs.
std::vector<std::pair<int, int>> Parse(const std::vector<std::string>& cells)
{
    std::vector<std::pair<int, int>> out;
    for (const std::string& cell : cells) {
        double v = std::stod(cell);
        int process = int(v);
        int i = int((v - process) * 10000 + 0.5);
        out.emplace_back(process, i);
    }
    return out;
}

} // namespace

// Two connections taking turns, one reading each: the file holds them in
// the order they were confirmed, each appender picking up the other's rows.
TEST(SharedFile, TwoAppendersTakingTurns)
{
    ScratchDir dir;
    const std::string path = dir.File("data.xls");
    WriterSession a(path), b(path);
    ASSERT_EQ(a.OpenResult(), 0);
    ASSERT_EQ(b.OpenResult(), 0);
    std::vector<std::string> expected;
    for (int i = 1; i <= 5; ++i) {
        ASSERT_EQ(a.Write("a" + std::to_string(i)), 0) << i;
        expected.push_back("a" + std::to_string(i));
        ASSERT_EQ(b.Write(std::to_string(i) + ".5"), 0) << i;
        expected.push_back(std::to_string(i) + ".5");
    }
    // Two readings of one side in a row, then the other again.
    ASSERT_EQ(a.Write("a-extra"), 0);
    ASSERT_EQ(a.Write("\xE5\x85\x8B"), 0);
    ASSERT_EQ(b.Write("-7"), 0);
    expected.insert(expected.end(), {"a-extra", "\xE5\x85\x8B", "-7.0"});
    EXPECT_EQ(a.Finish(), 0);
    EXPECT_EQ(b.Finish(), 0);
    EXPECT_EQ(a.Err(), "");
    EXPECT_EQ(b.Err(), "");

    XlsBook book;
    EXPECT_EQ(CheckWithReaders(path, &book), "");
    EXPECT_EQ(ReadingColumn(book), expected);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data.xls"});
    EXPECT_EQ(ExamineWorkbookFile(path.c_str()), WorkbookKind::Own);
}

// 2 and 4 processes writing as fast as they can to a data.xls that none of
// them found at connect: nothing is lost or doubled, and the file is one
// whole workbook that every reader opens.
TEST(SharedFile, AppendersAtFullSpeed)
{
    const int kEach = 150;
    for (int processes : {2, 4}) {
        SCOPED_TRACE(std::to_string(processes) + " processes");
        ScratchDir dir;
        const std::string path = dir.File("data.xls");
        std::vector<std::unique_ptr<WriterSession>> writers;
        for (int p = 1; p <= processes; ++p)
            writers.push_back(std::make_unique<WriterSession>(path));
        for (auto& w : writers)
            ASSERT_EQ(w->OpenResult(), 0);
        // Every reading handed over at once: the writers run side by side.
        for (int p = 1; p <= processes; ++p)
            for (int i = 1; i <= kEach; ++i)
                writers[size_t(p - 1)]->Send(ReadingOf(p, i));
        // A save that did not get the lock within its 200 ms (a loaded
        // machine's flushes) keeps its reading for the next one: -1, and a
        // line each when it starts and stops waiting. ExcelClose saves what
        // is still held; the writers end one at a time, so nothing holds
        // the lock then.
        int held = 0;
        for (int p = 1; p <= processes; ++p) {
            WriterSession& w = *writers[size_t(p - 1)];
            for (int i = 1; i <= kEach; ++i) {
                const int result = w.Result();
                ASSERT_TRUE(result == 0 || result == -1) << "process " << p << " reading " << i;
                held += result == -1;
            }
        }
        for (int p = 1; p <= processes; ++p) {
            WriterSession& w = *writers[size_t(p - 1)];
            EXPECT_EQ(w.Finish(), 0);
            const std::string err = w.Err();
            for (size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
                const std::string line = err.substr(at, end - at);
                EXPECT_TRUE(line.find("locked by another program") != std::string::npos ||
                            line.find("saving again") != std::string::npos)
                    << "process " << p << ": " << line;
            }
        }
        std::printf("[ figures  ] %d processes: %d of %d readings held for a later save\n", processes, held,
                    processes * kEach);

        XlsBook book;
        EXPECT_EQ(CheckWithReaders(path, &book), "");
        ASSERT_TRUE(book.ok) << book.error;
        std::map<int, int> next; // process -> next index due
        for (const auto& [process, i] : Parse(ReadingColumn(book))) {
            ASSERT_TRUE(process >= 1 && process <= processes) << process;
            ASSERT_EQ(i, next[process] + 1) << "process " << process;
            next[process] = i;
        }
        for (int p = 1; p <= processes; ++p)
            EXPECT_EQ(next[p], kEach) << "process " << p;
        EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data.xls"});
    }
}

// A connection that starts while another has been appending sees no
// difference: its readings go below the other's, in the same file.
TEST(SharedFile, LaterConnectionAppendsBelowAnother)
{
    ScratchDir dir;
    const std::string path = dir.File("data.xls");
    WriterSession a(path);
    ASSERT_EQ(a.OpenResult(), 0);
    ASSERT_EQ(a.Write("1"), 0);
    ProcessResult b = RunProcess({WriterPath(), path, "2", "3"}, 60000);
    EXPECT_EQ(b.out, "0\n0\n0\n");
    EXPECT_EQ(b.err, "");
    ASSERT_EQ(a.Write("4"), 0);
    EXPECT_EQ(a.Finish(), 0);
    XlsBook book = ReadWithXlrd(path);
    ASSERT_TRUE(book.ok) << book.error;
    EXPECT_EQ(ReadingColumn(book), (std::vector<std::string>{"1.0", "2.0", "3.0", "4.0"}));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data.xls"});
}
