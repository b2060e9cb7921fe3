// Files this layer did not write are never touched, whatever stands at
// data.xls: another program's file, a link, a FIFO, a device, a file without
// write permission, also when it appears there during a connection.
// Most of these run the writer as a child process, to see its standard
// error and to fail instead of hanging when a call blocks.
#include "excel/examine.h"
#include "excel/excel.h"
#include "tests/excel/support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// A workbook of another program (Gnumeric's), made from a CSV.
std::string ForeignXls()
{
    // The bytes are returned rather than the path, so each case can write them at whatever name it
    // needs, and a data.xls can later be compared with them byte for byte.
    ScratchDir dir;
    std::string csv = dir.File("made.csv");
    WriteFileBytes(csv, "Name,Weight\nsample,12.5\n");
    std::string xls = dir.File("made.xls");
    // The CSV is converted by ssconvert into a BIFF8 workbook. A failed conversion is recorded as
    // a test failure, but the test goes on with whatever ReadFileBytes then returns.
    ProcessResult r = RunProcess({"/usr/bin/ssconvert", "--export-type=Gnumeric_Excel:excel_biff8", csv, xls});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadFileBytes(xls);
}

std::string RandomBytes(size_t n)
{
    // The fixed seed makes every call with the same n yield the same bytes. char(random()) keeps
    // only the low eight bits of each 32-bit draw.
    std::mt19937 random(7);
    std::string bytes;
    for (size_t i = 0; i < n; ++i)
        bytes.push_back(char(random()));
    return bytes;
}

// A workbook of ours with that many readings, as bytes.
std::string OwnBytes(int readings)
{
    // MakeWorkbookFile with n readings holds 1.0 to n.0, as the in-place test shows. So
    // OwnBytes(3) reads back as {"1.0", "2.0", "3.0"}.
    ScratchDir d;
    MakeWorkbookFile(d.File("x.xls"), readings);
    return ReadFileBytes(d.File("x.xls"));
}

// The first half of a file, in whole 512-byte sectors: rows are lost.
std::string HalfOf(const std::string& file) { return file.substr(0, file.size() / 2 / 512 * 512); }

struct stat StatOf(const std::string& path)
{
    // Zero-initialised, so a path lstat cannot reach gives st_ino 0 and st_mode 0, not garbage.
    // lstat looks at a link itself, not at what it points to, so a link left in place keeps the
    // same inode and mode.
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

std::string LinkTarget(const std::string& path)
{
    // readlink does not NUL-terminate and may fill the buffer, hence the size one short of it. A
    // regular file, a missing path or any failure (n == -1) gives "". A link to "notes.txt" gives
    // those nine characters.
    char target[512] = {};
    ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
    return n > 0 ? std::string(target, size_t(n)) : "";
}

// The readings of data-1.xls (or another) as xlrd reads them.
std::vector<std::string> ReadingsIn(const std::string& path)
{
    // xlrd warnings count as a failure here, as well as a book xlrd cannot open.
    XlsBook book = ReadWithXlrd(path);
    EXPECT_TRUE(book.ok) << path << ": " << book.error;
    EXPECT_EQ(book.warnings, "") << path;
    return ReadingColumn(book);
}

// ExamineWorkbookFile on a thread; when it has not returned after the
// deadline (an open that blocks on a FIFO), the FIFO is opened from here to
// release it and the result is Unreachable with *blocked set.
WorkbookKind ExamineWithDeadline(const std::string& path, bool* blocked)
{
    // The examination runs on its own thread so that a call stuck in open can be timed from here.
    // The future becomes ready only when ExamineWorkbookFile returns.
    std::packaged_task<WorkbookKind()> task([path] { return ExamineWorkbookFile(path.c_str()); });
    std::future<WorkbookKind> result = task.get_future();
    std::thread thread(std::move(task));
    *blocked = result.wait_for(20s) != std::future_status::ready;
    if (*blocked) {
        // The read end is opened first because a non-blocking write-only open of a FIFO fails
        // while it has no reader. With both ends open, the examining thread's open finds its
        // counterpart and returns. The thread is joined before these ends are closed, so they stay
        // open until it is done. The thread's own result is dropped, and the caller tells this
        // case apart by *blocked. On a path that is not a FIFO these opens may fail, and close
        // then gets -1.
        int r = open(path.c_str(), O_RDONLY | O_NONBLOCK);
        int w = open(path.c_str(), O_WRONLY | O_NONBLOCK);
        thread.join();
        close(r);
        close(w);
        return WorkbookKind::Unreachable;
    }
    thread.join();
    return result.get();
}

const char* KindName(WorkbookKind k)
{
    // Names are compared as strings so that a failing EXPECT_STREQ prints the kind by name. "?"
    // covers any value outside the five listed.
    switch (k) {
    case WorkbookKind::Absent: return "Absent";
    case WorkbookKind::Own: return "Own";
    case WorkbookKind::EarlierOwn: return "EarlierOwn";
    case WorkbookKind::Foreign: return "Foreign";
    case WorkbookKind::Unreachable: return "Unreachable";
    }
    return "?";
}

} // namespace

