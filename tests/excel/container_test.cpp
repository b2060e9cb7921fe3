// The compound file around the workbook, held to MS-CFB strictly at every
// moment: after every commit, after a kill at each write and flush of a
// commit that grows the allocation table, after a failed flush, and on files
// that reach past what their table covers. Every check goes through
// tests/excel/cfb_check, which shares no code with the layer.
#include "excel/bulk.h"
#include "excel/compound_file.h"
#include "excel/examine.h"
#include "excel/excel.h"
#include "tests/excel/cfb_check.h"
#include "tests/excel/support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

using Clock = std::chrono::steady_clock;

// LeakSanitizer cannot run under ptrace: the writers strace runs do without.
constexpr const char* kNoLeakCheck = "ASAN_OPTIONS=detect_leaks=0";

std::vector<std::string> Numbers(long from, long to)
{
    std::vector<std::string> v;
    for (long i = from; i <= to; ++i)
        v.push_back(std::to_string(i));
    return v;
}

// As xlrd shows whole numbers.
std::vector<std::string> Shown(long from, long to)
{
    std::vector<std::string> v;
    for (long i = from; i <= to; ++i)
        v.push_back(std::to_string(i) + ".0");
    return v;
}

std::vector<std::string> ReadingsIn(const std::string& path)
{
    XlsBook book = ReadWithXlrd(path);
    EXPECT_TRUE(book.ok) << path << ": " << book.error;
    return ReadingColumn(book);
}

CfbFacts FactsOf(const std::string& path)
{
    CfbFacts facts;
    std::string error = CheckCfbFile(path, &facts);
    EXPECT_EQ(error, "") << path;
    return facts;
}

uint32_t Get32(const std::string& b, size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

void Put32(std::string& b, size_t at, uint32_t v)
{
    std::memcpy(&b[at], &v, 4);
}

// Where table entry s of a file with one table sector lies.
size_t EntryAt(const std::string& b, uint32_t s)
{
    return 512 + size_t(Get32(b, 76)) * 512 + 4 * size_t(s);
}

long RssKb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// Counts the system calls of one kind in an strace log.
int CountCalls(const std::string& log, const std::string& name)
{
    int n = 0;
    for (size_t at = log.find(name + "("); at != std::string::npos; at = log.find(name + "(", at + 1))
        ++n;
    return n;
}

} // namespace

// The checker itself: a file of ours passes; each fault it exists for is
// reported.
TEST(CfbCheck, FindsEachFault)
{
    ScratchDir dir;
    const std::string path = dir.File("data.xls");
    MakeWorkbookFile(path, 50);
    for (long i = 51; i <= 53; ++i) // free sectors: what single commits leave
        ASSERT_EQ(ExcelAppendMany(path.c_str(), Numbers(i, i), 1767225600), 0);
    const std::string good = ReadFileBytes(path);
    CfbFacts facts;
    ASSERT_EQ(CheckCfbBytes(good, &facts), "");
    ASSERT_EQ(facts.tableSectors, 1u);
    ASSERT_LT(facts.sectors, facts.coverage);
    ASSERT_GT(facts.freeSectors, 0u);
    uint32_t freeSector = 0;
    while (Get32(good, EntryAt(good, freeSector)) != 0xFFFFFFFF)
        ++freeSector;

    struct Case {
        const char* what;
        std::function<void(std::string&)> spoil;
    };
    const Case cases[] = {
        {"entry past the end not FREESECT",
         [&](std::string& b) { Put32(b, EntryAt(b, facts.sectors + 1), 3); }},
        {"sector in no chain not FREESECT",
         [&](std::string& b) { Put32(b, EntryAt(b, freeSector), 0xFFFFFFFE); }},
        {"table sector not marked FATSECT",
         [&](std::string& b) { Put32(b, EntryAt(b, Get32(b, 76)), 0xFFFFFFFE); }},
        {"part sector at the end", [](std::string& b) { b += "xyz"; }},
        {"sectors past the coverage",
         [&](std::string& b) { b.resize(512 + (facts.coverage + 1) * 512, '\0'); }},
        {"directory sector in two chains", [&](std::string& b) { Put32(b, 48, Get32(b, 76)); }},
        {"stream of more than 0x80000000 bytes",
         [](std::string& b) { Put32(b, 512 + size_t(Get32(b, 48)) * 512 + 128 + 120, 0x80000001); }},
    };
    for (const Case& c : cases) {
        std::string bad = good;
        c.spoil(bad);
        EXPECT_NE(CheckCfbBytes(bad), "") << c.what;
    }
}

