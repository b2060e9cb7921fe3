// The first save, which makes data.xls, on a file system without unnamed
// files or hard links (exFAT, as on a USB stick: exfat-fuse on a loop file)
// and on tmpfs: a writer killed at any write of it never leaves a file that
// sends later readings elsewhere, and two programs making the first file at
// once end in one data.xls. Needs root for the mounts; skips where they are
// refused.
#include "tests/excel/support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A file system mounted for the test at a fresh folder, gone again at the
// end. Ok() is false (Why() says why) where it cannot be mounted.
class TestMount {
public:
    explicit TestMount(bool exfat)
    {
        m_at = m_dir.File("mnt");
        mkdir(m_at.c_str(), 0755);
        if (geteuid() != 0) {
            m_why = "needs root";
            return;
        }
        if (!exfat) {
            m_ok = mount("tmpfs", m_at.c_str(), "tmpfs", 0, "size=16m") == 0;
            m_mounted = m_ok;
            if (!m_ok)
                m_why = "mount tmpfs refused";
            return;
        }
        const std::string image = m_dir.File("exfat.img");
        ProcessResult r = RunProcess({"/usr/bin/truncate", "-s", "32M", image});
        if (r.exitCode == 0)
            r = RunProcess({"/sbin/mkfs.exfat", image});
        if (r.exitCode != 0) {
            m_why = "mkfs.exfat failed or missing (exfatprogs): " + r.err;
            return;
        }
        r = RunProcess({"/sbin/losetup", "--find", "--show", image});
        if (r.exitCode != 0) {
            m_why = "no loop device: " + r.err;
            return;
        }
        m_loop = r.out.substr(0, r.out.find('\n'));
        r = RunProcess({"/sbin/mount.exfat-fuse", m_loop, m_at});
        if (r.exitCode != 0) {
            m_why = "mount.exfat-fuse failed or missing (exfat-fuse): " + r.err;
            return;
        }
        m_ok = m_mounted = true;
    }
    ~TestMount()
    {
        if (m_mounted)
            RunProcess({"/bin/umount", m_at});
        if (!m_loop.empty())
            RunProcess({"/sbin/losetup", "-d", m_loop});
    }
    bool Ok() const { return m_ok; }
    const std::string& Why() const { return m_why; }
    // A fresh, empty folder on the mounted file system.
    std::string NewFolder()
    {
        std::string folder = m_at + "/f" + std::to_string(++m_folders);
        mkdir(folder.c_str(), 0755);
        return folder;
    }

private:
    ScratchDir m_dir;
    std::string m_at, m_loop, m_why;
    bool m_ok = false, m_mounted = false;
    int m_folders = 0;
};

std::vector<std::string> EntriesOf(const std::string& folder)
{
    ProcessResult r = RunProcess({"/bin/ls", "-A", folder});
    std::vector<std::string> names;
    size_t at = 0;
    for (size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        names.push_back(r.out.substr(at, end - at));
    return names;
}

std::vector<std::string> ReadingsIn(const std::string& path)
{
    XlsBook book = ReadWithXlrd(path);
    EXPECT_TRUE(book.ok) << path << ": " << book.error;
    return ReadingColumn(book);
}

struct FileSystem {
    const char* name;
    bool exfat;
};
const FileSystem kFileSystems[] = {{"exFAT (exfat-fuse on a loop file)", true}, {"tmpfs", false}};

} // namespace

// The first reading's writer killed at the N-th call of each kind that
// writes or names the file (strace injects SIGKILL there), N = 1, 2, ...
// until the save gets through. Each time the next writer's reading lands
// in data.xls: after the killed one's, or alone; nothing else stays in the
// folder and nothing is said on standard error.
TEST(FirstSave, KilledAtAnyWriteLeavesNothingThatDivertsLaterReadings)
{
    if (access("/usr/bin/strace", X_OK) != 0)
        GTEST_SKIP() << "strace is missing";
    for (const FileSystem& fs : kFileSystems) {
        SCOPED_TRACE(fs.name);
        TestMount mount(fs.exfat);
        if (!mount.Ok()) {
            std::printf("[  SKIPPED ] %s: %s\n", fs.name, mount.Why().c_str());
            continue;
        }
        int kills = 0;
        for (const char* call : {"pwrite64", "write", "ftruncate", "fdatasync", "fsync", "rename", "renameat2",
                                 "linkat"}) {
            for (int n = 1; n <= 40; ++n) {
                SCOPED_TRACE(std::string(call) + " #" + std::to_string(n));
                const std::string folder = mount.NewFolder();
                const std::string path = folder + "/data.xls";
                ProcessResult killed = RunProcess({"/usr/bin/strace", "-f", "-o", "/dev/null", "-e",
                                                   std::string("trace=") + call, "-e",
                                                   std::string("inject=") + call + ":signal=SIGKILL:when=" +
                                                       std::to_string(n),
                                                   WriterPath(), path, "1"});
                const bool wasKilled = killed.out != "0\n0\n";
                ProcessResult next = RunProcess({WriterPath(), path, "2"});
                EXPECT_EQ(next.out, "0\n0\n");
                EXPECT_EQ(next.err, "");
                EXPECT_EQ(EntriesOf(folder), std::vector<std::string>{"data.xls"});
                const std::vector<std::string> readings = ReadingsIn(path);
                if (wasKilled) {
                    ++kills;
                    EXPECT_TRUE(readings == std::vector<std::string>{"2.0"} ||
                                readings == (std::vector<std::string>{"1.0", "2.0"}))
                        << ::testing::PrintToString(readings);
                } else {
                    EXPECT_EQ(readings, (std::vector<std::string>{"1.0", "2.0"}));
                }
                if (!wasKilled || HasFailure())
                    break;
            }
        }
        std::printf("[ figures  ] %s: %d kills during the first save\n", fs.name, kills);
        EXPECT_GT(kills, 2);
    }
}

// Two writers whose first readings are handed over at the same moment, a
// fixed number of times: one data.xls holding both readings, nothing on
// standard error, nothing else in the folder.
TEST(FirstSave, TwoFirstSaversEndInOneFile)
{
    constexpr int kTries = 40;
    for (const FileSystem& fs : kFileSystems) {
        SCOPED_TRACE(fs.name);
        TestMount mount(fs.exfat);
        if (!mount.Ok()) {
            std::printf("[  SKIPPED ] %s: %s\n", fs.name, mount.Why().c_str());
            continue;
        }
        for (int i = 0; i < kTries && !HasFailure(); ++i) {
            SCOPED_TRACE("try " + std::to_string(i));
            const std::string folder = mount.NewFolder();
            const std::string path = folder + "/data.xls";
            WriterSession a(path), b(path);
            ASSERT_EQ(a.OpenResult(), 0);
            ASSERT_EQ(b.OpenResult(), 0);
            a.Send("1");
            b.Send("2");
            EXPECT_EQ(a.Result(), 0);
            EXPECT_EQ(b.Result(), 0);
            EXPECT_EQ(a.Finish(), 0);
            EXPECT_EQ(b.Finish(), 0);
            EXPECT_EQ(a.Err() + b.Err(), "");
            EXPECT_EQ(EntriesOf(folder), std::vector<std::string>{"data.xls"});
            std::vector<std::string> readings = ReadingsIn(path);
            std::sort(readings.begin(), readings.end());
            EXPECT_EQ(readings, (std::vector<std::string>{"1.0", "2.0"}));
        }
    }
}
