// Each reading is appended to the file in place and is on disk before
// ExcelWrite returns: the file keeps its inode, mode, owner and hard links,
// no other name ever appears in the folder, and no file appears before the
// first reading.
#include "excel/examine.h"
#include "excel/excel.h"
#include "tests/excel/support.h"

#include <gtest/gtest.h>

#include <climits>
#include <fcntl.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct stat StatOf(const std::string& path)
{
    struct stat st {};
    lstat(path.c_str(), &st);
    return st;
}

// Names created, moved or deleted in a folder while this lives, as
// "create NAME", "moved_to NAME", ... in order.
class FolderEvents {
public:
    explicit FolderEvents(const std::string& dir)
    {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(m_fd, dir.c_str(), IN_CREATE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE);
    }
    ~FolderEvents() { close(m_fd); }
    std::vector<std::string> Take()
    {
        alignas(inotify_event) char buf[65536];
        ssize_t n;
        while ((n = read(m_fd, buf, sizeof buf)) > 0) {
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                std::string what = e->mask & IN_CREATE       ? "create"
                                   : e->mask & IN_MOVED_FROM ? "moved_from"
                                   : e->mask & IN_MOVED_TO   ? "moved_to"
                                                             : "delete";
                m_events.push_back(what + " " + (e->len ? e->name : ""));
                p += sizeof(inotify_event) + e->len;
            }
        }
        return m_events;
    }

private:
    int m_fd = -1;
    std::vector<std::string> m_events;
};

std::vector<std::string> ReadingsIn(const std::string& path)
{
    XlsBook book = ReadWithXlrd(path);
    EXPECT_TRUE(book.ok) << path << ": " << book.error;
    return ReadingColumn(book);
}

std::vector<std::string> Numbers(int from, int to)
{
    std::vector<std::string> v;
    for (int i = from; i <= to; ++i)
        v.push_back(std::to_string(i) + ".0");
    return v;
}

} // namespace

// A 0600 file of another owner with a second hard link: after three
// readings it is the same file, with the same mode and owner, both names
// show the readings, and no name came or went in the folder.
TEST(InPlace, FileKeepsInodeModeOwnerAndLinks)
{
    ScratchDir dir;
    const std::string path = dir.File("data.xls"), second = dir.File("copy.xls");
    MakeWorkbookFile(path, 5);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    const bool chowned = chown(path.c_str(), 1234, 2345) == 0;
    ASSERT_EQ(link(path.c_str(), second.c_str()), 0);
    const struct stat before = StatOf(path);

    FolderEvents events(dir.Path());
    ASSERT_EQ(ExcelOpen(path.c_str()), 0);
    for (const char* r : {"6", "7", "8"})
        ASSERT_EQ(ExcelWrite(r), 0) << r;
    ExcelOpen(nullptr);

    const struct stat after = StatOf(path);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(after.st_nlink, 2u);
    if (chowned) {
        EXPECT_EQ(after.st_uid, 1234u);
        EXPECT_EQ(after.st_gid, 2345u);
    }
    EXPECT_EQ(StatOf(second).st_ino, before.st_ino);
    EXPECT_EQ(ReadingsIn(path), Numbers(1, 8));
    EXPECT_EQ(ReadingsIn(second), Numbers(1, 8));
    EXPECT_EQ(events.Take(), std::vector<std::string>{});
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"copy.xls", "data.xls"}));
}