// Grown in every way the layer grows a file, the container is strictly
// valid after every commit: table sectors added one reading at a time, in
// batches, in one big commit that first commits table sectors alone, and
// past the 109 table sectors the header names.
TEST(StrictContainer, EveryCommitLeavesAStrictlyValidFile)
{
    struct Case {
        const char* what;
        long batch; // readings per commit
        long commits;
    };
    const Case cases[] = {
        {"one reading per commit, over three table sectors", 1, 0},
        {"batches of 700", 700, 30},
        {"one commit of 40,000 on a small file", 40000, 1},
        {"batches of 40,000 past 109 table sectors", 40000, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = dir.File("data.xls");
        MakeWorkbookFile(path, 10);
        long next = 11;
        uint32_t tablesSeen = FactsOf(path).tableSectors;
        int tableGrowths = 0;
        for (long commit = 0; c.commits == 0 ? tableGrowths < 3 : commit < c.commits; ++commit) {
            ASSERT_EQ(ExcelAppendMany(path.c_str(), Numbers(next, next + c.batch - 1), 1767225600), 0);
            next += c.batch;
            CfbFacts facts;
            ASSERT_EQ(CheckCfbFile(path, &facts), "") << "after reading " << next - 1;
            ASSERT_GE(facts.coverage, facts.sectors + 16) << "no reserve after reading " << next - 1;
            if (facts.tableSectors != tablesSeen)
                ++tableGrowths;
            tablesSeen = facts.tableSectors;
        }
        if (c.batch == 40000 && c.commits > 1) {
            EXPECT_GT(tablesSeen, 109u);
        }
        std::vector<std::string> readings = ReadingsIn(path);
        ASSERT_EQ(readings.size(), size_t(next - 1));
        EXPECT_EQ(readings.front(), "1.0");
        EXPECT_EQ(readings.back(), std::to_string(next - 1) + ".0");
    }
}

// A writer killed at each write, flush and size change of a commit that
// grows the allocation table: after each kill the file is strictly valid
// and ours and holds every confirmed reading once, in order; the next
// writer appends, and the file is strictly valid again.
TEST(StrictContainer, KillAtEachWriteAndFlushOfACommitThatGrowsTheTable)
{
    struct Case {
        const char* what;
        long count; // readings of the killed commit
    };
    const Case cases[] = {
        {"one reading whose commit adds a table sector", 1},
        {"2,000 readings at once, committed after table sectors alone", 2000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = dir.File("data.xls");
        MakeWorkbookFile(path, 100);
        long have = 100;
        std::string before;
        if (c.count == 1) {
            // Up to the commit that adds a table sector: in batches until
            // close, then reading by reading.
            while (FactsOf(path).coverage - FactsOf(path).sectors > 40) {
                ASSERT_EQ(ExcelAppendMany(path.c_str(), Numbers(have + 1, have + 20), 1767225600), 0);
                have += 20;
            }
            for (uint32_t tables = FactsOf(path).tableSectors;;) {
                before = ReadFileBytes(path);
                ASSERT_EQ(ExcelAppendMany(path.c_str(), Numbers(have + 1, have + 1), 1767225600), 0);
                if (FactsOf(path).tableSectors != tables)
                    break;
                ++have;
            }
        } else {
            before = ReadFileBytes(path);
        }
        const std::string log = dir.File("strace.log");
        auto killedRun = [&](const std::string& inject) {
            std::vector<std::string> argv = {"/usr/bin/strace",
                                             "-f",
                                             "-qq",
                                             "-E",
                                             kNoLeakCheck,
                                             "-o",
                                             log,
                                             "-e",
                                             "trace=pwrite64,fdatasync,ftruncate"};
            if (!inject.empty()) {
                argv.push_back("-e");
                argv.push_back(inject);
            }
            argv.push_back(WriterPath());
            argv.push_back(path);
            if (c.count == 1) {
                argv.push_back(std::to_string(have + 1));
            } else {
                argv.push_back("--bulk");
                argv.push_back(std::to_string(have + 1));
                argv.push_back(std::to_string(c.count));
            }
            return RunProcess(argv);
        };
        WriteFileBytes(path, before);
        ProcessResult whole = killedRun("");
        ASSERT_EQ(whole.exitCode, 0) << whole.err;
        const std::string calls = ReadFileBytes(log);
        ASSERT_GT(FactsOf(path).tableSectors, Get32(before, 44)) << "the commit did not grow the table";
        if (c.count > 1) {
            ASSERT_GE(CountCalls(calls, "fdatasync"), 4) << "no commit of table sectors alone first";
        }
        int kills = 0;
        for (const char* call : {"pwrite64", "fdatasync", "ftruncate"}) {
            const int n = CountCalls(calls, call);
            ASSERT_GT(n, 0) << call;
            for (int when = 1; when <= n; ++when) {
                SCOPED_TRACE(std::string(call) + " " + std::to_string(when));
                WriteFileBytes(path, before);
                ProcessResult killed =
                    killedRun("inject=" + std::string(call) + ":signal=SIGKILL:when=" + std::to_string(when));
                ASSERT_NE(killed.exitCode, 0) << "not killed";
                ++kills;
                ASSERT_EQ(CheckCfbFile(path), "");
                ASSERT_EQ(ExamineWorkbookFile(path.c_str()), WorkbookKind::Own);
                // The killed commit is all there or not at all.
                std::vector<std::string> after = ReadingsIn(path);
                const bool committed = after.size() == size_t(have + c.count);
                ASSERT_TRUE(after.size() == size_t(have) || committed) << after.size() << " readings";
                ASSERT_EQ(after, committed ? Shown(1, have + c.count) : Shown(1, have));
                // The next writer appends, and leaves a strictly valid file.
                const long last = committed ? have + c.count : have;
                ProcessResult next =
                    RunProcess({WriterPath(), path, "--bulk", std::to_string(last + 1), "1"});
                ASSERT_EQ(next.out, "0\n") << next.err;
                ASSERT_EQ(CheckCfbFile(path), "");
                ASSERT_EQ(ReadingsIn(path), Shown(1, last + 1));
            }
        }
        std::printf("%s: %d kills\n", c.what, kills);
    }
}

// Bytes that no committed state accounts for: within the bound past the
// table's coverage the file is ours and the next commit cuts them away;
// beyond it the file is not ours, told from its size alone (also for a
// sparse file of 64 GiB) and left as it is.
TEST(PastCoverage, JudgedFromTheSizeAndReclaimedWithinTheBound)
{
    struct Case {
        const char* what;
        // the new size from the committed file's size and its coverage end
        std::function<off_t(off_t size, off_t coverageEnd)> size; // null: a killed commit's growth
        bool ours;
    };
    const off_t kLimit = off_t(CompoundFile::kPastCoverageLimit);
    const Case cases[] = {
        {"a few bytes appended", [](off_t size, off_t) { return size + 100; }, true},
        {"extended to the coverage's end (free sectors)", [](off_t, off_t end) { return end; }, true},
        {"one killed commit's growth", nullptr, true},
        {"a few bytes past the coverage", [](off_t, off_t end) { return end + 100; }, true},
        {"exactly the bound past the coverage", [&](off_t, off_t end) { return end + kLimit; }, true},
        {"one sector more than the bound", [&](off_t, off_t end) { return end + kLimit + 512; }, false},
        {"sparse to 1 GiB", [](off_t, off_t) { return off_t(1) << 30; }, false},
        {"sparse to 8 GiB", [](off_t, off_t) { return off_t(8) << 30; }, false},
        {"sparse to 64 GiB", [](off_t, off_t) { return off_t(64) << 30; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = dir.File("data.xls");
        MakeWorkbookFile(path, 30);
        const CfbFacts facts = FactsOf(path);
        const off_t size = off_t(512 + uint64_t(facts.sectors) * 512);
        off_t target;
        if (c.size) {
            target = c.size(size, off_t(512 + facts.coverage * 512));
            ASSERT_EQ(truncate(path.c_str(), target), 0);
        } else {
            // 60 readings in one commit, killed at the flush before its
            // header: all its sectors written, none committed.
            ProcessResult r =
                RunProcess({"/usr/bin/strace", "-f", "-qq", "-E", kNoLeakCheck, "-o", "/dev/null", "-e",
                            "trace=fdatasync", "-e", "inject=fdatasync:signal=SIGKILL:when=1", WriterPath(),
                            path, "--bulk", "100", "60"});
            ASSERT_NE(r.exitCode, 0);
            struct stat st;
            ASSERT_EQ(stat(path.c_str(), &st), 0);
            target = st.st_size;
            ASSERT_GT(target, size) << "the killed commit left no growth";
            ASSERT_EQ(CheckCfbFile(path), "");
        }

        EXPECT_EQ(ExamineWorkbookFile(path.c_str()), c.ours ? WorkbookKind::Own : WorkbookKind::Foreign);
        const long rss = RssKb();
        const auto start = Clock::now();
        ASSERT_EQ(ExcelOpen(path.c_str()), 0);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const long grew = RssKb() - rss;
        std::printf("%s: ExcelOpen %.2f ms, resident memory %+ld kB\n", c.what, ms, grew);
        EXPECT_LT(ms, 5000);
        EXPECT_LT(grew, 200 * 1024);
        ASSERT_EQ(ExcelWrite("31"), 0);
        ExcelOpen(nullptr);

        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        if (c.ours) {
            EXPECT_EQ(CheckCfbFile(path), "");
            EXPECT_LE(st.st_size, off_t(512 + FactsOf(path).coverage * 512));
            EXPECT_EQ(ReadingsIn(path), Shown(1, 31));
            EXPECT_FALSE(FileExists(dir.File("data-1.xls")));
        } else {
            EXPECT_EQ(st.st_size, target) << "a file not ours was changed";
            EXPECT_EQ(ReadingsIn(dir.File("data-1.xls")), std::vector<std::string>{"31.0"});
        }
    }
}

// What the earlier form of the layer could leave in a file otherwise ours:
// sectors in no chain whose entries are not free, and entries past the end
// that are not free. The file is ours; the next commit mends it.
TEST(StrictContainer, LeakedSectorsAndStaleEntriesAreMendedByTheNextCommit)
{
    struct Case {
        const char* what;
        std::function<void(std::string&, const CfbFacts&)> spoil;
    };
    auto freeSectors = [](const std::string& b, const CfbFacts& f) {
        std::vector<uint32_t> v;
        for (uint32_t s = 0; s < f.sectors; ++s)
            if (Get32(b, EntryAt(b, s)) == 0xFFFFFFFF)
                v.push_back(s);
        return v;
    };
    const Case cases[] = {
        {"leaked sectors marked as chain ends and links",
         [&](std::string& b, const CfbFacts& f) {
             std::vector<uint32_t> v = freeSectors(b, f);
             for (size_t i = 0; i < v.size(); ++i)
                 Put32(b, EntryAt(b, v[i]), i % 2 ? 0xFFFFFFFE : v[0]);
         }},
        {"a leaked sector marked FATSECT",
         [&](std::string& b, const CfbFacts& f) {
             Put32(b, EntryAt(b, freeSectors(b, f).back()), 0xFFFFFFFD);
         }},
        {"stale entries past the end",
         [](std::string& b, const CfbFacts& f) {
             for (uint32_t s = f.sectors; s < f.sectors + 20; ++s)
                 Put32(b, EntryAt(b, s), s + 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = dir.File("data.xls");
        MakeWorkbookFile(path, 20);
        // Free sectors in the file: from a few single-reading commits.
        for (long i = 21; i <= 25; ++i)
            ASSERT_EQ(ExcelAppendMany(path.c_str(), Numbers(i, i), 1767225600), 0);
        std::string bytes = ReadFileBytes(path);
        const CfbFacts facts = FactsOf(path);
        ASSERT_GT(facts.freeSectors, 0u);
        c.spoil(bytes, facts);
        WriteFileBytes(path, bytes);
        ASSERT_NE(CheckCfbFile(path), "");
        ASSERT_EQ(ExamineWorkbookFile(path.c_str()), WorkbookKind::Own);
        ASSERT_EQ(ExcelAppendMany(path.c_str(), Numbers(26, 26), 1767225600), 0);
        EXPECT_EQ(CheckCfbFile(path), "");
        EXPECT_EQ(ReadingsIn(path), Shown(1, 26));
    }
}

// When the flush after the header fails, whether the disk keeps the new
// header or the one before is unknown: the sectors of the state before must
// survive the next commit. Here the flush fails for real (EIO injected);
// after the next reading, the file with the old header put back is still a
// strictly valid workbook with the old readings.
TEST(StrictContainer, FreedSectorsWaitUntilACommitHasFlushed)
{
    ScratchDir dir;
    const std::string path = dir.File("data.xls");
    MakeWorkbookFile(path, 40);
    const std::string oldHeader = ReadFileBytes(path).substr(0, 512);
    // ExcelOpen flushes nothing: the 2nd fdatasync is the one after the
    // first reading's header.
    ProcessResult r = RunProcess({"/usr/bin/strace", "-f", "-qq", "-E", kNoLeakCheck, "-o", "/dev/null", "-e",
                                  "trace=fdatasync", "-e", "inject=fdatasync:error=EIO:when=2", WriterPath(),
                                  path, "41", "42"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ASSERT_EQ(r.out, "0\n-1\n0\n");
    EXPECT_EQ(CheckCfbFile(path), "");
    EXPECT_EQ(ReadingsIn(path), Shown(1, 42));

    std::string old = ReadFileBytes(path);
    old.replace(0, 512, oldHeader);
    const std::string oldPath = dir.File("old.xls");
    WriteFileBytes(oldPath, old);
    EXPECT_EQ(CheckCfbFile(oldPath), "");
    EXPECT_EQ(ReadingsIn(oldPath), Shown(1, 40));

    // Once a commit has flushed, they are free again: the file stops growing
    // by them.
    ASSERT_EQ(ExcelAppendMany(path.c_str(), Numbers(43, 43), 1767225600), 0);
    EXPECT_EQ(CheckCfbFile(path), "");
    EXPECT_EQ(ReadingsIn(path), Shown(1, 43));
}

// A version 3 stream stays within 0x80000000 bytes: a commit past it fails
// with EFBIG and leaves the file byte for byte as it was.
TEST(StrictContainer, StreamLimitFailsWithEfbigAndChangesNothing)
{
    ScratchDir dir;
    const std::string path = dir.File("data.xls");
    MakeWorkbookFile(path, 20);
    const std::string before = ReadFileBytes(path);
    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    CompoundFile file;
    int error = 0;
    ASSERT_EQ(file.Load(fd, &error), CompoundFile::LoadResult::Ok);
    const uint64_t size = file.StreamSize();
    auto source = [&](uint64_t offset, uint8_t* buf, size_t n) {
        if (offset < size) {
            int e;
            return file.ReadStream(offset, std::min<uint64_t>(n, size - offset), buf, &e);
        }
        std::memset(buf, 0, n);
        return true;
    };
    for (uint64_t newSize : {CompoundFile::kMaxStreamSize + 1, uint64_t(0xFFFFFFFF), uint64_t(1) << 33}) {
        EXPECT_EQ(file.Commit(newSize, {{size - 1, newSize}}, source), EFBIG) << newSize;
        EXPECT_EQ(ReadFileBytes(path), before) << newSize;
    }
    // Below the limit the same file takes a commit.
    EXPECT_EQ(file.Commit(size + 512, {{size - 1, size + 512}}, source), 0);
    close(fd);
    EXPECT_EQ(CheckCfbFile(path), "");
}

// A file whose chains fill its table's coverage to the last sector, with no
// free sector left (as the earlier form of the layer could leave one): the
// first table sector cannot be placed inside the coverage, so that one step
// places it past the coverage, within the bound. The stream survives and
// the file is strictly valid after each commit.
TEST(StrictContainer, AFileWithoutRoomGrowsItsTableOnce)
{
    ScratchDir dir;
    const std::string path = dir.File("full.cfb");
    // Sector 0 the table, 1 the directory, 2..127 the stream.
    std::string b(512 + 128 * 512, '\0');
    const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::memcpy(&b[0], sig, 8);
    b[24] = 0x3E;
    b[26] = 3;
    b[28] = char(0xFE);
    b[29] = char(0xFF);
    b[30] = 9;
    b[32] = 6;
    Put32(b, 44, 1);
    Put32(b, 48, 1);
    Put32(b, 56, 4096);
    Put32(b, 60, 0xFFFFFFFE);
    Put32(b, 68, 0xFFFFFFFE);
    for (size_t i = 0; i < 109; ++i)
        Put32(b, 76 + 4 * i, i == 0 ? 0 : 0xFFFFFFFF);
    const size_t table = 512, directory = 1024;
    Put32(b, table, 0xFFFFFFFD);
    Put32(b, table + 4, 0xFFFFFFFE);
    for (uint32_t s = 2; s < 128; ++s)
        Put32(b, table + 4 * s, s + 1 < 128 ? s + 1 : 0xFFFFFFFE);
    auto entry = [&](size_t at, const char* name, uint8_t type, uint32_t child, uint32_t start,
                     uint32_t size) {
        for (size_t i = 0; name[i]; ++i)
            b[at + 2 * i] = name[i];
        b[at + 64] = char(2 * (std::strlen(name) + 1));
        b[at + 66] = char(type);
        b[at + 67] = 1;
        Put32(b, at + 68, 0xFFFFFFFF);
        Put32(b, at + 72, 0xFFFFFFFF);
        Put32(b, at + 76, child);
        Put32(b, at + 116, start);
        Put32(b, at + 120, size);
    };
    entry(directory, "Root Entry", 5, 1, 0xFFFFFFFE, 0);
    entry(directory + 128, "Workbook", 2, 0xFFFFFFFF, 2, 126 * 512);
    for (size_t at : {directory + 256, directory + 384})
        for (size_t link : {68, 72, 76})
            Put32(b, at + link, 0xFFFFFFFF);
    std::string stream;
    for (uint32_t k = 0; k < 126; ++k)
        stream += std::string(512, char(k));
    b.replace(512 + 2 * 512, stream.size(), stream);
    WriteFileBytes(path, b);
    ASSERT_EQ(CheckCfbFile(path), "");

    int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    CompoundFile file;
    int error = 0;
    ASSERT_EQ(file.Load(fd, &error), CompoundFile::LoadResult::Ok);
    for (int commit = 1; commit <= 3; ++commit) {
        const uint64_t size = file.StreamSize(), newSize = size + 700;
        auto source = [&](uint64_t offset, uint8_t* buf, size_t n) {
            for (size_t i = 0; i < n; ++i)
                buf[i] = offset + i < stream.size() ? uint8_t(stream[offset + i]) : uint8_t(0x5A);
            return true;
        };
        ASSERT_EQ(file.Commit(newSize, {{size, newSize}}, source), 0) << "commit " << commit;
        ASSERT_EQ(CheckCfbFile(path), "") << "commit " << commit;
        std::string back(size_t(newSize), '\0');
        ASSERT_TRUE(file.ReadStream(0, back.size(), reinterpret_cast<uint8_t*>(&back[0]), &error));
        ASSERT_EQ(back.substr(0, stream.size()), stream);
        ASSERT_EQ(back.substr(stream.size()), std::string(size_t(newSize) - stream.size(), char(0x5A)));
    }
    close(fd);
    CfbFacts facts;
    ASSERT_EQ(CheckCfbFile(path, &facts), "");
    EXPECT_GE(facts.tableSectors, 2u);
}