// What ExamineWorkbookFile makes of each thing that can stand at a path.
TEST(ForeignFile, ExamineTellsWhatIsAtThePath)
{
    // Only the lowest bit of the first byte is flipped and the rest is identical. The expected
    // Foreign therefore depends on the start of the file alone.
    const std::string own = OwnBytes(3);
    std::string signature = own;
    signature[0] ^= 0x01;
    struct Case {
        const char* what;
        std::function<void(const ScratchDir&, const std::string&)> make;
        WorkbookKind kind;
    };
    // b is captured by value, so each maker writes its own bytes even after the lambda that built
    // it has returned.
    auto bytes = [](std::string b) {
        return [b](const ScratchDir&, const std::string& path) { WriteFileBytes(path, b); };
    };
    const Case cases[] = {
        {"nothing", [](const ScratchDir&, const std::string&) {}, WorkbookKind::Absent},
        {"workbook of ours", bytes(own), WorkbookKind::Own},
        {"written by ExcelWrite",
         [](const ScratchDir&, const std::string& path) {
             // The file is made by the library itself, so Own must also cover what ExcelWrite
             // produces, not only MakeWorkbookFile's output.
             ExcelOpen(path.c_str());
             ExcelWrite("1.5");
             ExcelOpen(nullptr);
         },
         WorkbookKind::Own},
        {"empty file", bytes(""), WorkbookKind::Foreign},
        {"random bytes", bytes(RandomBytes(5000)), WorkbookKind::Foreign},
        {"xls of another program", bytes(ForeignXls()), WorkbookKind::Foreign},
        {"ours cut to half", bytes(HalfOf(own)), WorkbookKind::Foreign},
        {"ours with its signature changed", bytes(signature), WorkbookKind::Foreign},
        {"link to a workbook of ours",
         [&](const ScratchDir& d, const std::string& path) {
             // The relative target resolves in the link's own folder, so the link really reaches a
             // workbook of ours. It is still expected as Foreign, like every link case here.
             WriteFileBytes(d.File("real.xls"), own);
             symlink("real.xls", path.c_str());
         },
         WorkbookKind::Foreign},
        {"dangling link", [](const ScratchDir&, const std::string& path) { symlink("nowhere.xls", path.c_str()); },
         WorkbookKind::Foreign},
        {"folder", [](const ScratchDir&, const std::string& path) { mkdir(path.c_str(), 0755); },
         WorkbookKind::Foreign},
        {"FIFO", [](const ScratchDir&, const std::string& path) { mkfifo(path.c_str(), 0644); },
         WorkbookKind::Foreign},
        {"link to /dev/null", [](const ScratchDir&, const std::string& path) { symlink("/dev/null", path.c_str()); },
         WorkbookKind::Foreign},
    };
    // Each case gets a fresh folder. blocked must stay false: the FIFO case has to be classified
    // without its open waiting.
    for (const Case& c : cases) {
        ScratchDir dir;
        std::string path = dir.File("data.xls");
        c.make(dir, path);
        bool blocked = false;
        EXPECT_STREQ(KindName(ExamineWithDeadline(path, &blocked)), KindName(c.kind)) << c.what;
        EXPECT_FALSE(blocked) << c.what;
    }

    // A regular file stands where a folder is needed, so data.xls under it cannot even be looked
    // up. The expected result is Unreachable rather than Absent. No deadline is used because
    // nothing here can block.
    ScratchDir dir;
    WriteFileBytes(dir.File("plain"), "not a folder");
    EXPECT_STREQ(KindName(ExamineWorkbookFile(dir.File("plain/data.xls").c_str())), "Unreachable");
}

