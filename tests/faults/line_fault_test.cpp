// The line goes away under a connection: the far side closes its end, or
// the terminal itself disappears. No crash, no busy loop, and the user can
// still disconnect and connect again.

#include "fault_support.h"

namespace {

using namespace std::chrono_literals;

class LineFault : public PanelTest {
protected:
    void ConnectPrinting(const Pty& pty)
    {
        // Print commands too: the loop keeps writing into the dead line.
        Panel()->m_autoPrintCheck->SetValue(true);
        Panel()->m_intervalText->ChangeValue("1");
        Connect(pty);
        ASSERT_EQ(Status(), "Connected!");
    }

    void ExpectStillUsable()
    {
        Disconnect();
        EXPECT_EQ(Status(), "Disconnected!");
        EXPECT_TRUE(Panel()->m_connectButton->IsEnabled());
        EXPECT_FALSE(Panel()->m_disconnectButton->IsEnabled());
        // A new line works as before.
        Pty fresh;
        Connect(fresh);
        ASSERT_EQ(Status(), "Connected!");
        fresh.Send("again\n");
        EXPECT_TRUE(PumpUntil([&] { return Box().EndsWith("again\n"); })) << Box();
        Disconnect();
    }
};

TEST_F(LineFault, FarSideVanishesMidConnection)
{
    Pty pty;
    ConnectPrinting(pty);
    pty.Send("+   123.56 g  \r\n");
    ASSERT_TRUE(PumpUntil([&] { return Panel()->m_readingLabel->GetLabel() == "+123.56"; }));
    // A line half sent when the far side goes.
    pty.Send("+     7");
    pty.CloseMaster();
    // Reads now fail at once and writes cannot go: a loop that does not
    // sleep, or a writer that retries, would burn a core here.
    EXPECT_LT(faults::CpuWhileIdle(2s), 0.4);
    guitest::PumpFor(300);
    EXPECT_EQ(Panel()->m_readingLabel->GetLabel(), "+123.56");
    ExpectStillUsable();
}

TEST_F(LineFault, PortDisappearsAndTheUserDisconnects)
{
    auto pty = std::make_unique<Pty>();
    ConnectPrinting(*pty);
    pty->Send("before\n");
    ASSERT_TRUE(PumpUntil([&] { return Box() == "before\n"; })) << Box();
    // The device goes (an adapter pulled out): the link now points nowhere
    // and only the port module still holds the terminal.
    pty.reset();
    EXPECT_LT(faults::CpuWhileIdle(2s), 0.4);
    guitest::PumpFor(300);
    ExpectStillUsable();
}

} // namespace
