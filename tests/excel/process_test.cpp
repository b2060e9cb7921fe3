// The file across program runs, and writers killed at any moment: alone,
// two at once on one file, and during the very first reading.
#include "excel/examine.h"
#include "tests/excel/cfb_check.h"
#include "tests/excel/support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <random>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

TEST(AcrossProcesses, SecondRunAppendsBelowTheFirst)
{
    ScratchDir dir;
    std::string path = dir.File("data.xls");
    ASSERT_EQ(RunProcess({WriterPath(), path, "1", "a"}).out, "0\n0\n0\n");
    ASSERT_EQ(RunProcess({WriterPath(), path, "2", "b"}).out, "0\n0\n0\n");
    XlsBook book = ReadWithXlrd(path);
    ASSERT_TRUE(book.ok) << book.error;
    ASSERT_EQ(book.sheets.size(), 1u);
    const XlsSheet& sheet = book.sheets[0];
    ASSERT_EQ(sheet.rows, 5);
    const char* expected[] = {"1.0", "a", "2.0", "b"};
    for (int r = 1; r < 5; ++r) {
        EXPECT_EQ(sheet.cells[size_t(r)][1].value, expected[r - 1]);
        EXPECT_EQ(sheet.cells[size_t(r)][0].type, "date");
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data.xls"});
}

namespace {

using Clock = std::chrono::steady_clock;

// How many kills: KESTRUNE_KILLS (a benchmark script asks for more), else 200.
int KillCount()
{
    const char* text = std::getenv("KESTRUNE_KILLS");
    int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 200;
}

// A writer counting up from its first number ("excel_writer FILE --count
// FIRST"), its output read as it comes.
class CountingWriter {
public:
    CountingWriter(const std::string& path, long first) : m_first(first)
    {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return;
        std::string firstText = std::to_string(first), writer = WriterPath();
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            execl(writer.c_str(), "excel_writer", path.c_str(), "--count", firstText.c_str(), nullptr);
            _exit(127);
        }
        close(out[1]);
        m_out = out[0];
    }
    ~CountingWriter()
    {
        Kill();
        if (m_out >= 0)
            close(m_out);
    }
    // Reads its output until ExcelOpen has answered; false when it did not
    // before the deadline.
    bool WaitForOpen(Clock::time_point until) { return WaitForAnswers(1, until); }
    // The same until it has answered count times, ExcelOpen included.
    bool WaitForAnswers(size_t count, Clock::time_point until)
    {
        while (size_t(std::count(m_text.begin(), m_text.end(), '\n')) < count)
            if (!ReadSome(until))
                return false;
        return true;
    }
    // Reads its output until the deadline.
    void Pump(Clock::time_point until)
    {
        while (ReadSome(until)) {
        }
    }
    void Kill()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
    }
    // After Kill: the readings confirmed saved (up to the last "0 <n>"
    // line: a save writes the readings held before it too), in *tried all
    // handed to ExcelWrite that returned, and whether any ExcelWrite failed
    // otherwise than holding its reading (-1: another writer's lock was not
    // had within 200 ms, on a loaded machine).
    long Confirmed(bool* failed, long* tried)
    {
        char buf[4096];
        ssize_t n;
        while ((n = read(m_out, buf, sizeof buf)) > 0)
            m_text.append(buf, size_t(n));
        long done = 0, lines = 0;
        *failed = false;
        size_t end = m_text.rfind('\n');
        for (size_t i = m_text.find('\n') + 1; end != std::string::npos && i <= end; i = m_text.find('\n', i) + 1) {
            ++lines;
            if (m_text.compare(i, 2, "0 ") == 0)
                done = lines;
            else if (m_text.compare(i, 3, "-1 ") != 0)
                *failed = true;
        }
        *tried = lines;
        return done;
    }
    long First() const { return m_first; }

private:
    bool ReadSome(Clock::time_point until)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        pollfd fd{m_out, POLLIN, 0};
        if (poll(&fd, 1, left > 0 ? int(left) : 0) <= 0)
            return false;
        char buf[4096];
        ssize_t n = read(m_out, buf, sizeof buf);
        if (n <= 0)
            return false;
        m_text.append(buf, size_t(n));
        return true;
    }

    long m_first;
    pid_t m_pid = -1;
    int m_out = -1;
    std::string m_text;
};

