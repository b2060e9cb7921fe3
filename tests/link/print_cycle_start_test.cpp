#include "link/reading.h"

#include <gtest/gtest.h>

#include <vector>

// Its own executable: the counter must be as the program starts (0).
TEST(PrintCycle, FirstConnectionOfTheProgram)
{
    std::vector<int> cycles;
    for (int i = 1; i <= 34; ++i)
        if (PrintCommandDue(10))
            cycles.push_back(i);
    EXPECT_EQ(cycles, (std::vector<int>{12, 23, 34}));
}
