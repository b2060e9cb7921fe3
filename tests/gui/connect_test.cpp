// Connect and disconnect of the real panel with a pseudo-terminal as COM1,
// and the receive loop that a connect starts, end to end.

#include "link/port_posix.h"
#include "link/reading.h"
#include "link/rec_thread.h"
#include "loop_harness.h"

#include <climits>
#include <fstream>
#include <sys/file.h>
#include <termios.h>

namespace {

using namespace std::chrono_literals;

// The reading buffer is process-wide; start from an empty one.
void EmptyReadingBuffer()
{
    const unsigned char end = '\n';
    int used = 0;
    CollectReadingChars(&end, 1, &used);
}

struct Enabled {
    bool connect, disconnect, autoPrint, interval, autoSave;
    bool operator==(const Enabled& o) const
    {
        return connect == o.connect && disconnect == o.disconnect && autoPrint == o.autoPrint &&
               interval == o.interval && autoSave == o.autoSave;
    }
};
std::ostream& operator<<(std::ostream& os, const Enabled& e)
{
    return os << "connect " << e.connect << " disconnect " << e.disconnect << " options " << e.autoPrint
              << e.interval << e.autoSave;
}

const Enabled kNotConnected{true, false, true, true, true};
const Enabled kConnected{false, true, false, false, false};

class ConnectionTest : public PanelTest {
protected:
    Enabled State() const
    {
        VorntalPanel* p = Panel();
        return {p->m_connectButton->IsEnabled(), p->m_disconnectButton->IsEnabled(),
                p->m_autoPrintCheck->IsEnabled(), p->m_intervalText->IsEnabled(), p->m_autoSaveCheck->IsEnabled()};
    }
};

TEST_F(ConnectionTest, ConnectSetsTheLineAndDisconnectRestores)
{
    struct Case {
        int baud, bits, parity, stop;
        speed_t speed;
        tcflag_t size;
        tcflag_t parityFlags; // PARENB | PARODD | CMSPAR as expected
        bool twoStop;
    } cases[] = {
        {3, 0, 1, 0, B1200, CS7, PARENB | PARODD, false}, // the panel's initial choices
        {7, 1, 4, 2, B19200, CS8, PARENB | CMSPAR, true},
        {0, 1, 0, 0, B150, CS8, 0, false},
        {6, 0, 3, 0, B9600, CS7, PARENB | PARODD | CMSPAR, false},
        {5, 1, 2, 2, B4800, CS8, PARENB, true},
    };
    Pty pty;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        Panel()->m_baudChoice->SetSelection(c.baud);
        Panel()->m_byteSizeChoice->SetSelection(c.bits);
        Panel()->m_parityChoice->SetSelection(c.parity);
        Panel()->m_stopBitsChoice->SetSelection(c.stop);
        Connect(pty);
        EXPECT_EQ(Status(), "Connected!");
        EXPECT_EQ(State(), kConnected);
        // What the port handed to the terminal: a pseudo-terminal's own
        // read-back forces 8 bits without parity.
        termios t{};
        ASSERT_TRUE(LastAppliedTermios(&t));
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), c.parityFlags);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.twoStop);
        Disconnect();
        EXPECT_EQ(Status(), "Disconnected!");
        EXPECT_EQ(State(), kNotConnected);
    }
}