TEST(ForeignFile, IsLeftAsItIsAndReadingsGoToData1)
{
    const std::string own = OwnBytes(1);
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"xls of another program", ForeignXls()},
        {"random bytes", RandomBytes(5000)},
        {"empty file", ""},
        {"our file cut to half", HalfOf(own)},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        WriteFileBytes(dir.File("data.xls"), c.bytes);
        // The output holds one line for ExcelOpen and one per reading, so "0\n0\n0\n" means all
        // three calls returned 0.
        ProcessResult r = RunProcess({WriterPath(), dir.File("data.xls"), "1.5", "abc"}, 60000);
        EXPECT_EQ(r.exitCode, 0) << c.what;
        EXPECT_EQ(r.out, "0\n0\n0\n") << c.what;
        // Exactly one line on standard error, naming where the readings went, however many
        // readings were written.
        EXPECT_EQ(CountLines(r.err), 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("data-1.xls"), std::string::npos) << c.what << ": " << r.err;
        // EXPECT_TRUE over == keeps the binary contents out of the failure message, which a byte
        // comparison with EXPECT_EQ would print.
        EXPECT_TRUE(ReadFileBytes(dir.File("data.xls")) == c.bytes) << "changed" << c.what;
        // A numeric reading reads back in number form (1 gives "1.0" in other tests). "1.5" and
        // "abc" come back unchanged.
        EXPECT_EQ(ReadingsIn(dir.File("data-1.xls")), (std::vector<std::string>{"1.5", "abc"})) << c.what;
        EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"data-1.xls", "data.xls"})) << c.what;
    }
}

// ExcelOpen alone finds data-1.xls but creates it only with a reading.
TEST(ForeignFile, NoData1WithoutAReading)
{
    // The diversion is announced at connect time, yet data-1.xls must not exist until a reading
    // arrives.
    ScratchDir dir;
    std::string foreign = RandomBytes(3000);
    WriteFileBytes(dir.File("data.xls"), foreign);
    ProcessResult r = RunProcess({WriterPath(), dir.File("data.xls")}, 60000);
    EXPECT_EQ(r.out, "0\n");
    EXPECT_EQ(CountLines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("data-1.xls"), std::string::npos) << r.err;
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data.xls"});
    EXPECT_TRUE(ReadFileBytes(dir.File("data.xls")) == foreign) << "changed";
}

TEST(ForeignFile, NextRunAppendsToData1AndSkipsForeignData1)
{
    ScratchDir dir;
    std::string foreign = RandomBytes(3000);
    WriteFileBytes(dir.File("data.xls"), foreign);
    // The second run must recognise the data-1.xls made by the first as ours and append to it, so
    // the two runs end as {"1.0", "2.0"}.
    ASSERT_EQ(RunProcess({WriterPath(), dir.File("data.xls"), "1"}).out, "0\n0\n");
    ASSERT_EQ(RunProcess({WriterPath(), dir.File("data.xls"), "2"}).out, "0\n0\n");
    EXPECT_EQ(ReadingsIn(dir.File("data-1.xls")), (std::vector<std::string>{"1.0", "2.0"}));

    // A foreign data-1.xls as well, and a folder at data-2.xls: on to data-3.xls.
    ScratchDir dir2;
    // A foreign data-1.xls and a folder at data-2.xls must both be skipped, which makes data-3.xls
    // the first usable name.
    WriteFileBytes(dir2.File("data.xls"), foreign);
    WriteFileBytes(dir2.File("data-1.xls"), foreign);
    mkdir(dir2.File("data-2.xls").c_str(), 0755);
    ProcessResult r = RunProcess({WriterPath(), dir2.File("data.xls"), "7"});
    EXPECT_EQ(r.out, "0\n0\n");
    EXPECT_NE(r.err.find("data-3.xls"), std::string::npos) << r.err;
    EXPECT_TRUE(ReadFileBytes(dir2.File("data-1.xls")) == foreign) << "changed";
    EXPECT_EQ(ReadingsIn(dir2.File("data-3.xls")), std::vector<std::string>{"7.0"});
}