constexpr long kRunSpan = 100000; // each run counts from a multiple of this

// Every number in the Reading column belongs to a run; each run's numbers
// are its first, first+1, ... with no gap and none twice, at least as many
// as were confirmed and at most one more than were tried. With inOrder, the
// runs follow one another in the order given.
std::string CheckRuns(const XlsBook& book, const std::map<long, long>& confirmed, const std::map<long, long>& tried,
                      const std::vector<long>& order, bool inOrder)
{
    std::map<long, long> found; // run start -> readings found
    std::vector<long> seenOrder;
    for (const std::string& cell : ReadingColumn(book)) {
        char* end = nullptr;
        double v = std::strtod(cell.c_str(), &end);
        if (*end != '\0' || v != std::floor(v))
            return "not a reading of a run: " + cell;
        long n = long(v), start = n / kRunSpan * kRunSpan;
        if (!confirmed.count(start))
            return "reading of no run: " + cell;
        if (n != start + found[start])
            return "run " + std::to_string(start) + ": " + cell + " where " +
                   std::to_string(start + found[start]) + " was due";
        if (found[start]++ == 0)
            seenOrder.push_back(start);
    }
    for (const auto& [start, count] : confirmed) {
        if (found[start] < count)
            return "run " + std::to_string(start) + " lost readings: " + std::to_string(found[start]) + " of " +
                   std::to_string(count);
        if (found[start] > tried.at(start) + 1)
            return "run " + std::to_string(start) + ": " + std::to_string(found[start]) + " for " +
                   std::to_string(tried.at(start)) + " tried";
    }
    if (inOrder) {
        std::vector<long> expected;
        for (long start : order)
            if (found[start] > 0)
                expected.push_back(start);
        if (seenOrder != expected)
            return "runs out of order";
    }
    return "";
}

} // namespace

