// Start-up from a run folder of its own: the executable's directory decides
// where the settings and the catalog come from, whatever the working
// directory.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/lang_dialog.h"
#include "panel/vorntal_panel.h"
#include "tests/gui/gui_support.h"

using namespace guitest;

namespace
{

// Forty bytes of 'x', which the toolkit rejects as a message catalog.
const Bytes kNotACatalog(40, 'x');

// Puts a newline after each line, for a readable failure message.
std::string Join(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    return all;
}

} // namespace

// With no config folder at all, the report shows English, COM1 and the selections 1200, 7, Odd and
// 1, an empty status and no language dialog.
TEST(Startup, WithoutConfigDirectoryEnglishInitialStateNothingWritten)
{
    TempFolder folder;
    // The first argument is the run folder holding the executable; the second is the working
    // directory, here the temporary folder's root.
    const StartupReport r = RunStartupInFolder(folder.file("run"), folder.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.value("title"), "Kestrune V1.01");
    EXPECT_EQ(r.value("connect"), "connect");
    EXPECT_EQ(r.value("file_menu"), "File");
    EXPECT_EQ(r.value("port"), "COM1");
    EXPECT_EQ(r.value("baud"), "1200");
    EXPECT_EQ(r.value("data_bits"), "7");
    EXPECT_EQ(r.value("parity"), "Odd");
    EXPECT_EQ(r.value("stop_bits"), "1");
    EXPECT_EQ(r.value("status"), "");
    EXPECT_EQ(r.value("dialog_shown"), "no");
    EXPECT_EQ(r.value("icon"), "16x16");
    // A "log" entry appears only when the start-up logged something.
    EXPECT_EQ(r.values.count("log"), 0u) << r.output;
    // Only run and run/gui_tests exist afterwards, so the start-up created no config folder and no
    // settings file.
    EXPECT_EQ(folder.list(), (std::vector<std::string>{"run", "run/gui_tests"}));
}

TEST(Startup, SavedChineseWithCatalogInConfig)
{
    TempFolder folder;
    // The five settings bytes: a first byte of 1 gives Chinese and 0 English, and a second byte of
    // 6 gives 9600, as the working-directory test also shows.
    folder.writeFile("run/config/config", {1, 6, 1, 0, 2});
    folder.copyFile(BuiltCatalog(), "run/config/cn.mo");
    const StartupReport r = RunStartupInFolder(folder.file("run"), folder.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.value("title"), "Kestrune V1.01");
    EXPECT_EQ(r.value("connect"), "连接");
    EXPECT_EQ(r.value("file_menu"), "文件");
    EXPECT_EQ(r.value("baud"), "9600");
    EXPECT_EQ(r.value("data_bits"), "8");
    EXPECT_EQ(r.value("parity"), "无");
    EXPECT_EQ(r.value("stop_bits"), "2");
    EXPECT_EQ(r.values.count("log"), 0u) << r.output;
    // The start-up leaves the settings file byte for byte as it was.
    EXPECT_EQ(folder.readFile("run/config/config"), (Bytes{1, 6, 1, 0, 2}));
}

// The settings ask for Chinese but config/cn.mo is no catalog, and the valid run/cn.mo is not used
// in its place, so the window stays English.
TEST(Startup, InvalidCatalogInConfigHidesAValidOneBesideTheExecutable)
{
    TempFolder folder;
    folder.writeFile("run/config/config", {1, 3, 0, 1, 0});
    folder.writeFile("run/config/cn.mo", kNotACatalog);
    folder.copyFile(BuiltCatalog(), "run/cn.mo");
    const StartupReport r = RunStartupInFolder(folder.file("run"), folder.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.value("connect"), "connect");
    EXPECT_EQ(r.value("file_menu"), "File");
    // The toolkit's warning, naming the file once; nothing else went wrong.
    const auto log = r.values.find("log");
    ASSERT_NE(log, r.values.end()) << r.output;
    // The warning quotes the full path of the rejected file.
    const std::string expected = "'" + folder.file("run/config/cn.mo") + "' is not a valid message catalog.";
    int naming = 0;
    for (const std::string& line : log->second) {
        // rfind at position 0 checks that every log line starts with "warning: ".
        EXPECT_EQ(line.rfind("warning: ", 0), 0u) << line;
        naming += line.find(expected) != std::string::npos;
    }
    // Exactly one log line names the bad catalog.
    EXPECT_EQ(naming, 1) << Join(log->second);
}

