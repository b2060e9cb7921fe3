// Figures of the spreadsheet layer with 1,000, 65,000 and 2,000,000 readings
// already in the file, one line per figure:
//
//   write rows=N calls=K mean_ms=.. median_ms=.. max_ms=.. hwm_kb=..
//   disk rows=N calls=K bytes_per_reading=.. max_bytes=..
//   open rows=N calls=M mean_ms=.. max_ms=..
//   memory rows=N rss_before_kb=.. rss_after_kb=.. hwm_kb=..
//   foreign size=1073741824 start=cfb|text ms=.. hwm_kb=..
//   sheet rows=N ms=.. bytes=.. grew=..
//
// "write" times ExcelWrite (flush to disk included), with the peak resident
// memory over the ExcelOpen and ExcelWrite calls; "disk" is what
// /proc/self/io counts as written to storage over those calls, which only a
// real block device counts (not tmpfs); "open" times ExcelOpen of the file
// and "memory" is the resident memory before the first and after the last of
// those calls, and the peak meanwhile; "foreign" times ExcelOpen and the first
// ExcelWrite when the file at the path is a sparse 1 GiB file of another
// program; "sheet" times the reading that starts a sheet after N readings,
// with what /proc/self/io counts as written and how much the file grew.
// Each row count is measured in a fresh child process, so one
// count's memory does not show in the next.
//
//   excel_bench [--writes K] [--big-writes K] [--opens M] [FOLDER]
//
// K ExcelWrite calls per row count (default 100; --big-writes sets it for
// the 2,000,000 rows alone), M ExcelOpen calls (default 3). FOLDER defaults
// to the current one; use one on the disk of interest.
#include "excel/bulk.h"
#include "excel/excel.h"
#include "tests/bench/proc_status.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Readings per sheet: the reading after a multiple of this starts a sheet,
// which is measured on its own ("sheet").
constexpr long kReadingsPerSheet = 65535;
constexpr long kBigRows = 2000000;
constexpr off_t kForeignSize = off_t(1) << 30;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
    double mean, median, max;
};

Figures Summarise(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    double sum = 0;
    for (double v : values)
        sum += v;
    return {sum / double(values.size()), values[values.size() / 2], values.back()};
}

long long WrittenToStorage()
{
    std::ifstream in("/proc/self/io");
    std::string key;
    long long value;
    while (in >> key >> value)
        if (key == "write_bytes:")
            return value;
    return -1;
}

long SelfKb(const char* key) { return ProcStatusKb("/proc/self/status", key); }

// Sets VmHWM back to the present VmRSS.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

[[noreturn]] void Fail(const std::string& what)
{
    std::fprintf(stderr, "excel_bench: %s\n", what.c_str());
    std::exit(1);
}

