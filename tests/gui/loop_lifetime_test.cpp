// The receive loop against the panel's lifetime and against quick
// reconnects, while the far side streams data. Run under ThreadSanitizer
// (label "tsan") and AddressSanitizer: two loops at once would race on the
// loop's process-wide state, a loop reaching a destroyed panel is a
// use-after-free.

#include "link/port.h"
#include "link/rec_thread.h"
#include "loop_harness.h"

#include <atomic>
#include <cstdio>

namespace {

using namespace std::chrono_literals;

// Writes numbered lines to the far side of the terminal until stopped.
class Streamer {
public:
    explicit Streamer(const Pty& pty) : m_pty(pty)
    {
        m_thread = std::thread([this] {
            std::string pending;
            int count = 0;
            while (!m_stop.load()) {
                if (pending.empty()) {
                    char line[16];
                    const int n = std::snprintf(line, sizeof line, "L%05d\n", count++);
                    pending.assign(line, static_cast<std::size_t>(n));
                }
                // Non-blocking: a full line (nobody reading) must not keep
                // the streamer from stopping.
                const ssize_t w = ::write(m_pty.master(), pending.data(), pending.size());
                if (w > 0) {
                    m_sent.append(pending, 0, static_cast<std::size_t>(w));
                    pending.erase(0, static_cast<std::size_t>(w));
                }
                std::this_thread::sleep_for(10ms);
            }
        });
    }
    ~Streamer() { Stop(); }
    // Everything sent, once the streamer has stopped.
    const std::string& Stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_sent;
    }

private:
    const Pty& m_pty;
    std::atomic<bool> m_stop{false};
    std::string m_sent;
    std::thread m_thread;
};

class LoopLifetime : public PanelTest {
protected:
    void TickAutoPrint()
    {
        // Print commands too, so that the loop also writes the port and the
        // print cycle counter.
        Panel()->m_autoPrintCheck->SetValue(true);
        Panel()->m_intervalText->ChangeValue("1");
    }
};

// The new panel connects at once while data flows: an old loop still in
// its last cycle would read the reopened port and hand the chunk to the
// destroyed panel (AddressSanitizer: use after free).
TEST_F(LoopLifetime, PanelDestroyedWhileConnected)
{
    Pty pty;
    Streamer stream(pty);
    TickAutoPrint();
    Connect(pty);
    ASSERT_EQ(Status(), "Connected!");
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        PumpUntil([&] { return !Box().empty(); });
        // Chunks may still be queued for the panel now; they are dropped.
        std::this_thread::sleep_for(std::chrono::milliseconds(23 * round));
        if (round % 2 == 0) {
            Frame()->BuildContents(); // a language change
        } else {
            guitest::CloseMainFrame(Frame()); // the window closes
            OpenFrame();
        }
        // The new panel starts Not connected; the old connection is gone, so
        // the port opens again at once.
        EXPECT_TRUE(Panel()->m_connectButton->IsEnabled());
        EXPECT_EQ(Box(), "");
        TickAutoPrint();
        Connect(pty);
        ASSERT_EQ(Status(), "Connected!");
    }
    // Disconnect, then at once a rebuild, while the loop may be in its last
    // cycle with a chunk for the panel.
    for (int round = 0; round < 8; ++round) {
        PumpUntil([&] { return !Box().empty(); });
        Disconnect();
        Frame()->BuildContents();
        Connect(pty);
        ASSERT_EQ(Status(), "Connected!");
    }
    stream.Stop();
}

TEST_F(LoopLifetime, QuickReconnectWhileDataFlows)
{
    Pty pty;
    Streamer stream(pty);
    TickAutoPrint();
    for (int round = 0; round < 25; ++round) {
        Connect(pty);
        ASSERT_EQ(Status(), "Connected!");
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(round % 4 * 60);
        PumpUntil([&] { return std::chrono::steady_clock::now() >= until; });
        Disconnect();
        ASSERT_EQ(Status(), "Disconnected!");
    }
    Connect(pty);
    const std::string sent = stream.Stop();
    // Every byte shown once, in order: nothing twice, nothing lost.
    EXPECT_TRUE(PumpUntil([&] { return Box() == wxString::FromUTF8(sent); }, 60s))
        << "box " << Box().length() << " characters, sent " << sent.size();
    Disconnect();
}

TEST_F(LoopLifetime, WaitForReceiveLoopEndReturnsWithoutLoops)
{
    const auto start = std::chrono::steady_clock::now();
    WaitForReceiveLoopEnd();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

} // namespace
