#include "tests/sim/balance_format.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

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
        execl(BALANCE_SIM, BALANCE_SIM, "--values", "1.5,-22.25", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(out[1]);
    char name[256] = {};
    ssize_t got = 0;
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
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);

    auto readLine = [&]() {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        char c;
        while (std::chrono::steady_clock::now() < deadline && (line.empty() || line.back() != '\n')) {
            if (read(fd, &c, 1) == 1)
                line += c;
        }
        return line;
    };
    ASSERT_EQ(write(fd, "\x1bP\r\n", 4), 4);
    EXPECT_EQ(readLine(), "+      1.5 g  \r\n");
    ASSERT_EQ(write(fd, "\x1bP", 2), 2);
    EXPECT_EQ(readLine(), "-    22.25 g  \r\n");

    close(fd);
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    close(out[0]);
}

}  // namespace
