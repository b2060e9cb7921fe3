#include "link/settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A fresh run folder per test: <tmp>/ with an optional config/ inside.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kestrune-settings-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        SetLanguageSetting(0);
        SetLineSelections(0, 0, 0, 0);
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string file() const { return dir_ + "/config/config"; }
    void makeConfigDir() const { ASSERT_EQ(mkdir((dir_ + "/config").c_str(), 0755), 0); }
    void writeFile(const Bytes& bytes) const
    {
        makeConfigDir();
        std::ofstream(file(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
    }
    Bytes readFile() const
    {
        std::ifstream in(file(), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static std::vector<int> record()
    {
        int b, d, p, s;
        GetLineSelections(&b, &d, &p, &s);
        return {GetLanguageSetting(), b, d, p, s};
    }

    std::string dir_;
};

struct LoadCase {
    const char* name;
    bool hasFile;
    Bytes contents;
    int expectedResult;
    std::vector<int> expectedRecord;  // starting from 9, 9, 9, 9, 9
};

TEST_F(SettingsFile, LoadTable)
{
    const std::vector<LoadCase> cases = {
        {"no file", false, {}, 1, {9, 9, 9, 9, 9}},
        {"empty file", true, {}, 0, {9, 9, 9, 9, 9}},
        {"three bytes", true, {1, 5, 1}, 0, {1, 5, 1, 9, 9}},
        {"five bytes", true, {1, 6, 1, 0, 2}, 0, {1, 6, 1, 0, 2}},
        {"seven bytes", true, {0, 3, 0, 1, 0, 42, 43}, 0, {0, 3, 0, 1, 0}},
        {"0xFF bytes", true, {0xFF, 0xFF, 0x80, 0x7F, 0xFE}, 0, {-1, -1, -128, 127, -2}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.hasFile)
            writeFile(c.contents);
        SetLanguageSetting(9);
        SetLineSelections(9, 9, 9, 9);
        SetSettingsPath(dir_.c_str());
        EXPECT_EQ(LoadSettings(), c.expectedResult);
        EXPECT_EQ(record(), c.expectedRecord);
    }
}

TEST_F(SettingsFile, NoFileAtStartLeavesZeroRecord)
{
    SetSettingsPath(dir_.c_str());
    EXPECT_EQ(LoadSettings(), 1);
    EXPECT_EQ(record(), (std::vector<int>{0, 0, 0, 0, 0}));
}

TEST_F(SettingsFile, SetterKeepsLowEightBits)
{
    SetLanguageSetting(200);
    EXPECT_EQ(GetLanguageSetting(), -56);
    SetLanguageSetting(257);
    EXPECT_EQ(GetLanguageSetting(), 1);
    SetLineSelections(-1, 256 + 7, 511, -129);
    EXPECT_EQ(record(), (std::vector<int>{1, -1, 7, -1, 127}));
}

TEST_F(SettingsFile, SaveWritesFiveBytesAndRoundTrips)
{
    writeFile({0, 0, 0, 0, 0, 42, 43});  // a long file shrinks to five bytes
    SetSettingsPath(dir_.c_str());
    SetLanguageSetting(1);
    SetLineSelections(-1, 1, 4, 2);
    SaveSettings();
    EXPECT_EQ(readFile(), (Bytes{1, 0xFF, 1, 4, 2}));

    SetLanguageSetting(0);
    SetLineSelections(0, 0, 0, 0);
    EXPECT_EQ(LoadSettings(), 0);
    EXPECT_EQ(record(), (std::vector<int>{1, -1, 1, 4, 2}));
}

TEST_F(SettingsFile, NoConfigDirectoryWritesNothing)
{
    SetSettingsPath(dir_.c_str());
    SaveSettings();
    struct stat st;
    EXPECT_NE(stat((dir_ + "/config").c_str(), &st), 0);
    EXPECT_NE(stat(file().c_str(), &st), 0);
}

TEST_F(SettingsFile, TrailingSlashInDirectoryStillNamesTheFile)
{
    writeFile({1, 2, 3, 4, 5});
    SetSettingsPath((dir_ + "/").c_str());
    EXPECT_EQ(LoadSettings(), 0);
    EXPECT_EQ(record(), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(SettingsPath, NoPathLoadsNothingAndSavesNothing)
{
    SetSettingsPath(nullptr);
    SetLanguageSetting(1);
    EXPECT_EQ(LoadSettings(), 1);
    SaveSettings();
    EXPECT_EQ(GetLanguageSetting(), 1);
}

// A directory of exactly 527 bytes fills the path; one byte more must not be
// cut short into a path that names some other file.
TEST(SettingsPath, LongDirectories)
{
    char tmpl[] = "/tmp/kestrune-long-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string base = tmpl;

    // Build a real directory tree whose path is exactly `length` bytes.
    auto makeDirOfLength = [&](std::size_t length) {
        std::string path = base;
        while (path.size() < length) {
            std::size_t room = length - path.size() - 1;  // minus the slash
            std::size_t part = std::min<std::size_t>(room, 200);
            if (part == 0) {
                path += "/";
                break;
            }
            path += "/" + std::string(part, 'd');
            mkdir(path.c_str(), 0755);
        }
        return path;
    };

    const std::string fits = makeDirOfLength(527);
    ASSERT_EQ(fits.size(), 527u);
    ASSERT_EQ(mkdir((fits + "/config").c_str(), 0755), 0);
    SetSettingsPath(fits.c_str());
    SetLanguageSetting(1);
    SetLineSelections(2, 1, 0, 2);
    SaveSettings();
    SetLanguageSetting(0);
    EXPECT_EQ(LoadSettings(), 0);
    EXPECT_EQ(GetLanguageSetting(), 1);

    // 528 bytes: the truncated path would be ".../config//confi" or similar;
    // plant such files and check none is read or written.
    const std::string tooLong = fits + "e";
    ASSERT_EQ(mkdir(tooLong.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tooLong + "/config").c_str(), 0755), 0);
    std::ofstream(tooLong + "/config/confi", std::ios::binary) << "\x01\x01\x01\x01\x01";
    SetSettingsPath(tooLong.c_str());
    SetLanguageSetting(0);
    EXPECT_EQ(LoadSettings(), 1);
    EXPECT_EQ(GetLanguageSetting(), 0);
    SaveSettings();
    struct stat st;
    EXPECT_NE(stat((tooLong + "/config/config").c_str(), &st), 0);
    std::ifstream planted(tooLong + "/config/confi", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(planted), {}), "\x01\x01\x01\x01\x01");

    std::system(("rm -rf " + base).c_str());
}

// Runs call in a child process and hands back what it wrote to the pipe
// (its first argument). A call that blocks is killed at the deadline and
// gives a failure, never a hanging test.
bool RunInChild(const std::function<void(int)>& call, std::string* out)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        ::close(fds[0]);
        call(fds[1]);
        _exit(0);
    }
    ::close(fds[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        ::close(fds[0]);
        return false;
    }
    char buf[64];
    ssize_t n;
    while ((n = ::read(fds[0], buf, sizeof buf)) > 0)
        out->append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Whatever stands at config/config that is not a regular file is neither
// read nor written, and neither call waits on it. A link is not followed
// even when it leads to a regular file: the save would overwrite whatever
// file of the user's it names.
TEST_F(SettingsFile, OnlyARegularFileIsLoadedOrSaved)
{
    const std::string userBytes = "forty bytes of a file that is the user's";
    ASSERT_EQ(userBytes.size(), 40u);
    struct Case {
        const char* name;
        std::function<void()> plant;  // puts the thing at config/config
        std::function<void()> check;  // after the save: nothing was written
    };
    const auto userFile = [&] { return dir_ + "/user-file"; };
    const auto writeUserFile = [&] { std::ofstream(userFile(), std::ios::binary) << userBytes; };
    const auto userFileUntouched = [&] {
        std::ifstream in(userFile(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), userBytes);
        struct stat st;
        ASSERT_EQ(lstat(file().c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
    };
    // The far end of a FIFO, held open by this process during the calls, so
    // that an open of the FIFO for writing or reading succeeds and only the
    // check of the file type can stop the call.
    int fifoEnd = -1;
    const std::vector<Case> cases = {
        {"FIFO, nobody at the other end", [&] { ASSERT_EQ(mkfifo(file().c_str(), 0644), 0); },
         [&] {
             struct stat st;
             ASSERT_EQ(lstat(file().c_str(), &st), 0);
             EXPECT_TRUE(S_ISFIFO(st.st_mode));
         }},
        {"FIFO with a reader and a writer",
         [&] {
             ASSERT_EQ(mkfifo(file().c_str(), 0644), 0);
             fifoEnd = ::open(file().c_str(), O_RDWR | O_NONBLOCK);
             ASSERT_GE(fifoEnd, 0);
         },
         [&] {
             char c;
             EXPECT_EQ(::read(fifoEnd, &c, 1), -1) << "the save wrote into the FIFO";
         }},
        {"link to a file of the user's",
         [&] {
             writeUserFile();
             ASSERT_EQ(symlink(userFile().c_str(), file().c_str()), 0);
         },
         userFileUntouched},
        {"relative link to a file of the user's",
         [&] {
             writeUserFile();
             ASSERT_EQ(symlink("../user-file", file().c_str()), 0);
         },
         userFileUntouched},
        {"link to nothing", [&] { ASSERT_EQ(symlink(userFile().c_str(), file().c_str()), 0); },
         [&] {
             struct stat st;
             EXPECT_NE(lstat(userFile().c_str(), &st), 0) << "the save created the link's target";
         }},
        {"directory",
         [&] {
             ASSERT_EQ(mkdir(file().c_str(), 0755), 0);
             std::ofstream(file() + "/inside", std::ios::binary) << "\x01\x02\x03\x04\x05";
         },
         [&] {
             struct stat st;
             ASSERT_EQ(lstat(file().c_str(), &st), 0);
             EXPECT_TRUE(S_ISDIR(st.st_mode));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        makeConfigDir();
        c.plant();
        SetSettingsPath(dir_.c_str());

        std::string loaded;
        EXPECT_TRUE(RunInChild(
            [](int out) {
                SetLanguageSetting(9);
                SetLineSelections(9, 9, 9, 9);
                std::string r = std::to_string(LoadSettings());
                for (int v : record())
                    r += " " + std::to_string(v);
                ssize_t ignored = ::write(out, r.data(), r.size());
                (void)ignored;
            },
            &loaded))
            << "the load did not return";
        EXPECT_EQ(loaded, "1 9 9 9 9 9");

        std::string saved;
        EXPECT_TRUE(RunInChild(
            [](int out) {
                SetLanguageSetting(1);
                SetLineSelections(2, 3, 4, 5);
                SaveSettings();
                ssize_t ignored = ::write(out, "saved", 5);
                (void)ignored;
            },
            &saved))
            << "the save did not return";
        EXPECT_EQ(saved, "saved");
        c.check();
        if (fifoEnd >= 0)
            ::close(fifoEnd);
        fifoEnd = -1;
    }
}

// A new file gets what "wb" gives it: 0666 less the umask.
TEST_F(SettingsFile, SaveCreatesTheFileAsFopenWould)
{
    makeConfigDir();
    SetSettingsPath(dir_.c_str());
    for (mode_t mask : {mode_t(022), mode_t(027), mode_t(0)}) {
        SCOPED_TRACE(mask);
        std::remove(file().c_str());
        const mode_t old = umask(mask);
        SaveSettings();
        umask(old);
        struct stat st;
        ASSERT_EQ(stat(file().c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
        EXPECT_EQ(st.st_size, 5);
    }
}

}  // namespace
