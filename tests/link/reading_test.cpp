#include "link/reading.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

// The loop state is process-wide and kept across connections; these helpers
// bring it to a known point through the same operations the loop uses.
namespace {

std::string Bytes(const std::string& s) { return s; }

const char* Feed(const std::string& chunk)
{
    const auto* data = reinterpret_cast<const unsigned char*>(chunk.data());
    const int n = static_cast<int>(chunk.size());
    CollectReadingChars(data, n);
    return TakeCompletedReading(data, n);
}

void EmptyReadingBuffer()
{
    Feed("0\n");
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
        std::vector<std::string> readings; // "" where a chunk completes nothing
    } cases[] = {
        {"one line", {"+    12.34 g\r\n"}, {"+12.34"}},
        {"split over chunks", {"+ 12", ".34 g\r\n"}, {"", "+12.34"}},
        {"LF inside a chunk ends nothing", {"+1.0\r\n-2.0", "\r\n"}, {"", "+1.0-2.0"}},
        {"comma and letters dropped", {"1,234.5 g\r\n"}, {"1234.5"}},
        {"LF with nothing collected", {"g\r\n"}, {""}},
        {"19 digits", {"1234567890123456789", "\n"}, {"", "1234567890123456789"}},
        {"20 digits keep the 20th", {"12345678901234567890", "\n"}, {"", "0"}},
        {"25 digits keep the last 6", {"1234567890123456789012345", "\n"}, {"", "012345"}},
        {"last byte CR is no end", {"+5\n\r"}, {""}},
        {"NUL is dropped", {Bytes(std::string("+1\0" "2\n", 5))}, {"+12"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmptyReadingBuffer();
        ASSERT_EQ(c.chunks.size(), c.readings.size());
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            const char* r = Feed(c.chunks[i]);
            EXPECT_EQ(r ? std::string(r) : std::string(), c.readings[i]) << "chunk " << i;
            if (c.readings[i].empty()) {
                EXPECT_EQ(r, nullptr) << "chunk " << i;
            }
        }
    }
}

TEST(Reading, BufferEmptiedAfterReadingAndKeptOtherwise)
{
    EmptyReadingBuffer();
    EXPECT_STREQ(Feed("+1\n"), "+1");
    EXPECT_EQ(Feed("\n"), nullptr);
    // An unfinished reading (say, at a disconnect) is continued later.
    EXPECT_EQ(Feed("-4"), nullptr);
    EXPECT_STREQ(Feed("2\n"), "-42");
}

TEST(Reading, NullOrEmptyChunkChangesNothing)
{
    EmptyReadingBuffer();
    Feed("7");
    CollectReadingChars(nullptr, 5);
    const unsigned char digit = '8';
    CollectReadingChars(&digit, 0);
    CollectReadingChars(&digit, -1);
    EXPECT_EQ(TakeCompletedReading(nullptr, 1), nullptr);
    EXPECT_STREQ(Feed("\n"), "7");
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