// Whatever is planted at data.xls before the connection: ExcelOpen and
// ExcelWrite return at once, nothing there or behind it changes, and the
// readings go to data-1.xls with one line on standard error.
TEST(HostileFolder, PlantedAtDataXlsNothingIsFollowedBlockedOrChanged)
{
    // A workbook of ours with two readings, the target of the link case and the read-only case
    // below.
    const std::string own = OwnBytes(2);
    struct Case {
        const char* what;
        std::function<void(const ScratchDir&)> plant;
    };
    const Case cases[] = {
        {"link to a file of the user's",
         [](const ScratchDir& d) {
             WriteFileBytes(d.File("notes.txt"), "my notes\n");
             symlink("notes.txt", d.File("data.xls").c_str());
         }},
        {"link to a workbook of ours",
         [&](const ScratchDir& d) {
             WriteFileBytes(d.File("real.xls"), own);
             // Unlike the relative link above, this one points by the full path from d.File.
             symlink(d.File("real.xls").c_str(), d.File("data.xls").c_str());
         }},
        {"dangling link", [](const ScratchDir& d) { symlink("missing.xls", d.File("data.xls").c_str()); }},
        {"link to /dev/null", [](const ScratchDir& d) { symlink("/dev/null", d.File("data.xls").c_str()); }},
        {"FIFO", [](const ScratchDir& d) { mkfifo(d.File("data.xls").c_str(), 0666); }},
        {"workbook of ours without write permission",
         [&](const ScratchDir& d) {
             WriteFileBytes(d.File("data.xls"), own);
             // Mode 0444 makes even a workbook of ours unwritable here. It must be left alone and
             // the readings diverted like any foreign file.
             chmod(d.File("data.xls").c_str(), 0444);
         }},
    };
    for (const Case& c : cases) {
        ScratchDir dir;
        c.plant(dir);
        // The snapshot is taken before the writer runs: folder entries, the entry itself as lstat
        // sees it, a link's target, and the files a link could lead to. A FIFO is never read,
        // because that read would block, so plainBytes is filled only for a regular file.
        const std::vector<std::string> entries = dir.Entries();
        const struct stat before = StatOf(dir.File("data.xls"));
        const std::string link = LinkTarget(dir.File("data.xls"));
        const std::string notes = ReadFileBytes(dir.File("notes.txt"));
        const std::string real = ReadFileBytes(dir.File("real.xls"));
        const std::string plainBytes = S_ISREG(before.st_mode) ? ReadFileBytes(dir.File("data.xls")) : "";

        // The timeout turns a writer stuck on the FIFO or a device into timedOut, not a hang of
        // the test.
        ProcessResult r = RunProcess({WriterPath(), dir.File("data.xls"), "1.25", "abc"}, 20000);
        EXPECT_FALSE(r.timedOut) << c.what << ": blocked";
        EXPECT_EQ(r.exitCode, 0) << c.what;
        EXPECT_EQ(r.out, "0\n0\n0\n") << c.what;
        EXPECT_EQ(CountLines(r.err), 1) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("data-1.xls"), std::string::npos) << c.what << ": " << r.err;

        const struct stat after = StatOf(dir.File("data.xls"));
        // Same inode, mode and link target from lstat: the very entry that was planted is still
        // there, neither replaced nor followed.
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
        EXPECT_EQ(LinkTarget(dir.File("data.xls")), link) << c.what;
        EXPECT_TRUE(ReadFileBytes(dir.File("notes.txt")) == notes) << "changed" << c.what;
        EXPECT_TRUE(ReadFileBytes(dir.File("real.xls")) == real) << "changed" << c.what;
        if (S_ISREG(before.st_mode)) {
            EXPECT_TRUE(ReadFileBytes(dir.File("data.xls")) == plainBytes) << "changed" << c.what;
        }
        // Following the dangling link would create missing.xls. It must stay absent.
        EXPECT_FALSE(FileExists(dir.File("missing.xls"))) << c.what;
        // The folder must end as it began, with data-1.xls as its only new name.
        std::vector<std::string> expected = entries;
        expected.insert(expected.begin(), "data-1.xls");
        EXPECT_EQ(dir.Entries(), expected) << c.what;
        EXPECT_EQ(ReadingsIn(dir.File("data-1.xls")), (std::vector<std::string>{"1.25", "abc"})) << c.what;
    }
}

