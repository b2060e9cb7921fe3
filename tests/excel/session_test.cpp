// What a connection does when data.xls cannot take a reading now: another
// process holds its lock, the folder cannot be written, the program ends
// with readings held. Readings are kept, saved later once and in order, or
// written to standard error at the end; no call waits on another process.
// And "ours" is decided only under the lock: a fast appender is never
// mistaken for a foreign file, and an earlier-layout workbook is not read
// whole at connect.
#include "excel/examine.h"
#include "excel/excel.h"
#include "tests/excel/support.h"
#include "tests/lock_holder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    return lines;
}

std::vector<std::string> ReadingsIn(const std::string& path)
{
    XlsBook book = ReadWithXlrd(path);
    EXPECT_TRUE(book.ok) << path << ": " << book.error;
    return ReadingColumn(book);
}

// Bound for "answers at once instead of waiting": the lock is held for 60 s.
constexpr double kPromptMs = 5000;

} // namespace

// data.xls locked by another process from before the connect. ExcelOpen and
// each ExcelWrite return promptly; the readings are held, one line says the
// file is locked, and once it is free the next reading saves them all, in
// order and once, with one line saying so. A foreign file that was locked
// is found foreign once it can be looked at; a lock held to the end leaves
// each reading on standard error.
TEST(LockedFile, NoCallWaitsAndEveryReadingIsKept)
{
    enum class Then { Released, HeldToTheEnd };
    struct Case {
        const char* what;
        bool ours;
        Then then;
        std::vector<std::string> dataXls, data1Xls; // readings afterwards
        int errLines;
    };
    const Case cases[] = {
        {"our workbook, lock let go", true, Then::Released, {"1.0", "2.0", "3.0", "4.0", "5.0"}, {}, 2},
        {"a foreign file, lock let go", false, Then::Released, {}, {"3.0", "4.0", "5.0"}, 3},
        {"our workbook, lock held to the end", true, Then::HeldToTheEnd, {"1.0", "2.0"}, {}, 1 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string path = dir.File("data.xls");
        if (c.ours)
            MakeWorkbookFile(path, 2);
        else
            WriteFileBytes(path, std::string(5000, 'x'));
        const std::string before = ReadFileBytes(path);
        LockHolder holder(path);
        ASSERT_TRUE(holder.Locked());

        WriterSession writer(path);
        Clock::time_point start = Clock::now();
        ASSERT_EQ(writer.OpenResult(int(kPromptMs)), 0);
        const double openMs = MsSince(start);
        std::vector<double> writeMs;
        for (const char* reading : {"3", "4"}) {
            start = Clock::now();
            EXPECT_EQ(writer.Write(reading, int(kPromptMs)), -1) << reading;
            writeMs.push_back(MsSince(start));
        }
        std::printf("[ figures  ] %s: ExcelOpen %.1f ms (process start included), ExcelWrite %.1f ms then %.1f ms\n",
                    c.what, openMs, writeMs[0], writeMs[1]);
        EXPECT_LT(openMs, kPromptMs);
        // The first save waits about 200 ms; the next only tries the lock.
        EXPECT_GE(writeMs[0], 150.0);
        EXPECT_LT(writeMs[0], kPromptMs);
        EXPECT_LT(writeMs[1], kPromptMs);
        EXPECT_TRUE(ReadFileBytes(path) == before) << "changed while locked";
        std::vector<std::string> err = Lines(writer.Err());
        ASSERT_EQ(err.size(), 1u) << writer.Err();
        EXPECT_NE(err[0].find("locked by another program"), std::string::npos) << err[0];

        if (c.then == Then::Released) {
            holder.Release();
            EXPECT_EQ(writer.Write("5"), 0);
        }
        EXPECT_EQ(writer.Finish(), 0);
        err = Lines(writer.Err());
        EXPECT_EQ(int(err.size()), c.errLines) << writer.Err();
        if (c.then == Then::Released) {
            EXPECT_NE(err.back().find("saving again"), std::string::npos) << writer.Err();
            if (!c.ours) {
                EXPECT_NE(err[1].find("data-1.xls"), std::string::npos) << writer.Err();
            }
        } else {
            // One line per reading, with its local date and time and its value.
            for (size_t i = 1; i < err.size(); ++i) {
                const std::string& line = err[i];
                EXPECT_EQ(line.rfind("kestrune: not saved to " + path + ": 20", 0), 0u) << line;
                EXPECT_EQ(line.substr(line.size() - 2), " " + std::to_string(i + 2)) << line;
            }
        }
        if (!c.dataXls.empty()) {
            EXPECT_EQ(ReadingsIn(path), c.dataXls);
        }
        if (!c.ours) {
            EXPECT_TRUE(ReadFileBytes(path) == before) << "a foreign file was changed";
        }
        if (!c.data1Xls.empty()) {
            EXPECT_EQ(ReadingsIn(dir.File("data-1.xls")), c.data1Xls);
        } else {
            EXPECT_FALSE(FileExists(dir.File("data-1.xls")));
        }
    }
}

// A folder that cannot be written at connect: the connection keeps its
// file, each reading is held, and once the folder can be written every
// reading of the connection is saved, in order. Root ignores 0555, so that
// case runs the writer as user nobody; the other remounts a tmpfs.
TEST(UnwritableAtConnect, ReadingsAreHeldUntilTheFolderCanBeWritten)
{
    struct Case {
        const char* what;
        bool readOnlyMount;
        int error;
    };
    for (const Case& c : {Case{"folder 0555, user nobody", false, EACCES}, Case{"read-only file system", true, EROFS}}) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        const std::string folder = dir.File("f");
        ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
        ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
        if (c.readOnlyMount) {
            if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0) {
                std::printf("[  SKIPPED ] %s: cannot mount a tmpfs (%s)\n", c.what, std::strerror(errno));
                continue;
            }
            ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
            ASSERT_EQ(mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
        } else {
            if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
                std::printf("[  SKIPPED ] %s: needs root and setpriv\n", c.what);
                continue;
            }
            ASSERT_EQ(chmod(folder.c_str(), 0555), 0);
        }
        const std::string path = folder + "/data.xls";
        {
            WriterSession writer(path, !c.readOnlyMount);
            ASSERT_EQ(writer.OpenResult(), 0) << writer.Err();
            EXPECT_EQ(writer.Write("1"), -1);
            EXPECT_EQ(writer.Write("2"), -1);
            EXPECT_FALSE(FileExists(path));
            std::vector<std::string> err = Lines(writer.Err());
            ASSERT_EQ(err.size(), 1u) << writer.Err();
            EXPECT_NE(err[0].find("data.xls"), std::string::npos) << err[0];
            EXPECT_NE(err[0].find(std::strerror(c.error)), std::string::npos) << err[0];
            EXPECT_NE(err[0].find("kept"), std::string::npos) << err[0];

            if (c.readOnlyMount)
                ASSERT_EQ(mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT, nullptr), 0);
            else
                ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
            EXPECT_EQ(writer.Write("3"), 0);
            EXPECT_EQ(writer.Write("4"), 0);
            EXPECT_EQ(writer.Finish(), 0);
            EXPECT_EQ(Lines(writer.Err()).size(), 1u) << writer.Err();
        }
        EXPECT_EQ(ReadingsIn(path), (std::vector<std::string>{"1.0", "2.0", "3.0", "4.0"}));
        if (c.readOnlyMount)
            umount2(folder.c_str(), MNT_DETACH);
    }
}

