// A separate process that writes readings, for the tests that need one:
// appending across program runs, standard error, several appenders at once,
// and SIGKILL at any moment.
//
//   excel_writer FILE [READING...]   ExcelOpen(FILE), ExcelWrite of each
//   excel_writer --write-first FILE READING...
//                                    ExcelWrite("0") before ExcelOpen, then
//                                    as above
//   excel_writer FILE --count FIRST  ExcelOpen(FILE), then readings FIRST,
//                                    FIRST+1, ... until killed
//   excel_writer FILE --stdin        ExcelOpen(FILE), then ExcelWrite of
//                                    each line read from standard input
//   excel_writer FILE --bulk FIRST COUNT
//                                    readings FIRST ... FIRST+COUNT-1 in one
//                                    commit (ExcelAppendMany), no ExcelOpen
//   excel_writer FILE --opens N      ExcelOpen(FILE) N times, then nothing
//
// Every mode but --count ends with ExcelClose, as the program does.
//
// After ExcelOpen and after each ExcelWrite returns it prints the result on
// its own line on standard output and flushes ("<result> <n>" with --count),
// so a reader knows exactly which readings were done.
#include "excel/bulk.h"
#include "excel/excel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: excel_writer FILE [READING...] | FILE --count FIRST | FILE --stdin\n");
        return 2;
    }
    if (std::strcmp(argv[1], "--write-first") == 0) {
        std::printf("%d\n", ExcelWrite("0"));
        ++argv;
        --argc;
    }
    if (argc == 5 && std::strcmp(argv[2], "--bulk") == 0) {
        std::vector<std::string> readings;
        for (long n = std::atol(argv[3]), end = n + std::atol(argv[4]); n < end; ++n)
            readings.push_back(std::to_string(n));
        std::printf("%d\n", ExcelAppendMany(argv[1], readings, 1767225600));
        return 0;
    }
    std::printf("%d\n", ExcelOpen(argv[1]));
    std::fflush(stdout);
    if (argc == 4 && std::strcmp(argv[2], "--count") == 0) {
        for (long n = std::atol(argv[3]);; ++n) {
            std::string reading = std::to_string(n);
            int result = ExcelWrite(reading.c_str());
            std::printf("%d %ld\n", result, n);
            std::fflush(stdout);
        }
    }
    if (argc == 4 && std::strcmp(argv[2], "--opens") == 0) {
        for (long n = std::atol(argv[3]); n > 1; --n)
            ExcelOpen(argv[1]);
        ExcelClose();
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[2], "--stdin") == 0) {
        for (std::string line; std::getline(std::cin, line);) {
            std::printf("%d\n", ExcelWrite(line.c_str()));
            std::fflush(stdout);
        }
        ExcelClose();
        return 0;
    }
    for (int i = 2; i < argc; ++i) {
        std::printf("%d\n", ExcelWrite(argv[i]));
        std::fflush(stdout);
    }
    ExcelClose();
    return 0;
}