// With no catalog in config, run/cn.mo is found and the window turns Chinese.
TEST(Startup, CatalogBesideTheExecutableIsTheLastCandidate)
{
    TempFolder folder;
    folder.writeFile("run/config/config", {1, 3, 0, 1, 0});
    folder.copyFile(BuiltCatalog(), "run/cn.mo");
    const StartupReport r = RunStartupInFolder(folder.file("run"), folder.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.value("connect"), "连接");
}

TEST(Startup, AnotherWorkingDirectoryStillUsesTheConfigBesideTheExecutable)
{
    TempFolder folder;
    // The run folder's settings ask for English, 9600 and no parity; the working directory's own
    // settings and catalogs must not be used.
    folder.writeFile("run/config/config", {0, 6, 1, 0, 2});
    // A decoy run folder layout in the working directory.
    folder.writeFile("elsewhere/config/config", {1, 7, 0, 4, 1});
    folder.copyFile(BuiltCatalog(), "elsewhere/config/cn.mo");
    folder.copyFile(BuiltCatalog(), "elsewhere/cn.mo");
    const StartupReport r = RunStartupInFolder(folder.file("run"), folder.file("elsewhere"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.value("connect"), "connect");
    EXPECT_EQ(r.value("baud"), "9600");
    EXPECT_EQ(r.value("parity"), "No");
    // Neither settings file is rewritten at start-up or exit.
    EXPECT_EQ(folder.readFile("run/config/config"), (Bytes{0, 6, 1, 0, 2}));
    EXPECT_EQ(folder.readFile("elsewhere/config/config"), (Bytes{1, 7, 0, 4, 1}));
}

// Anything at config/config but a regular file is a settings file that
// cannot be opened: the window comes up in English with the initial
// selections, and closing it ends the program and leaves the thing alone.
// A FIFO used to hold up the start-up (and the exit) for good; a link was
// written through at exit.
TEST(Startup, SettingsFileThatIsNoRegularFile)
{
    // Read as settings, it would give Chinese and other selections.
    Bytes userFile = {1, 6, 1, 0, 2};
    // Pads the settings-shaped bytes to forty, so any change to the user's file would show.
    const std::string rest = " and 35 more bytes of a user's file";
    userFile.insert(userFile.end(), rest.begin(), rest.end());
    ASSERT_EQ(userFile.size(), 40u);
    struct Case {
        const char* what;
        std::function<void(const TempFolder&)> plant;
        std::function<void(const TempFolder&)> check;
    };
    // lstat reports a symlink itself rather than its target, so the link case can check that the
    // link is still there.
    auto isA = [](const TempFolder& folder, const char* relative, mode_t type) {
        struct stat st;
        return lstat(folder.file(relative).c_str(), &st) == 0 && (st.st_mode & S_IFMT) == type;
    };
    // Each case plants one kind of object at run/config/config and afterwards checks that it is
    // still that kind; for the link, it also checks that the target's bytes are unchanged.
    const Case cases[] = {
        {"FIFO", [](const TempFolder& f) { ASSERT_EQ(mkfifo(f.file("run/config/config").c_str(), 0644), 0); },
         [&](const TempFolder& f) { EXPECT_TRUE(isA(f, "run/config/config", S_IFIFO)); }},
        {"link to a file of the user's",
         [&](const TempFolder& f) {
             f.writeFile("user-file", userFile);
             ASSERT_EQ(symlink(f.file("user-file").c_str(), f.file("run/config/config").c_str()), 0);
         },
         [&](const TempFolder& f) {
             EXPECT_EQ(f.readFile("user-file"), userFile);
             EXPECT_TRUE(isA(f, "run/config/config", S_IFLNK));
         }},
        {"directory", [](const TempFolder& f) { f.makeDir("run/config/config"); },
         [&](const TempFolder& f) { EXPECT_TRUE(isA(f, "run/config/config", S_IFDIR)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh folder, so nothing planted by one case reaches the next.
        TempFolder folder;
        folder.makeDir("run/config");
        c.plant(folder);
        const StartupReport r = RunStartupInFolder(folder.file("run"), folder.path());
        // Every kind gives English and the initial selections with nothing logged, as with no
        // settings file.
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.value("connect"), "connect");
        EXPECT_EQ(r.value("baud"), "1200");
        EXPECT_EQ(r.value("data_bits"), "7");
        EXPECT_EQ(r.value("parity"), "Odd");
        EXPECT_EQ(r.value("stop_bits"), "1");
        EXPECT_EQ(r.values.count("log"), 0u) << r.output;
        c.check(folder);
    }
}

// A FIFO where the catalog is looked for is passed over like a directory:
// the catalog beside the executable serves, and the start-up does not wait.
TEST(Startup, CatalogCandidatesThatAreFifosArePassedOver)
{
    // Both config/LC_MESSAGES/cn.mo and config/cn.mo are FIFOs; opening a FIFO for reading waits
    // for a writer, so they must be skipped to reach run/cn.mo.
    TempFolder folder;
    folder.writeFile("run/config/config", {1, 3, 0, 1, 0});
    folder.makeDir("run/config/LC_MESSAGES");
    ASSERT_EQ(mkfifo(folder.file("run/config/LC_MESSAGES/cn.mo").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(folder.file("run/config/cn.mo").c_str(), 0644), 0);
    folder.copyFile(BuiltCatalog(), "run/cn.mo");
    const StartupReport r = RunStartupInFolder(folder.file("run"), folder.path());
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.value("connect"), "连接");
    // Skipping the FIFOs logs no warning.
    EXPECT_EQ(r.values.count("log"), 0u) << r.output;
}

// The program itself, as the README starts it, shows its window; arguments
// of any kind are ignored.
TEST(Startup, TheProgramShowsItsWindow)
{
    // Runs the built program itself, copied into a run folder with a catalog and Chinese settings,
    // instead of the start-up run in-process.
    TempFolder folder;
    folder.copyFile(KESTRUNE_TEST_PROGRAM, "run/kestrune");
    folder.copyFile(BuiltCatalog(), "run/config/cn.mo");
    folder.writeFile("run/config/config", {1, 3, 0, 1, 0});
    const std::string exe = folder.file("run/kestrune");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The arguments include "--help"; the program must neither print and exit nor fail on
        // them, which the loop below notices as an exit.
        execl(exe.c_str(), exe.c_str(), "--help", "-x", "anything", static_cast<char*>(nullptr));
        // Exit code 127 if execl could not start the program.
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool found = false;
    int status = 0;
    bool exited = false;
    // Every 100 ms, for up to 60 seconds, asks xdotool for a visible window titled exactly
    // "Kestrune V1.01", stopping early once the child has ended.
    while (!found && !exited && std::chrono::steady_clock::now() < deadline) {
        found = std::system("xdotool search --onlyvisible --name '^Kestrune V1.01$' >/dev/null 2>&1") == 0;
        // WNOHANG keeps the check from waiting on a child that is still running.
        exited = waitpid(child, &status, WNOHANG) == child;
        if (!found && !exited)
            usleep(100 * 1000);
    }
    // A child still running is the expected case; it is ended with SIGTERM and reaped.
    if (!exited) {
        kill(child, SIGTERM);
        waitpid(child, &status, 0);
    }
    EXPECT_TRUE(found) << "no visible window titled Kestrune V1.01";
    EXPECT_FALSE(exited) << "the program ended by itself";
}