// Places that never become writable: every reading is held, and at the end
// each one is on standard error.
TEST(UnwritableAtConnect, ReadingsNeverSavedAreOnStandardErrorAtTheEnd)
{
    ScratchDir dir;
    WriteFileBytes(dir.File("plain"), "not a folder");
    for (const std::string& path : {std::string("/proc/data.xls"), dir.File("plain/data.xls"),
                                    dir.File("missing/data.xls")}) {
        ProcessResult r = RunProcess({WriterPath(), path, "1", "2.5"});
        EXPECT_EQ(r.exitCode, 0) << path;
        EXPECT_EQ(r.out, "0\n-1\n-1\n") << path;
        std::vector<std::string> err = Lines(r.err);
        ASSERT_EQ(err.size(), 3u) << path << ": " << r.err;
        EXPECT_NE(err[0].find("cannot write"), std::string::npos) << err[0];
        EXPECT_NE(err[1].find("not saved to"), std::string::npos) << err[1];
        EXPECT_EQ(err[1].substr(err[1].size() - 2), " 1") << err[1];
        EXPECT_EQ(err[2].substr(err[2].size() - 4), " 2.5") << err[2];
        EXPECT_FALSE(FileExists(path));
    }
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"plain"});
}

// Readings held by one connection move on to the next connection's saves
// (ExcelOpen itself never saves, so never waits), before its own readings.
TEST(LockedFile, HeldReadingsMoveOnToTheNextConnection)
{
    ScratchDir dir;
    const std::string path = dir.File("data.xls");
    MakeWorkbookFile(path, 1);
    auto holder = std::make_unique<LockHolder>(path);
    ASSERT_TRUE(holder->Locked());
    ASSERT_EQ(ExcelOpen(path.c_str()), 0);
    EXPECT_EQ(ExcelWrite("2"), -1);
    const Clock::time_point start = Clock::now();
    ASSERT_EQ(ExcelOpen(path.c_str()), 0);
    const double openMs = MsSince(start);
    std::printf("[ figures  ] ExcelOpen with a held reading and the lock held elsewhere: %.2f ms\n", openMs);
    EXPECT_LT(openMs, kPromptMs);
    EXPECT_EQ(ExcelWrite("3"), -1);
    holder.reset();
    EXPECT_EQ(ExcelWrite("4"), 0);
    ExcelClose();
    EXPECT_EQ(ReadingsIn(path), (std::vector<std::string>{"1.0", "2.0", "3.0", "4.0"}));
}