TEST_F(ConnectionTest, PortHeldByAnotherProgramOnlyShowsDisconnected)
{
    Pty pty;
    const int other = ::open(pty.c_path(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    Panel()->m_autoPrintCheck->SetValue(true);
    Connect(pty);
    EXPECT_EQ(Status(), "Disconnected!");
    EXPECT_EQ(State(), kNotConnected);
    EXPECT_EQ(Panel()->m_thread, nullptr);
    // No spreadsheet call and no print command.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(std::ifstream("data.xls").good());
    EXPECT_TRUE(pty.ReceiveAll(300ms).empty());
    ::close(other);
}

TEST_F(ConnectionTest, PrintInterval)
{
    struct Case {
        bool autoPrint;
        const char* text;
        int interval;
        int ticks;
    } cases[] = {
        {false, "5", 0, 0},
        {true, "1", 1, 10},
        {true, "0", 0, 0},
        {true, "", 0, 0},
        {true, "2.5", 0, 0},
        {true, "7 ", 0, 0},
        {true, " 7", 7, 70},
        {true, "+7", 7, 70},
        {true, "-3", -3, -30},
        {true, "2147483648", 0, 0},
        {true, "-2147483649", 0, 0},
        {true, "214748364", 214748364, 2147483640},
        {true, "-214748364", -214748364, -2147483640},
        // The tenfold count leaves the 32-bit range: no print commands.
        {true, "214748365", 214748365, 0},
        {true, "2147483647", 2147483647, 0},
        {true, "-2147483648", INT_MIN, 0},
    };
    Pty pty;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Panel()->m_autoPrintCheck->SetValue(c.autoPrint);
        Panel()->m_intervalText->ChangeValue(c.text);
        EXPECT_EQ(Panel()->GetPrintInterval(), c.interval);
        Connect(pty);
        ASSERT_EQ(Status(), "Connected!");
        EXPECT_EQ(Panel()->m_printInterval, c.interval);
        ASSERT_NE(Panel()->m_thread, nullptr);
        // Set before the thread started and only read by it since.
        EXPECT_EQ(Panel()->m_thread->m_printTicks, c.ticks);
        EXPECT_EQ(Panel()->m_thread->m_autoSave, 0);
        Disconnect();
    }
}

// Auto print every second: the far side gets ESC "P" CR LF every 11 cycles
// (a little over 1.1 s); its answer becomes the reading and, with
// "Auto save", a row of data.xls in the working directory.
TEST_F(ConnectionTest, BalanceRoundTrip)
{
    Pty pty;
    Panel()->m_autoPrintCheck->SetValue(true);
    Panel()->m_intervalText->ChangeValue("1");
    Panel()->m_autoSaveCheck->SetValue(true);
    Connect(pty);
    ASSERT_EQ(Status(), "Connected!");
    EXPECT_FALSE(std::ifstream("data.xls").good()) << "data.xls appears with the first reading";
    EXPECT_EQ(Panel()->m_thread->m_autoSave, 1);

    const Bytes command{0x1B, 0x50, 0x0D, 0x0A};
    Bytes got;
    ASSERT_TRUE(PumpUntil([&] {
        const Bytes more = pty.Receive(4 - got.size(), 1ms);
        got.insert(got.end(), more.begin(), more.end());
        return got.size() == 4;
    }));
    const auto first = std::chrono::steady_clock::now();
    EXPECT_EQ(got, command);

    pty.Send("+    12.34 g  \r\n");
    EXPECT_TRUE(PumpUntil([&] { return Panel()->m_readingLabel->GetLabel() == "+12.34"; }));
    EXPECT_TRUE(PumpUntil([&] { return Box() == "+    12.34 g  \n"; })) << Box();

    Bytes second;
    ASSERT_TRUE(PumpUntil([&] {
        const Bytes more = pty.Receive(4 - second.size(), 1ms);
        second.insert(second.end(), more.begin(), more.end());
        return second.size() == 4;
    }));
    EXPECT_EQ(second, command);
    const auto gap = std::chrono::steady_clock::now() - first;
    EXPECT_GE(gap, 1050ms);
    EXPECT_LT(gap, 10s);

    Disconnect();
    // The reading reached the spreadsheet: read it back with a real reader.
    const std::string out = m_folder.file("cells.txt");
    const std::string cmd = "/usr/bin/python3 -c \"import xlrd; s=xlrd.open_workbook('data.xls').sheet_by_index(0); "
                            "print([s.cell_value(r,c) for r in range(s.nrows) for c in range(s.ncols)])\" > " +
                            out + " 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream cells(out);
    const std::string text((std::istreambuf_iterator<char>(cells)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("12.34"), std::string::npos) << text;
}

// ExcelOpen runs at every connect, "Auto save" or not, but a file appears
// only with a reading to save: a connection without "Auto save" leaves none.
TEST_F(ConnectionTest, NoSpreadsheetWithoutAutoSave)
{
    Pty pty;
    Connect(pty);
    ASSERT_EQ(Status(), "Connected!");
    pty.Send("+    12.34 g  \r\n");
    EXPECT_TRUE(PumpUntil([&] { return Panel()->m_readingLabel->GetLabel() == "+12.34"; }));
    Disconnect();
    EXPECT_FALSE(std::ifstream("data.xls").good());
}

TEST_F(ConnectionTest, DisconnectReturnsAtOnceAndTheLoopStops)
{
    Pty pty;
    Connect(pty);
    ASSERT_EQ(Status(), "Connected!");
    const auto start = std::chrono::steady_clock::now();
    Disconnect();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 90ms) << "no wait for the loop's last cycle";
    // Nothing read after the close: the far side's data stays unread.
    std::this_thread::sleep_for(400ms);
    pty.Send("late\n");
    std::this_thread::sleep_for(400ms);
    Drain();
    EXPECT_EQ(Box(), "");
    EXPECT_EQ(pty.Waiting(), 5);
}

TEST_F(ConnectionTest, ReadingsShownWithAutoReceiveOffAndContinueAcrossConnections)
{
    Pty pty;
    EmptyReadingBuffer();
    Panel()->m_autoReceiveCheck->SetValue(false);
    Connect(pty);
    pty.Send("+1.0\r\n-2.0");
    EXPECT_TRUE(PumpUntil([&] { return Panel()->m_readingLabel->GetLabel() == "+1.0" && pty.Waiting() == 0; }))
        << Panel()->m_readingLabel->GetLabel();
    Disconnect();
    // The unfinished reading is continued by the next connection.
    Connect(pty);
    pty.Send("5\r\n");
    EXPECT_TRUE(PumpUntil([&] { return Panel()->m_readingLabel->GetLabel() == "-2.05"; }))
        << Panel()->m_readingLabel->GetLabel();
    EXPECT_EQ(Box(), "");
    Disconnect();
}

} // namespace