// What happens to data.xls between two readings of one connection. A file
// that is no longer ours is never written to: the next readings go to
// data-1.xls with one line on standard error. A workbook of ours put there
// is appended to; a data.xls simply deleted is made again.
TEST(HostileFolder, DataXlsChangedDuringAConnection)
{
    const std::string foreignXls = ForeignXls();
    const std::string random = RandomBytes(4000);
    const std::string other = OwnBytes(3);
    // ToData1 means diverted to data-1.xls with one error line. AppendedThere means written into
    // the new data.xls. NewDataXls means data.xls made again.
    enum Outcome { ToData1, AppendedThere, NewDataXls };
    struct Case {
        const char* what;
        std::function<void(const ScratchDir&)> change;
        Outcome outcome;
    };
    auto path = [](const ScratchDir& d) { return d.File("data.xls"); };
    const Case cases[] = {
        {"another program's workbook renamed over it",
         [&](const ScratchDir& d) {
             WriteFileBytes(d.File("other.xls"), foreignXls);
             // rename puts a new inode at data.xls while the session's earlier file is unlinked.
             rename(d.File("other.xls").c_str(), path(d).c_str());
         },
         ToData1},
        {"deleted and a foreign file put there",
         [&](const ScratchDir& d) {
             unlink(path(d).c_str());
             WriteFileBytes(path(d), random);
         },
         ToData1},
        {"overwritten in place by another program",
         [&](const ScratchDir& d) {
             // Same inode, new contents. Recognising the change therefore cannot rest on the inode
             // alone.
             int fd = open(path(d).c_str(), O_WRONLY | O_TRUNC);
             EXPECT_EQ(write(fd, foreignXls.data(), foreignXls.size()), ssize_t(foreignXls.size()));
             close(fd);
         },
         ToData1},
        {"emptied in place", [&](const ScratchDir& d) { truncate(path(d).c_str(), 0); }, ToData1},
        {"replaced by a link to a file of the user's",
         [&](const ScratchDir& d) {
             WriteFileBytes(d.File("notes.txt"), "my notes\n");
             unlink(path(d).c_str());
             symlink("notes.txt", path(d).c_str());
         },
         ToData1},
        {"replaced by a FIFO",
         [&](const ScratchDir& d) {
             unlink(path(d).c_str());
             mkfifo(path(d).c_str(), 0666);
         },
         ToData1},
        {"another workbook of ours renamed over it",
         [&](const ScratchDir& d) {
             // other holds readings 1.0 to 3.0, so appending must go after those and not after the
             // session's own 1 and 2.
             WriteFileBytes(d.File("other.xls"), other);
             rename(d.File("other.xls").c_str(), path(d).c_str());
         },
         AppendedThere},
        {"deleted", [&](const ScratchDir& d) { unlink(path(d).c_str()); }, NewDataXls},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        WriterSession writer(path(dir));
        // The readings 1 and 2 make data.xls exist and belong to this connection before the
        // change.
        ASSERT_EQ(writer.OpenResult(), 0);
        ASSERT_EQ(writer.Write("1"), 0);
        ASSERT_EQ(writer.Write("2"), 0);
        c.change(dir);
        // The snapshot follows the change, so the later checks are about the planted thing staying
        // as planted.
        const struct stat planted = StatOf(path(dir));
        const std::string plantedBytes = S_ISREG(planted.st_mode) ? ReadFileBytes(path(dir)) : "";
        const std::string link = LinkTarget(path(dir));
        // Each write is limited to 20000 so that a FIFO at data.xls fails the test instead of
        // hanging it.
        EXPECT_EQ(writer.Write("3", 20000), 0) << "blocked or failed";
        EXPECT_EQ(writer.Write("4", 20000), 0) << "blocked or failed";
        EXPECT_EQ(writer.Finish(), 0);
        const std::string err = writer.Err();
        switch (c.outcome) {
        case ToData1: {
            EXPECT_EQ(CountLines(err), 1) << err;
            EXPECT_NE(err.find("data-1.xls"), std::string::npos) << err;
            const struct stat now = StatOf(path(dir));
            EXPECT_EQ(now.st_ino, planted.st_ino);
            EXPECT_EQ(now.st_mode, planted.st_mode);
            EXPECT_EQ(LinkTarget(path(dir)), link);
            if (S_ISREG(planted.st_mode)) {
                EXPECT_TRUE(ReadFileBytes(path(dir)) == plantedBytes) << "changed";
            }
            if (FileExists(dir.File("notes.txt"))) {
                EXPECT_TRUE(ReadFileBytes(dir.File("notes.txt")) == "my notes\n") << "changed";
            }
            // Only 3 and 4 go to data-1.xls. 1 and 2 went to the file that was there before the
            // change.
            EXPECT_EQ(ReadingsIn(dir.File("data-1.xls")), (std::vector<std::string>{"3.0", "4.0"}));
            break;
        }
        case AppendedThere:
            EXPECT_EQ(err, "");
            EXPECT_FALSE(FileExists(dir.File("data-1.xls")));
            // other's 1.0, 2.0, 3.0, then this session's 3 and 4, gives {"1.0", "2.0", "3.0",
            // "3.0", "4.0"}. The session's own 1 and 2 left with the file renamed over.
            EXPECT_EQ(ReadingsIn(path(dir)), (std::vector<std::string>{"1.0", "2.0", "3.0", "3.0", "4.0"}));
            break;
        case NewDataXls:
            EXPECT_EQ(err, "");
            EXPECT_FALSE(FileExists(dir.File("data-1.xls")));
            // After a plain deletion the new file holds only what was written after it, and it
            // must be recognised as ours again.
            EXPECT_EQ(ReadingsIn(path(dir)), (std::vector<std::string>{"3.0", "4.0"}));
            EXPECT_EQ(ExamineWorkbookFile(path(dir).c_str()), WorkbookKind::Own);
            break;
        }
    }
}