// An earlier-layout workbook is judged at connect from its first sectors;
// the save that continues it reads it whole. One that only starts like one
// goes to data-1.xls at that save, with the usual line, untouched.
TEST(EarlierLayoutAtConnect, IsNotReadWholeAndAForgeryIsFoundAtTheFirstSave)
{
    ScratchDir dir;
    ProcessResult unpacked = RunProcess({"/bin/gzip", "-dc", DataPath("earlier-two-sheets.xls.gz")});
    ASSERT_EQ(unpacked.exitCode, 0);
    const std::string genuine = unpacked.out;
    std::string forged = genuine;
    forged[forged.size() / 2] ^= 0x5a; // a byte among the rows
    struct Case {
        const char* what;
        const std::string& bytes;
        bool ours;
    };
    for (const Case& c : {Case{"genuine", genuine, true}, Case{"forged", forged, false}}) {
        SCOPED_TRACE(c.what);
        ScratchDir d;
        const std::string path = d.File("data.xls");
        WriteFileBytes(path, c.bytes);
        const long long read0 = ReadCharsSoFar();
        const Clock::time_point start = Clock::now();
        ASSERT_EQ(ExcelOpen(path.c_str()), 0);
        const double openMs = MsSince(start);
        const long long read = ReadCharsSoFar() - read0;
        std::printf("[ figures  ] ExcelOpen on a %zu-byte earlier-layout file (%s): %.2f ms, %lld bytes read\n",
                    c.bytes.size(), c.what, openMs, read);
        EXPECT_LT(read, 256 * 1024) << "bytes read at connect";
        EXPECT_EQ(ExcelWrite("9.5"), 0);
        ExcelClose();
        if (c.ours) {
            EXPECT_EQ(ReadingsIn(path).back(), "9.5");
            EXPECT_FALSE(FileExists(d.File("data-1.xls")));
        } else {
            EXPECT_TRUE(ReadFileBytes(path) == c.bytes) << "changed";
            EXPECT_EQ(ReadingsIn(d.File("data-1.xls")), std::vector<std::string>{"9.5"});
        }
    }
}

// A writer appending as fast as it can on tmpfs, and many looks at the same
// file from other processes: every look finds it ours (never foreign),
// however its commits fall.
TEST(JudgedUnderTheLock, AFastAppenderIsNeverCalledForeign)
{
    const char* shm = "/dev/shm";
    if (access(shm, W_OK) != 0)
        GTEST_SKIP() << "no /dev/shm";
    char folder[] = "/dev/shm/kestrune-judge-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string path = std::string(folder) + "/data.xls";
    MakeWorkbookFile(path, 1);

    pid_t appender = fork();
    if (appender == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execl(WriterPath().c_str(), "excel_writer", path.c_str(), "--count", "1", nullptr);
        _exit(127);
    }
    // ExcelOpen in another process, many times: it says nothing when it
    // finds the file ours or undecided.
    ProcessResult opens = RunProcess({WriterPath(), path, "--opens", "1000"}, 300000);
    // Each look reads the whole last sheet, which the appender keeps growing:
    // counts that stay within the sanitizer builds' time limit.
    constexpr int kLooks = 4000;
    int foreign = 0, own = 0;
    for (int i = 0; i < kLooks; ++i) {
        WorkbookKind kind = ExamineWorkbookFile(path.c_str());
        foreign += kind == WorkbookKind::Foreign;
        own += kind == WorkbookKind::Own;
    }
    kill(appender, SIGKILL);
    waitpid(appender, nullptr, 0);
    std::printf("[ figures  ] %d looks: %d ours, %d foreign\n", kLooks, own, foreign);
    EXPECT_EQ(foreign, 0);
    EXPECT_EQ(own, kLooks);
    EXPECT_EQ(opens.exitCode, 0);
    EXPECT_EQ(opens.err, "");
    EXPECT_FALSE(FileExists(std::string(folder) + "/data-1.xls"));
    RunProcess({"/bin/rm", "-rf", folder});
}
