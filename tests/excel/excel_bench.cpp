// Times ExcelWrite with 1k, 10k and 65k rows already in the file, and
// ExcelOpen of a 65k-row file, with the flush to disk included. Built with
// the tests, run by hand:  build/tests/excel/excel_bench [folder]
// (the folder defaults to the current one; use one on the disk of interest).
#include "excel/excel.h"
#include "tests/excel/support.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
    double mean, median, max;
};

Figures Summarise(std::vector<double> times)
{
    std::sort(times.begin(), times.end());
    double sum = 0;
    for (double t : times)
        sum += t;
    return {sum / double(times.size()), times[times.size() / 2], times.back()};
}

} // namespace

int main(int argc, char** argv)
{
    std::string folder = argc > 1 ? argv[1] : ".";
    std::string path = folder + "/excel_bench.xls";
    const int kWrites = 100;
    std::printf("ExcelWrite, %d calls each, times in ms (mean / median / max)\n", kWrites);
    for (int rows : {1000, 10000, 65000}) {
        MakeWorkbookFile(path, rows);
        ExcelOpen(path.c_str());
        std::vector<double> times;
        for (int i = 0; i < kWrites; ++i) {
            auto start = Clock::now();
            ExcelWrite("+123.45");
            times.push_back(Ms(Clock::now() - start));
        }
        Figures f = Summarise(times);
        std::printf("  %6d rows: %7.2f / %7.2f / %7.2f\n", rows, f.mean, f.median, f.max);
    }

    MakeWorkbookFile(path, 65000);
    std::vector<double> times;
    for (int i = 0; i < 10; ++i) {
        auto start = Clock::now();
        ExcelOpen(path.c_str());
        times.push_back(Ms(Clock::now() - start));
    }
    Figures f = Summarise(times);
    std::printf("ExcelOpen of a 65000-row file, 10 calls: %.2f / %.2f / %.2f ms\n", f.mean, f.median, f.max);
    ExcelOpen(nullptr);
    unlink(path.c_str());
    return 0;
}
