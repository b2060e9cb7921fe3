// data.xls where it cannot be written: a working directory that is a
// read-only file system or that was removed, and a disk that fills up
// while readings are saved. Root ignores permissions, hence the mounts.

#include "fault_support.h"

namespace {

using namespace std::chrono_literals;
using faults::Join;

class StorageFault : public PanelTest {
protected:
    void TearDown() override
    {
        // Out of any mount before it is detached.
        if (chdir(m_folder.path().c_str()) != 0)
            ADD_FAILURE() << "chdir";
        PanelTest::TearDown();
    }

    void ConnectSaving(const Pty& pty)
    {
        Panel()->m_autoSaveCheck->SetValue(true);
        Connect(pty);
        ASSERT_EQ(Status(), "Connected!");
    }

    // The balance prints one value; true once the reading label shows it
    // (the reading the user has seen, which Auto save hands on).
    bool Confirm(const Pty& pty, const char* value)
    {
        pty.Send(faults::PrintLine(value));
        const wxString expected = wxString::FromUTF8(value);
        return PumpUntil([&] { return Panel()->m_readingLabel->GetLabel() == expected; });
    }

    std::vector<double> SavedReadings(const std::string& path)
    {
        std::vector<double> values;
        EXPECT_TRUE(faults::ReadingsInWorkbook(path, &values)) << path;
        return values;
    }
};

// Fills the file system of dir until a write fails for lack of room.
void FillDisk(const std::string& file)
{
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(4096, 'f');
    int error = 0;
    for (int i = 0; i < 100000 && error == 0; ++i) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        if (n < static_cast<ssize_t>(block.size()))
            error = n < 0 ? errno : ENOSPC;
    }
    ::close(fd);
    ASSERT_EQ(error, ENOSPC);
}

TEST_F(StorageFault, FullDiskKeepsEveryShownReadingAndSaysSoOnce)
{
    faults::TmpfsMount disk(m_folder.file("disk"), "size=128k");
    if (!disk.Ok())
        GTEST_SKIP() << "cannot mount a tmpfs here (" << disk.Why() << "); needs root";
    ASSERT_EQ(chdir(m_folder.file("disk").c_str()), 0);
    Pty pty;
    faults::StderrCapture err;
    ConnectSaving(pty);

    // No room for data.xls at all: nothing appears, one line says why.
    FillDisk("filler");
    for (const char* v : {"+1.01", "+1.02", "-1.03"})
        ASSERT_TRUE(Confirm(pty, v)) << v;
    EXPECT_NE(access("data.xls", F_OK), 0) << "no data.xls without a saved reading";
    std::vector<std::string> lines = err.Lines();
    ASSERT_EQ(lines.size(), 1u) << Join(lines);
    EXPECT_NE(lines[0].find("data.xls"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find(std::strerror(ENOSPC)), std::string::npos) << lines[0];
    // Failed saves are not retried in a loop.
    EXPECT_LT(faults::CpuWhileIdle(2s), 0.4);

    // Room again: the next reading saves those kept.
    unlink("filler");
    ASSERT_TRUE(Confirm(pty, "+2.01"));
    std::vector<double> shown{1.01, 1.02, -1.03, 2.01};
    EXPECT_EQ(SavedReadings("data.xls"), shown);

    // Full again. Appends reuse the room earlier ones freed inside the file,
    // so the first readings may still fit; the user disconnects once one did
    // not, and the readings kept are written at the next connect.
    // Readings go ten lines at a time, each line its own reading, until a
    // save fails: at the latest when the file needs another page.
    FillDisk("filler");
    for (int i = 1; err.Lines().size() < 2 && i <= 1000;) {
        std::string v;
        for (int k = 0; k < 10; ++k, ++i) {
            v = "+3." + std::to_string(10000 + i).substr(1);
            pty.Send(faults::PrintLine(v.c_str()));
            shown.push_back(std::stod(v));
        }
        const wxString last = wxString::FromUTF8(v);
        ASSERT_TRUE(PumpUntil([&] { return Panel()->m_readingLabel->GetLabel() == last; })) << v;
    }
    ASSERT_EQ(err.Lines().size(), 2u) << "a full disk never failed a save";
    Disconnect();
    ASSERT_EQ(Status(), "Disconnected!");
    unlink("filler");
    ConnectSaving(pty);
    ASSERT_TRUE(Confirm(pty, "+5.01"));
    shown.push_back(5.01);
    Disconnect();
    EXPECT_EQ(SavedReadings("data.xls"), shown);
    EXPECT_EQ(err.Lines().size(), 2u) << Join(err.Lines());
}

// A working directory where data.xls cannot be made: the connection works,
// readings are shown, one line on standard error says they are not saved.
TEST_F(StorageFault, WorkingDirectoryThatCannotBeWritten)
{
    struct Case {
        const char* name;
        int error;
    };
    for (const Case& c : {Case{"read-only file system", EROFS}, Case{"removed directory", ENOENT}}) {
        SCOPED_TRACE(c.name);
        const std::string dir = m_folder.file(c.error == EROFS ? "ro" : "gone");
        std::unique_ptr<faults::TmpfsMount> mount;
        if (c.error == EROFS) {
            mount = std::make_unique<faults::TmpfsMount>(dir, "size=64k");
            if (!mount->Ok() || !mount->RemountReadOnly()) {
                std::printf("[  SKIPPED ] %s: cannot mount a read-only tmpfs here (%s)\n", c.name,
                            mount->Why().c_str());
                continue;
            }
            ASSERT_EQ(chdir(dir.c_str()), 0);
        } else {
            ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
            ASSERT_EQ(chdir(dir.c_str()), 0);
            ASSERT_EQ(rmdir(dir.c_str()), 0);
        }
        Pty pty;
        faults::StderrCapture err;
        ConnectSaving(pty);
        for (const char* v : {"+1.5", "-2.5"})
            EXPECT_TRUE(Confirm(pty, v)) << v;
        EXPECT_LT(faults::CpuWhileIdle(1500ms), 0.3);
        Disconnect();
        EXPECT_EQ(Status(), "Disconnected!");
        const std::vector<std::string> lines = err.Lines();
        ASSERT_EQ(lines.size(), 1u) << Join(lines);
        EXPECT_NE(lines[0].find("data.xls"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(std::strerror(c.error)), std::string::npos) << lines[0];
        ASSERT_EQ(chdir(m_folder.path().c_str()), 0);
    }
}

} // namespace