// Runs body in a child process and waits for it; a failing child ends the run.
template <typename Body> void InChild(Body body)
{
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t pid = fork();
    if (pid < 0)
        Fail("fork failed");
    if (pid == 0) {
        body();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::exit(1);
}

std::string Alternative(const std::string& path) { return path.substr(0, path.size() - 4) + "-1.xls"; }

void MakeFile(const std::string& path, long rows)
{
    unlink(path.c_str());
    std::vector<std::string> readings;
    readings.reserve(size_t(rows));
    for (long i = 1; i <= rows; ++i)
        readings.push_back(std::to_string(i));
    auto start = Clock::now();
    int error = ExcelAppendMany(path.c_str(), readings, std::time(nullptr));
    if (error != 0)
        Fail("cannot make " + path + ": " + std::strerror(error));
    std::fprintf(stderr, "excel_bench: %ld rows made in %.1f s\n", rows, Ms(Clock::now() - start) / 1000);
}

void Measure(const std::string& path, long rows, int writes, int opens)
{
    ResetPeak();
    long rssBefore = SelfKb("VmRSS");
    std::vector<double> openTimes;
    for (int i = 0; i < opens; ++i) {
        auto start = Clock::now();
        if (ExcelOpen(path.c_str()) != 0)
            Fail("ExcelOpen failed on " + path);
        openTimes.push_back(Ms(Clock::now() - start));
    }
    long rssAfter = SelfKb("VmRSS");
    long hwm = SelfKb("VmHWM");

    std::vector<double> times, bytes;
    for (int i = 0; i < writes; ++i) {
        long long before = WrittenToStorage();
        auto start = Clock::now();
        if (ExcelWrite("+123.45") != 0)
            Fail("ExcelWrite failed on " + path);
        times.push_back(Ms(Clock::now() - start));
        bytes.push_back(double(WrittenToStorage() - before));
    }
    long hwmWrites = SelfKb("VmHWM");
    ExcelOpen(nullptr);
    if (access(Alternative(path).c_str(), F_OK) == 0)
        Fail(path + " was not taken as this layer's own");

    Figures t = Summarise(times), b = Summarise(bytes), o = Summarise(openTimes);
    std::printf("write rows=%ld calls=%d mean_ms=%.3f median_ms=%.3f max_ms=%.3f hwm_kb=%ld\n", rows, writes, t.mean,
                t.median, t.max, hwmWrites);
    std::printf("disk rows=%ld calls=%d bytes_per_reading=%.0f max_bytes=%.0f\n", rows, writes, b.mean, b.max);
    std::printf("open rows=%ld calls=%d mean_ms=%.3f max_ms=%.3f\n", rows, opens, o.mean, o.max);
    std::printf("memory rows=%ld rss_before_kb=%ld rss_after_kb=%ld hwm_kb=%ld\n", rows, rssBefore, rssAfter, hwm);
    if (b.max <= 0)
        std::fprintf(stderr, "excel_bench: nothing counted as written: is %s on a block device?\n", path.c_str());
}

// A file of another program, all but its first bytes a hole.
void MakeForeign(const std::string& path, const std::string& start)
{
    std::string head;
    if (start == "cfb") {
        // A compound document header with a sector size no writer uses.
        head.assign(512, '\0');
        const unsigned char magic[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
        std::memcpy(&head[0], magic, sizeof magic);
        head[0x18] = 0x3E;
        head[0x1A] = 0x03;
        head[0x1C] = char(0xFE);
        head[0x1D] = char(0xFF);
        head[0x1E] = 0x0B;
        head[0x20] = 0x06;
        for (size_t i = 0x4C; i < 512; ++i)
            head[i] = char(0xFF);
    } else {
        while (head.size() < 4096)
            head += "Notes of another program, not a workbook.\n";
    }
    unlink(path.c_str());
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || write(fd, head.data(), head.size()) != ssize_t(head.size()) || ftruncate(fd, kForeignSize) != 0)
        Fail("cannot make " + path);
    close(fd);
}

void MeasureForeign(const std::string& path, const std::string& start)
{
    MakeForeign(path, start);
    std::string alternative = Alternative(path);
    unlink(alternative.c_str());
    ResetPeak();
    auto begin = Clock::now();
    int opened = ExcelOpen(path.c_str());
    int written = ExcelWrite("1");
    double ms = Ms(Clock::now() - begin);
    ExcelOpen(nullptr);
    struct stat st;
    if (opened != 0 || written != 0 || access(alternative.c_str(), F_OK) != 0 || stat(path.c_str(), &st) != 0 ||
        st.st_size != kForeignSize)
        Fail("the foreign file was not left alone with the reading in " + alternative);
    std::printf("foreign size=%lld start=%s ms=%.3f hwm_kb=%ld\n", (long long)kForeignSize, start.c_str(), ms,
                SelfKb("VmHWM"));
    unlink(path.c_str());
    unlink(alternative.c_str());
}

void MeasureSheetStart(const std::string& path, long rows)
{
    struct stat before, after;
    if (ExcelOpen(path.c_str()) != 0 || stat(path.c_str(), &before) != 0)
        Fail("ExcelOpen failed on " + path);
    const long long written = WrittenToStorage();
    const auto start = Clock::now();
    if (ExcelWrite("+123.45") != 0)
        Fail("ExcelWrite failed on " + path);
    const double ms = Ms(Clock::now() - start);
    const long long bytes = WrittenToStorage() - written;
    ExcelOpen(nullptr);
    if (stat(path.c_str(), &after) != 0)
        Fail("cannot look at " + path);
    std::printf("sheet rows=%ld ms=%.3f bytes=%lld grew=%lld\n", rows, ms, bytes,
                (long long)(after.st_size - before.st_size));
}

} // namespace

int main(int argc, char** argv)
{
    std::string folder = ".";
    int writes = 100, bigWrites = -1, opens = 3;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if ((arg == "--writes" || arg == "--big-writes" || arg == "--opens") && i + 1 < argc) {
            int n = std::atoi(argv[++i]);
            if (n < 1)
                Fail(arg + " needs a count of at least 1");
            (arg == "--writes" ? writes : arg == "--big-writes" ? bigWrites : opens) = n;
        } else if (arg.compare(0, 2, "--") != 0) {
            folder = arg;
        } else {
            std::fprintf(stderr, "usage: excel_bench [--writes K] [--big-writes K] [--opens M] [FOLDER]\n");
            return 2;
        }
    }
    if (bigWrites < 0)
        bigWrites = writes;
    std::string path = folder + "/excel_bench.xls";

    for (long rows : {1000L, 65000L, kBigRows}) {
        int k = rows == kBigRows ? bigWrites : writes;
        if ((rows - 1) / kReadingsPerSheet != (rows + k - 1) / kReadingsPerSheet)
            Fail(std::to_string(k) + " readings after " + std::to_string(rows) + " would start a sheet");
        InChild([&] { MakeFile(path, rows); });
        InChild([&] { Measure(path, rows, k, opens); });
    }
    const long sheetRows = kBigRows / kReadingsPerSheet * kReadingsPerSheet;
    InChild([&] { MakeFile(path, sheetRows); });
    InChild([&] { MeasureSheetStart(path, sheetRows); });
    unlink(path.c_str());
    for (const char* start : {"cfb", "text"})
        InChild([&] { MeasureForeign(folder + "/excel_bench_foreign.xls", start); });
    return 0;
}
