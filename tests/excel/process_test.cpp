// The file across program runs, and a writer killed at any moment.
#include "tests/excel/support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <signal.h>
#include <sys/wait.h>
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

// Starts the writer counting up from first, lets it run for the given time,
// kills it with SIGKILL and returns how many ExcelWrite calls it reported
// returned.
long RunAndKill(const std::string& path, long first, std::chrono::microseconds runFor)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return -1;
    std::string firstText = std::to_string(first);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl(WriterPath().c_str(), "excel_writer", path.c_str(), "--count", firstText.c_str(), nullptr);
        _exit(127);
    }
    close(out[1]);
    std::string text;
    auto deadline = std::chrono::steady_clock::now() + runFor;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() < 0)
            break;
        pollfd fd{out[0], POLLIN, 0};
        if (poll(&fd, 1, int(left.count())) <= 0)
            continue;
        char buf[4096];
        ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0)
            break;
        text.append(buf, size_t(n));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    // Lines that came before the kill: "0" for ExcelOpen, then "0 <n>".
    char buf[4096];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    close(out[0]);
    long done = 0;
    size_t end = text.rfind('\n');
    for (size_t i = 0; i < end && end != std::string::npos; i = text.find('\n', i) + 1) {
        if (text.compare(i, 2, "0 ") == 0)
            ++done;
    }
    return done;
}

} // namespace

// Every run appends from its own starting number. After each kill the file
// must open in xlrd and hold, in order, each run's readings from its start:
// all that were reported, and at most the one in flight besides.
TEST(KilledWriter, FileIsAlwaysWholeAndHoldsEveryReturnedReading)
{
    ScratchDir dir;
    std::string path = dir.File("data.xls");
    ASSERT_EQ(RunProcess({WriterPath(), path}).out, "0\n");
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> runFor(0, 60000);
    const int kRuns = 40;
    std::vector<long> reported;
    for (int run = 0; run < kRuns; ++run) {
        long first = (run + 1) * 100000L;
        reported.push_back(RunAndKill(path, first, std::chrono::microseconds(runFor(random))));

        XlsBook book = ReadWithXlrd(path);
        ASSERT_TRUE(book.ok) << "run " << run << ": " << book.error;
        ASSERT_EQ(book.sheets.size(), 1u);
        const XlsSheet& sheet = book.sheets[0];
        size_t row = 1;
        for (int r = 0; r <= run; ++r) {
            long start = (r + 1) * 100000L;
            long found = 0;
            while (row < size_t(sheet.rows) && sheet.cells[row][1].value == std::to_string(start + found) + ".0") {
                ++found;
                ++row;
            }
            ASSERT_GE(found, reported[size_t(r)]) << "run " << r << " lost readings";
            ASSERT_LE(found, reported[size_t(r)] + 1) << "run " << r;
        }
        ASSERT_EQ(row, size_t(sheet.rows)) << "unexpected row " << row;
    }
    EXPECT_FALSE(FileExists(dir.File("data-1.xls")));
}
