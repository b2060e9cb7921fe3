/*
 * Checks the print-line format against fixed cases, then runs the simulator binary at BALANCE_SIM
 * in a child process and talks to it over its pseudo-terminal. One test sends ESC "P" with and
 * without CR LF and reads each answer; another counts the bytes streamed at a set rate. In both,
 * the child's first stdout line, the slave device path, is read through a pipe before the device
 * is opened raw.
 */
#include "tests/sim/balance_format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TEST(BalanceFormat, PrintLines)
{
    struct Case {
        const char* item;
        bool withId;
        const char* line;
        const char* reading;
    } cases[] = {
        {"123.56", false, "+   123.56 g  \r\n", "+123.56"},
        {"-0.1", false, "-      0.1 g  \r\n", "-0.1"},
        {"~5.00", false, "+     5.00    \r\n", "+5.00"},
        {"H", false, "     H        \r\n", ""},
        {"0.1234", true, "N     +   0.1234 g  \r\n", "+0.1234"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        const BalanceReading r = ParseBalanceReading(c.item);
        const std::string line = FormatBalanceLine(r, c.withId);
        EXPECT_EQ(line, c.line);
        // Every case must fill the fixed width: 16 bytes, or 22 with the "N     " prefix.
        EXPECT_EQ(line.size(), c.withId ? 22u : 16u);
        EXPECT_EQ(ExpectedReading(r), c.reading);
    }
}

// The simulator answers ESC "P" with and without CR LF, on a real pty.
TEST(BalanceSim, AnswersPrintCommand)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(out[1], 1);
        // The child's stdout now feeds the pipe, so the parent can read the device path;
        // _exit(127) runs only if exec fails.
        execl(BALANCE_SIM, BALANCE_SIM, "--values", "1.5,-22.25", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char name[256] = {};
    ssize_t got = 0;
    // Reads one byte at a time up to the newline, so nothing after the path is consumed, and
    // leaves one byte for the terminator.
    while (got < static_cast<ssize_t>(sizeof name - 1)) {
        const ssize_t n = read(out[0], name + got, 1);
        if (n <= 0 || name[got] == '\n')
            break;
        got += n;
    }
    name[got] = '\0';
    const int fd = open(name, O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0) << name;
    termios t;
    tcgetattr(fd, &t);
    // Raw mode turns off echo and CR/LF translation, so the bytes compared are exactly those the
    // simulator wrote.
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);

    auto readLine = [&]() {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char c;
        // The descriptor is blocking here, so each read waits for a byte and the deadline is
        // checked only between bytes.
        while (std::chrono::steady_clock::now() < deadline && (line.empty() || line.back() != '\n')) {
            if (read(fd, &c, 1) == 1)
                line += c;
        }
        return line;
    };
    ASSERT_EQ(write(fd, "\x1bP\r\n", 4), 4);
    // Values are used in turn: the first command gets 1.5 and the second -22.25, which also shows
    // the CR LF after the first command queued nothing extra.
    EXPECT_EQ(readLine(), "+      1.5 g  \r\n");
    ASSERT_EQ(write(fd, "\x1bP", 2), 2);
    EXPECT_EQ(readLine(), "-    22.25 g  \r\n");

    close(fd);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    // SIGTERM only sets the simulator's stop flag, so it should leave its loop and exit normally.
    EXPECT_TRUE(WIFEXITED(status));
    close(out[0]);
}

}  // namespace

namespace {

// Starts the simulator with args and opens its terminal raw; returns the
// descriptor, or -1.
int StartSimulator(const std::vector<const char*>& args, pid_t* pid)
{
    int out[2];
    if (pipe(out) != 0)
        return -1;
    *pid = fork();
    if (*pid == 0) {
        dup2(out[1], 1);
        std::vector<const char*> argv = {BALANCE_SIM};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(nullptr);
        execv(BALANCE_SIM, const_cast<char* const*>(argv.data()));
        _exit(127);
    }
    close(out[1]);
    std::string name;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n')
        name += c;
    close(out[0]);
    // Non-blocking, so a caller can poll and read without hanging when nothing is due.
    const int fd = open(name.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        termios t;
        tcgetattr(fd, &t);
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    return fd;
}

}  // namespace

// --stream keeps its rate even though the simulator's poll wakes up late:
// it once sent one line per 50 ms wake-up, about a third of 1,000 bytes/s.
TEST(BalanceSim, StreamsAtTheAskedRate)
{
    pid_t pid = -1;
    const int fd = StartSimulator({"--stream", "1000"}, &pid);
    ASSERT_GE(fd, 0);
    std::size_t got = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0) {
            char buf[4096];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n > 0)
                got += static_cast<std::size_t>(n);
        }
    }
    // 3,000 bytes are due; a late start or a slow machine leaves some behind.
    EXPECT_GE(got, 2000u);
    close(fd);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}