// A foreign file of nearly 1 GiB (sparse) is told from its first few
// kilobytes: ExcelOpen and a reading read far less than a megabyte.
TEST(HostileFolder, HugeForeignFileIsNotReadWhole)
{
    // 2^30 - 512 = 1073741312 bytes. truncate extends the file with a hole, so it reads as zeros
    // past the written head without taking that much disk.
    const off_t kSize = (off_t(1) << 30) - 512;
    struct Case {
        const char* what;
        std::string head;
    };
    const Case cases[] = {
        {"zeros", ""},
        {"another program's workbook with a long tail", ForeignXls()},
        {"random bytes", RandomBytes(8192)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = dir.File("data.xls");
        WriteFileBytes(path, c.head);
        ASSERT_EQ(truncate(path.c_str(), kSize), 0);
        const struct stat before = StatOf(path);

        // The counter difference bounds what this process read across ExcelOpen and one
        // ExcelWrite. The limit of 1,000,000 is under a thousandth of the file. A negative start
        // value fails the test.
        const long long read0 = ReadCharsSoFar();
        ASSERT_GE(read0, 0);
        EXPECT_EQ(ExcelOpen(path.c_str()), 0);
        EXPECT_EQ(ExcelWrite("2.5"), 0);
        const long long read = ReadCharsSoFar() - read0;
        ExcelOpen(nullptr);
        EXPECT_LT(read, 1000000) << "bytes read";

        const struct stat after = StatOf(path);
        // Unchanged size and modification time show the file was neither written nor truncated,
        // not even by a write of the same bytes.
        EXPECT_EQ(after.st_size, kSize);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        // The head is read back with pread, so only its own bytes are compared and not the
        // gigabyte behind them.
        std::string head(c.head.size(), '\0');
        int fd = open(path.c_str(), O_RDONLY);
        EXPECT_EQ(pread(fd, head.data(), head.size(), 0), ssize_t(head.size()));
        close(fd);
        EXPECT_EQ(head, c.head);
        // The one reading still lands in data-1.xls, so the file was told from its head and the
        // reading diverted.
        EXPECT_EQ(ReadingsIn(dir.File("data-1.xls")), std::vector<std::string>{"2.5"});
    }
}

TEST(WriteBeforeOpen, DoesNothing)
{
    ScratchDir dir;
    // With --write-first the writer prints ExcelWrite("0")'s result before ExcelOpen. "-1\n0\n0\n"
    // is that early call, then ExcelOpen, then the reading 5.
    ProcessResult r = RunProcess({WriterPath(), "--write-first", dir.File("data.xls"), "5"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "-1\n0\n0\n");
    // Only "5.0" is in data.xls: the reading written before ExcelOpen was stored nowhere, not even
    // once the connection existed.
    EXPECT_EQ(ReadingsIn(dir.File("data.xls")), std::vector<std::string>{"5.0"});
}
