#include "link/reading.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

// The loop state is process-wide and kept across connections; these helpers
// bring it to a known point through the same operations the loop uses.
namespace {

std::string Bytes(const std::string& s) { return s; }

// One chunk through the collector as the receive loop hands it over: every
// reading it completes, in order.
std::vector<std::string> Feed(const std::string& chunk)
{
    const auto* data = reinterpret_cast<const unsigned char*>(chunk.data());
    const int n = static_cast<int>(chunk.size());
    std::vector<std::string> readings;
    int used = 0;
    for (int at = 0; at < n; at += used) {
        const char* r = CollectReadingChars(data + at, n - at, &used);
        EXPECT_GT(used, 0);
        EXPECT_LE(used, n - at);
        if (used <= 0)
            break;
        if (r != nullptr)
            readings.push_back(r);
    }
    return readings;
}

using Readings = std::vector<std::string>;

void EmptyReadingBuffer()
{
    Feed("\n");
}

// Leaves the print cycle counter at c (c >= 1).
void SetPrintCycle(int c)
{
    while (!PrintCommandDue(1)) {
    }
    for (int i = 1; i < c; ++i)
        ASSERT_FALSE(PrintCommandDue(INT_MAX));
}

// Cycle numbers (1-based) in which a print command goes out during `cycles`.
std::vector<int> PrintCycles(int printTicks, int cycles)
{
    std::vector<int> out;
    for (int i = 1; i <= cycles; ++i)
        if (PrintCommandDue(printTicks))
            out.push_back(i);
    return out;
}

TEST(Reading, ChunksToReadings)
{
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        std::vector<Readings> readings; // per chunk, the readings it completes
    } cases[] = {
        {"one line", {"+    12.34 g\r\n"}, {{"+12.34"}}},
        {"split over chunks", {"+ 12", ".34 g\r\n"}, {{}, {"+12.34"}}},
        {"LF inside a chunk ends a reading", {"+1.0\r\n-2.0", "\r\n"}, {{"+1.0"}, {"-2.0"}}},
        {"two lines in one chunk", {"+     1.5 g  \r\n-    2.25 g  \r\n"}, {{"+1.5", "-2.25"}}},
        {"lines cut across chunks",
         {"+1\r\n+2", "2\r\n+3\r\n+", "4\r\n"},
         {{"+1"}, {"+22", "+3"}, {"+4"}}},
        {"line with an ID", {"N     +    12.34 g  \r\n"}, {{"+12.34"}}},
        {"comma and letters dropped", {"1,234.5 g\r\n"}, {{"1234.5"}}},
        {"LF with nothing collected", {"g\r\n"}, {{}}},
        {"empty lines complete nothing", {"\n\r\n+7\n\n", "\n"}, {{"+7"}, {}}},
        {"19 digits", {"1234567890123456789", "\n"}, {{}, {"1234567890123456789"}}},
        {"20 digits keep the 20th", {"12345678901234567890", "\n"}, {{}, {"0"}}},
        {"25 digits keep the last 6", {"1234567890123456789012345", "\n"}, {{}, {"012345"}}},
        {"the bound counts from the last reading",
         {"1234567890123456789\n9876543210987654321\n12345678901234567890\n"},
         {{"1234567890123456789", "9876543210987654321", "0"}}},
        {"CR after the LF", {"+5\n\r"}, {{"+5"}}},
        {"NUL is dropped", {Bytes(std::string("+1\0" "2\n", 5))}, {{"+12"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmptyReadingBuffer();
        ASSERT_EQ(c.chunks.size(), c.readings.size());
        for (std::size_t i = 0; i < c.chunks.size(); ++i)
            EXPECT_EQ(Feed(c.chunks[i]), c.readings[i]) << "chunk " << i;
    }
}

// The collector takes the bytes up to and including the next LF and tells
// how many that was, so the loop can show and save each reading in turn.
TEST(Reading, StopsAfterEachLineFeed)
{
    EmptyReadingBuffer();
    const std::string chunk = "+1\r\n\n-2";
    const auto* data = reinterpret_cast<const unsigned char*>(chunk.data());
    int used = -1;
    EXPECT_STREQ(CollectReadingChars(data, 7, &used), "+1");
    EXPECT_EQ(used, 4);
    EXPECT_EQ(CollectReadingChars(data + 4, 3, &used), nullptr);
    EXPECT_EQ(used, 1);
    EXPECT_EQ(CollectReadingChars(data + 5, 2, &used), nullptr);
    EXPECT_EQ(used, 2);
    EXPECT_EQ(Feed("\n"), Readings{"-2"});
}

TEST(Reading, BufferEmptiedAfterReadingAndKeptOtherwise)
{
    EmptyReadingBuffer();
    EXPECT_EQ(Feed("+1\n"), Readings{"+1"});
    EXPECT_EQ(Feed("\n"), Readings{});
    // An unfinished reading (say, at a disconnect) is continued later.
    EXPECT_EQ(Feed("-4"), Readings{});
    EXPECT_EQ(Feed("2\n"), Readings{"-42"});
}

TEST(Reading, NullOrEmptyChunkChangesNothing)
{
    EmptyReadingBuffer();
    Feed("7");
    int used = -1;
    EXPECT_EQ(CollectReadingChars(nullptr, 5, &used), nullptr);
    EXPECT_EQ(used, 0);
    const unsigned char end = '\n';
    EXPECT_EQ(CollectReadingChars(&end, 0, &used), nullptr);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(CollectReadingChars(&end, -1, &used), nullptr);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(Feed("\n"), Readings{"7"});
}

TEST(PrintCycle, CarryOverBetweenConnections)
{
    struct Case {
        int counter;
        int printTicks;
        std::vector<int> cycles;
    } cases[] = {
        {11, 10, {1, 12, 23}}, // counter already past the interval: first cycle
        {5, 10, {7, 18}},      // 10 + 2 - 5
        {10, 10, {2, 13}},
        {1, 1, {2, 4, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.counter);
        SetPrintCycle(c.counter);
        EXPECT_EQ(PrintCycles(c.printTicks, c.cycles.back()), c.cycles);
    }
}

TEST(PrintCycle, NoIntervalLeavesCounterAlone)
{
    for (int ticks : {0, -30, INT_MIN}) {
        SCOPED_TRACE(ticks);
        SetPrintCycle(5);
        EXPECT_TRUE(PrintCycles(ticks, 50).empty());
        // Still 5: the next connection with 10 prints in its seventh cycle.
        EXPECT_EQ(PrintCycles(10, 7), (std::vector<int>{7}));
    }
}

} // namespace
