// 500 connects and disconnects while the balance streams readings and the
// loop prints and saves: no crash, no race (ThreadSanitizer build), no
// thread or descriptor left behind, and the line still works afterwards.

#include "fault_support.h"

#include "link/rec_thread.h"

#include <dirent.h>

namespace {

using namespace std::chrono_literals;

int EntriesIn(const char* dir)
{
    DIR* d = opendir(dir);
    if (d == nullptr)
        return -1;
    int n = 0;
    while (readdir(d) != nullptr)
        ++n;
    closedir(d);
    return n;
}

// Balance lines to the far side every 150 ms until stopped: about one
// a read, so that each read that ends a line completes a reading.
class Balance {
public:
    explicit Balance(const Pty& pty) : m_pty(pty)
    {
        m_thread = std::thread([this] {
            for (int i = 0; !m_stop.load(); ++i) {
                char value[16];
                std::snprintf(value, sizeof value, "+%d.%02d", i / 100 % 1000, i % 100);
                const std::string line = faults::PrintLine(value);
                // Non-blocking: nobody reads while disconnected.
                if (::write(m_pty.master(), line.data(), line.size()) < 0)
                    m_pty.ReceiveAll(0ms);
                std::this_thread::sleep_for(150ms);
            }
        });
    }
    ~Balance() { Stop(); }
    void Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    const Pty& m_pty;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST_F(PanelTest, FiveHundredConnectsWhileDataFlows)
{
    // data.xls on tmpfs: every reading saved is flushed to disk.
    char shm[] = "/dev/shm/kestrune-reconnect-XXXXXX";
    ASSERT_NE(mkdtemp(shm), nullptr);
    const std::string cwd = shm;
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    Pty pty;
    // Let earlier loops and threads of this process settle first.
    WaitForReceiveLoopEnd();
    const int threadsBefore = EntriesIn("/proc/self/task");
    const int fdsBefore = EntriesIn("/proc/self/fd");
    {
        Balance balance(pty);
        Panel()->m_autoPrintCheck->SetValue(true);
        Panel()->m_intervalText->ChangeValue("1");
        Panel()->m_autoSaveCheck->SetValue(true);
        for (int round = 0; round < 500; ++round) {
            Connect(pty);
            ASSERT_EQ(Status(), "Connected!") << round;
            // Disconnects at different points of the loop's cycle; now and
            // then a connection lives long enough to save readings.
            const int hold = round % 25 == 24 ? 450 : round % 4 * 10;
            const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(hold);
            PumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
            Disconnect();
            ASSERT_EQ(Status(), "Disconnected!") << round;
            if (round % 50 == 0)
                Panel()->m_receiveText->Clear();
        }
        balance.Stop();
    }
    Drain();
    pty.ReceiveAll(50ms);

    // The line still carries data both ways.
    Connect(pty);
    ASSERT_EQ(Status(), "Connected!");
    Panel()->m_receiveText->Clear();
    pty.Send("still here\n");
    EXPECT_TRUE(PumpUntil([&] { return Box().EndsWith("still here\n"); })) << Box();
    EXPECT_EQ(pty.Receive(4, 5s), (Bytes{0x1b, 'P', '\r', '\n'}));
    // And "Auto save" still saves: this reading (a value the balance above
    // never sends) must reach data.xls, whatever the short connections above
    // managed to save on a slow machine.
    pty.Send(faults::PrintLine("-7.25"));
    EXPECT_TRUE(PumpUntil([&] { return Panel()->m_readingLabel->GetLabel() == "-7.25"; }));
    Disconnect();
    WaitForReceiveLoopEnd();

    // Every loop thread and port writer ended, every descriptor closed.
    EXPECT_TRUE(WaitUntil([&] { return EntriesIn("/proc/self/task") <= threadsBefore; }, 10s))
        << EntriesIn("/proc/self/task") << " threads, " << threadsBefore << " before";
    EXPECT_TRUE(WaitUntil([&] { return EntriesIn("/proc/self/fd") <= fdsBefore; }, 10s))
        << EntriesIn("/proc/self/fd") << " descriptors, " << fdsBefore << " before";
    // The readings saved across all those connections form one readable file.
    std::vector<double> values;
    EXPECT_TRUE(faults::ReadingsInWorkbook("data.xls", &values));
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.back(), -7.25);
    unlink("data.xls");
    ASSERT_EQ(chdir(m_folder.path().c_str()), 0);
    rmdir(cwd.c_str());
}

} // namespace