// A new data.xls gets mode 0666 less the umask; it is the only name that
// ever appears in the folder, and it appears once.
TEST(InPlace, NewFileModeFollowsTheUmaskAndNoOtherNameAppears)
{
    for (mode_t mask : {mode_t(022), mode_t(077), mode_t(002)}) {
        SCOPED_TRACE(mask);
        ScratchDir dir;
        FolderEvents events(dir.Path());
        const mode_t old = umask(mask); // the writer inherits it
        ProcessResult r = RunProcess({WriterPath(), dir.File("data.xls"), "1", "two", "3"}, 60000);
        umask(old);
        EXPECT_EQ(r.out, "0\n0\n0\n0\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(StatOf(dir.File("data.xls")).st_mode & 07777, 0666u & ~mask);
        EXPECT_EQ(events.Take(), std::vector<std::string>{"create data.xls"});
        EXPECT_EQ(ReadingsIn(dir.File("data.xls")), (std::vector<std::string>{"1.0", "two", "3.0"}));
    }
}

// ExcelOpen finds where readings would go but makes no file: data.xls
// appears with the first reading. A file of ours is not touched at connect.
TEST(InPlace, NoFileWithoutAReading)
{
    ScratchDir dir;
    const std::string path = dir.File("data.xls");
    ProcessResult r = RunProcess({WriterPath(), path}, 60000);
    EXPECT_EQ(r.out, "0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{});

    ASSERT_EQ(ExcelOpen(path.c_str()), 0);
    ASSERT_EQ(ExcelOpen(path.c_str()), 0);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{});
    EXPECT_EQ(ExamineWorkbookFile(path.c_str()), WorkbookKind::Absent);
    ASSERT_EQ(ExcelWrite("4.5"), 0);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"data.xls"});
    EXPECT_EQ(ExamineWorkbookFile(path.c_str()), WorkbookKind::Own);
    ExcelOpen(nullptr);

    // Connect again without a reading: the file stays as it is.
    const struct stat before = StatOf(path);
    const std::string bytes = ReadFileBytes(path);
    FolderEvents events(dir.Path());
    r = RunProcess({WriterPath(), path}, 60000);
    EXPECT_EQ(r.out, "0\n");
    const struct stat after = StatOf(path);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_TRUE(ReadFileBytes(path) == bytes) << "changed";
    EXPECT_EQ(events.Take(), std::vector<std::string>{});
}

// ExcelWrite answers only once its reading is on disk: in the writer's
// system calls, every change to a file before a result is printed is
// followed by fsync or fdatasync before that result.
TEST(InPlace, EachReadingIsFlushedBeforeExcelWriteReturns)
{
    ScratchDir dir;
    const std::string trace = dir.File("trace.txt");
    const std::string path = dir.File("sub/data.xls");
    ASSERT_EQ(mkdir(dir.File("sub").c_str(), 0755), 0);
    MakeWorkbookFile(dir.File("sub/old.xls"), 2);
    // A new file first, then a file that has rows.
    for (const std::string& target : {path, dir.File("sub/old.xls")}) {
        SCOPED_TRACE(target);
        ProcessResult r = RunProcess({"/usr/bin/strace", "-qq", "-o", trace, "-e",
                                      "trace=openat,open,creat,write,pwrite64,writev,pwritev,pwritev2,ftruncate,"
                                      "fallocate,linkat,link,rename,renameat,renameat2,fsync,fdatasync,syncfs,"
                                      "sync,msync,copy_file_range",
                                      WriterPath(), target, "1.5", "text", "2"},
                                     60000);
        if (r.exitCode != 0 && r.err.find("ptrace") != std::string::npos)
            GTEST_SKIP() << "strace cannot trace here: " << r.err;
        ASSERT_EQ(r.out, "0\n0\n0\n0\n") << r.err;
        std::istringstream in(ReadFileBytes(trace));
        int results = 0;
        bool changed = false, unflushed = false;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("write(1,", 0) == 0) {
                if (results > 0) {
                    EXPECT_TRUE(changed) << "reading " << results << " changed no file";
                    EXPECT_FALSE(unflushed) << "reading " << results << " was not flushed before its result";
                }
                ++results;
                changed = unflushed = false;
                continue;
            }
            const bool sync = line.rfind("fsync(", 0) == 0 || line.rfind("fdatasync(", 0) == 0 ||
                              line.rfind("syncfs(", 0) == 0 || line.rfind("sync(", 0) == 0;
            const bool change = line.rfind("write(2,", 0) != 0 &&
                                (line.rfind("write(", 0) == 0 || line.rfind("pwrite", 0) == 0 ||
                                 line.rfind("writev(", 0) == 0 || line.rfind("ftruncate(", 0) == 0 ||
                                 line.rfind("fallocate(", 0) == 0 || line.rfind("link", 0) == 0 ||
                                 line.rfind("rename", 0) == 0 || line.find("O_CREAT") != std::string::npos);
            if (sync)
                unflushed = false;
            if (change)
                changed = unflushed = true;
        }
        EXPECT_EQ(results, 4);
    }
}