// One writer at a time, killed after 0-30 ms of writing, over and over on
// one file. After each kill the file is still ours; every few kills and at
// the end xlrd opens it and finds every confirmed reading once, in order.
TEST(KilledWriter, FileIsAlwaysWholeAndHoldsEveryConfirmedReading)
{
    ScratchDir dir;
    const std::string path = dir.File("data.xls");
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> runFor(0, 30000);
    const int kills = KillCount();
    std::map<long, long> confirmed, tried;
    std::vector<long> order;
    for (int run = 0; run < kills; ++run) {
        CountingWriter writer(path, (run + 1) * kRunSpan);
        // Kills count from the connect, not from the start of the process.
        ASSERT_TRUE(writer.WaitForOpen(Clock::now() + std::chrono::seconds(60))) << "no ExcelOpen, run " << run;
        // The first run saves a reading before its kill, however long a
        // first save takes on a slow machine: the runs after it are
        // killed amid appends (kills amid a first save are tested below).
        if (run == 0) {
            ASSERT_TRUE(writer.WaitForAnswers(2, Clock::now() + std::chrono::seconds(60))) << "no first reading";
        }
        writer.Pump(Clock::now() + std::chrono::microseconds(runFor(random)));
        writer.Kill();
        bool failed = false;
        confirmed[writer.First()] = writer.Confirmed(&failed, &tried[writer.First()]);
        order.push_back(writer.First());
        ASSERT_FALSE(failed) << "an ExcelWrite failed, run " << run;

        if (FileExists(path)) {
            ASSERT_EQ(CheckCfbFile(path), "") << "run " << run;
            ASSERT_EQ(ExamineWorkbookFile(path.c_str()), WorkbookKind::Own) << "run " << run;
        }
        if (run % 20 == 19 || run == kills - 1) {
            XlsBook book = ReadWithXlrd(path);
            ASSERT_TRUE(book.ok) << "run " << run << ": " << book.error;
            ASSERT_EQ(book.warnings, "") << "run " << run;
            ASSERT_EQ(CheckRuns(book, confirmed, tried, order, true), "") << "run " << run;
        }
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data.xls"});
    EXPECT_EQ(CheckWithReaders(path), "");
}

// Two writers on one file, both killed at their own moments, again and
// again: each one's confirmed readings are all there, once, in its order.
TEST(KilledWriter, TwoWritersOnOneFile)
{
    ScratchDir dir;
    const std::string path = dir.File("data.xls");
    std::mt19937 random(7130);
    std::uniform_int_distribution<int> runFor(0, 30000);
    const int rounds = std::max(1, KillCount() / 2);
    std::map<long, long> confirmed, tried;
    for (int round = 0; round < rounds; ++round) {
        CountingWriter a(path, (2 * round + 1) * kRunSpan), b(path, (2 * round + 2) * kRunSpan);
        const auto start = Clock::now() + std::chrono::seconds(60);
        ASSERT_TRUE(a.WaitForOpen(start) && b.WaitForOpen(start)) << "no ExcelOpen, round " << round;
        const auto now = Clock::now();
        const auto killA = now + std::chrono::microseconds(runFor(random));
        const auto killB = now + std::chrono::microseconds(runFor(random));
        CountingWriter& first = killA <= killB ? a : b;
        CountingWriter& second = killA <= killB ? b : a;
        first.Pump(std::min(killA, killB));
        first.Kill();
        second.Pump(std::max(killA, killB));
        second.Kill();
        for (CountingWriter* w : {&a, &b}) {
            bool failed = false;
            confirmed[w->First()] = w->Confirmed(&failed, &tried[w->First()]);
            ASSERT_FALSE(failed) << "an ExcelWrite failed, round " << round;
        }
        if (FileExists(path)) {
            ASSERT_EQ(CheckCfbFile(path), "") << "round " << round;
            ASSERT_EQ(ExamineWorkbookFile(path.c_str()), WorkbookKind::Own) << "round " << round;
        }
        if (round % 10 == 9 || round == rounds - 1) {
            XlsBook book = ReadWithXlrd(path);
            ASSERT_TRUE(book.ok) << "round " << round << ": " << book.error;
            ASSERT_EQ(book.warnings, "") << "round " << round;
            ASSERT_EQ(CheckRuns(book, confirmed, tried, {}, false), "") << "round " << round;
        }
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data.xls"});
    EXPECT_EQ(CheckWithReaders(path), "");
}

// Killed while saving the first reading in an empty folder: data.xls is
// either not there or whole with that reading, never empty or half
// written, and no other file is left behind.
TEST(KilledWriter, FirstReadingMakesAWholeFileOrNone)
{
    std::mt19937 random(515);
    std::uniform_int_distribution<int> waitFor(0, 4000);
    int made = 0;
    const int kTries = 60;
    for (int i = 0; i < kTries; ++i) {
        ScratchDir dir;
        const std::string path = dir.File("data.xls");
        {
            WriterSession writer(path);
            ASSERT_EQ(writer.OpenResult(), 0);
            writer.Send("12.5");
            std::this_thread::sleep_for(std::chrono::microseconds(waitFor(random)));
            kill(writer.Pid(), SIGKILL);
        }
        std::vector<std::string> entries = dir.Entries();
        if (entries.empty())
            continue;
        ASSERT_EQ(entries, std::vector<std::string>{"data.xls"}) << "try " << i;
        ASSERT_EQ(CheckCfbFile(path), "") << "try " << i;
        ASSERT_EQ(ExamineWorkbookFile(path.c_str()), WorkbookKind::Own) << "try " << i;
        if (made % 10 == 0) {
            XlsBook book = ReadWithXlrd(path);
            ASSERT_TRUE(book.ok) << "try " << i << ": " << book.error;
            ASSERT_EQ(ReadingColumn(book), std::vector<std::string>{"12.5"}) << "try " << i;
        }
        ++made;
    }
    std::printf("data.xls made before the kill in %d of %d tries\n", made, kTries);
}
