// The port module against real pseudo-terminals, one call at a time.

#include "link/exe_dir.h"
#include "link/port.h"
#include "link/port_posix.h"
#include "pty.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

// Every test leaves the module with no port open.
class PortTest : public ::testing::Test {
protected:
    void TearDown() override { SerialClose(); }

    // Opens and configures the line the way the panel does.
    void Connect(const Pty& pty, int baud = 9600, int bits = 8, int parity = 0, int stop = 0)
    {
        ASSERT_TRUE(SerialOpen(pty.c_path()));
        SerialConfigure(baud, bits, parity, stop);
    }

    static Bytes ReadOnce()
    {
        int count = -1;
        const unsigned char* p = SerialRead(&count);
        if (!p) {
            EXPECT_EQ(count, 0);
            return Bytes();
        }
        EXPECT_GT(count, 0);
        EXPECT_LE(count, 100);
        EXPECT_EQ(p[count], 0) << "NUL after the bytes";
        return Bytes(p, p + count);
    }

    static void Write(const std::string& s)
    {
        SerialWrite(reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
    }

    // True when an outside opener could take the device's lock now.
    static bool OthersCanLock(const std::string& path)
    {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return false;
        const bool locked = flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return locked;
    }

    static int ExclusiveFlag(const Pty& pty)
    {
        int excl = -1;
        ioctl(pty.slave(), TIOCGEXCL, &excl);
        return excl;
    }
};

TEST_F(PortTest, ReadBeforeAnyOpenGivesNone)
{
    EXPECT_TRUE(ReadOnce().empty());
    Write("x");  // nothing to write to; must not crash
}

TEST_F(PortTest, TwoHundredFiftyBytesGiveHundredHundredFifty)
{
    Pty pty;
    Connect(pty);
    EXPECT_TRUE(ReadOnce().empty()) << "nothing arrived yet";

    Bytes sent(250);
    for (std::size_t i = 0; i < sent.size(); ++i)
        sent[i] = static_cast<unsigned char>(i + 1);
    pty.Send(sent);
    ASSERT_TRUE(WaitUntil([&] { return pty.Waiting() == 250; }));

    const Bytes a = ReadOnce(), b = ReadOnce(), c = ReadOnce();
    EXPECT_EQ(a.size(), 100u);
    EXPECT_EQ(b.size(), 100u);
    EXPECT_EQ(c.size(), 50u);
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    all.insert(all.end(), c.begin(), c.end());
    EXPECT_EQ(all, sent);
    EXPECT_TRUE(ReadOnce().empty());
}

TEST_F(PortTest, BytesPassRawBothWays)
{
    Pty pty;
    Connect(pty, 1200, 7, 1, 0);
    // CR, LF, ^C, ^Q, ^S, DEL, ^D, ESC and a zero: a cooked tty would map,
    // signal, stop output, erase, end the line or echo them.
    const Bytes special = {'a', '\r', '\n', 0x03, 0x11, 0x13, 0x7F, 0x04, 0x1B, 0x00, 0xFF, 'z'};
    pty.Send(special);
    ASSERT_TRUE(WaitUntil([&] { return pty.Waiting() == static_cast<int>(special.size()); }));
    EXPECT_EQ(ReadOnce(), special);
    EXPECT_TRUE(pty.ReceiveAll(100ms).empty()) << "no echo";

    SerialWrite(special.data(), static_cast<int>(special.size()));
    EXPECT_EQ(pty.Receive(special.size()), special);
    EXPECT_TRUE(pty.ReceiveAll(100ms).empty()) << "LF not widened to CR LF";
}

TEST_F(PortTest, WriteSendsZeroBytesAndHonoursItsCount)
{
    Pty pty;
    Connect(pty);
    int count = 0;
    std::unique_ptr<unsigned char[]> g0(HexTextToBytes("G0", &count));
    ASSERT_EQ(count, 1);
    SerialWrite(g0.get(), count);
    SerialWrite(g0.get(), 0);
    SerialWrite(nullptr, 5);
    SerialWrite(g0.get(), -1);
    const unsigned char ab[] = {'a', 'b', 'c'};
    SerialWrite(ab, 2);
    EXPECT_EQ(pty.Receive(3), (Bytes{0x00, 'a', 'b'}));
    EXPECT_TRUE(pty.ReceiveAll(100ms).empty());
}

TEST_F(PortTest, CloseTwiceThenReopenAtOnce)
{
    Pty pty;
    Connect(pty);
    SerialClose();
    SerialClose();
    EXPECT_TRUE(ReadOnce().empty());
    Write("lost");
    EXPECT_TRUE(OthersCanLock(pty.path()));

    Connect(pty);
    pty.Send("hi");
    ASSERT_TRUE(WaitUntil([&] { return pty.Waiting() == 2; }));
    EXPECT_EQ(ReadOnce(), (Bytes{'h', 'i'}));
    Write("ok");
    EXPECT_EQ(pty.Receive(2), (Bytes{'o', 'k'}));
    EXPECT_TRUE(pty.ReceiveAll(100ms).empty()) << "nothing written while closed";

    // Open while open: the same name again, at once.
    ASSERT_TRUE(SerialOpen(pty.c_path()));
    ASSERT_TRUE(SerialOpen(pty.c_path()));
}

TEST_F(PortTest, NamesWithoutATerminalDeviceFail)
{
    Pty pty;
    Connect(pty);
    char dir[] = "/tmp/kestrune-port-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string file = std::string(dir) + "/plain";
    std::fclose(std::fopen(file.c_str(), "w"));
    const std::string fifo = std::string(dir) + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    for (const std::string& name : {std::string(dir) + "/missing", file, fifo, std::string(dir),
                                    std::string("/dev/null"), std::string(""), std::string("relative/path"),
                                    std::string("COM11"), std::string("COM0")}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(SerialOpen(pty.c_path()));
        EXPECT_FALSE(SerialOpen(name.c_str()));
        // The failed open closed the port that was open.
        EXPECT_TRUE(OthersCanLock(pty.path()));
        pty.Send("x");
        ASSERT_TRUE(WaitUntil([&] { return pty.Waiting() > 0; }));
        EXPECT_TRUE(ReadOnce().empty());
        Write("y");
        tcflush(pty.slave(), TCIFLUSH);
    }
    EXPECT_FALSE(SerialOpen(nullptr));
    EXPECT_TRUE(pty.ReceiveAll(100ms).empty());

    std::remove(file.c_str());
    std::remove(fifo.c_str());
    rmdir(dir);
}

TEST_F(PortTest, OpenIsExclusive)
{
    Pty pty;
    Connect(pty);
    EXPECT_FALSE(OthersCanLock(pty.path()));
    EXPECT_EQ(ExclusiveFlag(pty), 1);

    SerialClose();
    EXPECT_TRUE(OthersCanLock(pty.path()));
    EXPECT_EQ(ExclusiveFlag(pty), 0) << "TIOCEXCL cleared before the close";

    // Held by another opener: the module gives false and holds nothing.
    const int other = ::open(pty.c_path(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    ASSERT_EQ(flock(other, LOCK_EX | LOCK_NB), 0);
    EXPECT_FALSE(SerialOpen(pty.c_path()));
    EXPECT_TRUE(ReadOnce().empty());
    EXPECT_EQ(ExclusiveFlag(pty), 0);
    ::close(other);
    EXPECT_TRUE(SerialOpen(pty.c_path()));
}

// The only test that touches <exe dir>/config, so that parallel tests of
// this binary never see each other's links.
TEST_F(PortTest, ComNamesResolve)
{
    const std::string config = ExecutableDirectory() + "/config";
    mkdir(config.c_str(), 0755);
    for (int n = 1; n <= 10; ++n) {
        const std::string name = "COM" + std::to_string(n);
        std::remove((config + "/" + name).c_str());
        EXPECT_EQ(PortDevicePath(name.c_str()), "/dev/ttyS" + std::to_string(n - 1));
    }
    EXPECT_EQ(PortDevicePath("com4"), "/dev/ttyS3");
    EXPECT_EQ(PortDevicePath("/dev/pts/7"), "/dev/pts/7");
    for (const char* bad : {"", "COM", "COM0", "COM11", "COM01", "COM1 ", "COM1x", "ttyS0", "../COM1", "LPT1"})
        EXPECT_EQ(PortDevicePath(bad), "") << bad;
    EXPECT_EQ(PortDevicePath(nullptr), "");

    Pty pty;
    const std::string link = config + "/COM10";
    ASSERT_EQ(symlink(pty.c_path(), link.c_str()), 0);
    EXPECT_EQ(PortDevicePath("COM10"), link);
    EXPECT_TRUE(SerialOpen("COM10"));
    SerialConfigure(9600, 8, 0, 0);
    EXPECT_FALSE(OthersCanLock(pty.path()));
    Write("via link");
    EXPECT_EQ(pty.Receive(8), (Bytes{'v', 'i', 'a', ' ', 'l', 'i', 'n', 'k'}));
    SerialClose();

    // A link to a device that is gone fails; it does not fall back to ttyS.
    std::remove(link.c_str());
    ASSERT_EQ(symlink("/dev/kestrune-no-such-device", link.c_str()), 0);
    EXPECT_EQ(PortDevicePath("COM10"), link);
    EXPECT_FALSE(SerialOpen("COM10"));
    std::remove(link.c_str());

    // A FIFO or a plain file in the link's place is no port, and the open
    // does not wait for a FIFO's other end.
    ASSERT_EQ(mkfifo(link.c_str(), 0600), 0);
    EXPECT_FALSE(SerialOpen("COM10"));
    std::remove(link.c_str());
    std::fclose(std::fopen(link.c_str(), "w"));
    EXPECT_FALSE(SerialOpen("COM10"));
    std::remove(link.c_str());
}

// A pseudo-terminal reads back only speed and CSTOPB, so the line bits are
// checked in what the module handed to tcsetattr.
TEST_F(PortTest, ConfigureHandsTheLineParametersToTheTerminal)
{
    Pty pty;
    struct Case {
        int baud, bits, parity, stop;
        speed_t speed;
        tcflag_t cflag;
    };
    const Case cases[] = {
        {150, 7, 1, 0, B150, CS7 | PARENB | PARODD},
        {300, 8, 0, 0, B300, CS8},
        {600, 7, 2, 2, B600, CS7 | PARENB | CSTOPB},
        {1200, 7, 3, 0, B1200, CS7 | PARENB | PARODD | CMSPAR},
        {2400, 8, 4, 0, B2400, CS8 | PARENB | CMSPAR},
        {4800, 8, 1, 2, B4800, CS8 | PARENB | PARODD | CSTOPB},
        {9600, 8, 2, 0, B9600, CS8 | PARENB},
        {19200, 7, 0, 2, B19200, CS7 | CSTOPB},
    };
    const tcflag_t lineBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        Connect(pty, c.baud, c.bits, c.parity, c.stop);
        termios handed;
        ASSERT_TRUE(LastAppliedTermios(&handed));
        EXPECT_EQ(cfgetospeed(&handed), c.speed);
        EXPECT_EQ(handed.c_cflag & lineBits, c.cflag);
        termios now;
        ASSERT_EQ(tcgetattr(pty.slave(), &now), 0);
        EXPECT_EQ(cfgetospeed(&now), c.speed);
        EXPECT_EQ(now.c_cflag & CSTOPB, c.cflag & CSTOPB);
        EXPECT_EQ(now.c_lflag & (ICANON | ECHO), 0u);

        // Each refused set leaves the line as the port reports it after
        // this case (on a pseudo-terminal: this speed and stop bits, CS8).
        for (const Case& bad : {Case{0, 8, 0, 0, 0, 0}, Case{1000, 8, 0, 0, 0, 0}, Case{9600, 8, 5, 0, 0, 0},
                                Case{9600, 7, 0, 1, 0, 0}, Case{9600, 5, 0, 0, 0, 0}}) {
            SerialConfigure(bad.baud, bad.bits, bad.parity, bad.stop);
            ASSERT_TRUE(LastAppliedTermios(&handed));
            EXPECT_EQ(cfgetospeed(&handed), c.speed);
            EXPECT_EQ(handed.c_cflag & lineBits, now.c_cflag & lineBits);
            ASSERT_EQ(tcgetattr(pty.slave(), &now), 0);
            EXPECT_EQ(cfgetospeed(&now), c.speed);
            EXPECT_EQ(now.c_cflag & CSTOPB, c.cflag & CSTOPB);
        }
        SerialClose();
    }
}

// Configure without a port does nothing, and a refused first set still
// leaves a raw line.
TEST_F(PortTest, ConfigureEdgeCases)
{
    SerialConfigure(9600, 8, 0, 0);
    termios handed;
    EXPECT_FALSE(LastAppliedTermios(&handed));

    Pty pty;
    Connect(pty, 0, 8, 9, 1);
    termios now;
    ASSERT_EQ(tcgetattr(pty.slave(), &now), 0);
    EXPECT_EQ(now.c_lflag & (ICANON | ECHO | ISIG), 0u);
    pty.Send("a\r\n");
    ASSERT_TRUE(WaitUntil([&] { return pty.Waiting() == 3; }));
    EXPECT_EQ(ReadOnce(), (Bytes{'a', '\r', '\n'}));
}

TEST_F(PortTest, LargeWriteArrivesWholeWhileTheFarSideReadsSlowly)
{
    Pty pty;
    Connect(pty);
    Bytes big(64 * 1024);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<unsigned char>((i * 7 + i / 251) & 0xFF);
    SerialWrite(big.data(), static_cast<int>(big.size()));
    const std::string after = "<end>";
    Write(after);

    Bytes got;
    unsigned char buf[300];
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (got.size() < big.size() + after.size() && std::chrono::steady_clock::now() < end) {
        const ssize_t r = ::read(pty.master(), buf, sizeof buf);
        if (r > 0)
            got.insert(got.end(), buf, buf + r);
        std::this_thread::sleep_for(1ms);
    }
    big.insert(big.end(), after.begin(), after.end());
    ASSERT_EQ(got.size(), big.size());
    EXPECT_TRUE(got == big) << "bytes lost or out of order";
}

// Fills the line towards the far side through the test's own descriptor,
// so that the module's next write must wait for room.
// The pty moves bytes on to the far side's buffer in the background and so
// makes room again after a write hits EAGAIN: fill until two pauses free
// nothing more. Gives the number of bytes it took.
std::size_t FillLine(const Pty& pty)
{
    const Bytes filler(1024, 'f');
    std::size_t filled = 0;
    int quietRounds = 0;
    for (;;) {
        std::size_t round = 0;
        ssize_t n;
        while ((n = ::write(pty.slave(), filler.data(), filler.size())) > 0)
            round += static_cast<std::size_t>(n);
        while (::write(pty.slave(), filler.data(), 1) > 0)
            ++round;
        filled += round;
        quietRounds = round == 0 ? quietRounds + 1 : 0;
        if (quietRounds == 2 && filled > 0)
            return filled;
        std::this_thread::sleep_for(50ms);
    }
}

std::size_t Count(const Bytes& bytes, unsigned char c)
{
    return static_cast<std::size_t>(std::count(bytes.begin(), bytes.end(), c));
}

TEST_F(PortTest, WriteWaitsForRoomWithinItsTimeOut)
{
    Pty pty;
    Connect(pty);
    const std::size_t filled = FillLine(pty);
    Write("abc");
    std::this_thread::sleep_for(200ms);  // well inside 50 x 3 + 2000 ms
    const Bytes got = pty.Receive(filled + 3);
    ASSERT_EQ(got.size(), filled + 3);
    EXPECT_EQ(Bytes(got.end() - 3, got.end()), (Bytes{'a', 'b', 'c'}));
    EXPECT_EQ(Count(got, 'f'), filled);
}

TEST_F(PortTest, WriteGivesUpAfterItsTimeOut)
{
    Pty pty;
    Connect(pty);
    const std::size_t filled = FillLine(pty);
    Write("abc");
    // Past 50 x 3 + 2000 ms from the call, the bytes must never go out.
    std::this_thread::sleep_for(2150ms + 300ms);
    // A pty can free a little room on its own while nobody reads, so "abc"
    // may have gone out in time, whole and last; draining now makes room,
    // and nothing may follow it.
    const Bytes got = pty.ReceiveAll();
    EXPECT_EQ(Count(got, 'f'), filled);
    if (got.size() != filled) {
        ASSERT_EQ(got.size(), filled + 3);
        EXPECT_EQ(Bytes(got.end() - 3, got.end()), (Bytes{'a', 'b', 'c'}));
    }
    EXPECT_TRUE(pty.ReceiveAll(500ms).empty()) << "timed-out bytes went out";
    Write("xyz");
    EXPECT_EQ(pty.Receive(3), (Bytes{'x', 'y', 'z'}));
}

TEST_F(PortTest, CloseOnAStalledLineDropsThePendingBytes)
{
    Pty pty;
    Connect(pty);
    Bytes big(64 * 1024, 'q');
    SerialWrite(big.data(), static_cast<int>(big.size()));
    ASSERT_TRUE(WaitUntil([&] {
        int room = 0;
        ioctl(pty.master(), FIONREAD, &room);
        return room > 1000;
    }));
    // The queue holds most of 64 kB with a time-out of nearly an hour; the
    // close must not wait for it.
    SerialClose();
    const Bytes got = pty.ReceiveAll();
    EXPECT_GT(got.size(), 1000u) << "bytes the far side already held were flushed";
    EXPECT_LT(got.size(), big.size());
    EXPECT_EQ(Count(got, 'q'), got.size());
    EXPECT_TRUE(pty.ReceiveAll(300ms).empty()) << "writer still running after close";
    // And the name opens again at once.
    Connect(pty);
    Write("new");
    EXPECT_EQ(pty.Receive(3), (Bytes{'n', 'e', 'w'}));
}

double CpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

TEST_F(PortTest, FarSideGoneGivesNoDataAndNoBusyLoop)
{
    Pty pty;
    Connect(pty);
    pty.CloseMaster();
    // A write pending at the hang-up and writes after it.
    Bytes big(32 * 1024, 'w');
    SerialWrite(big.data(), static_cast<int>(big.size()));
    Write("after");
    EXPECT_TRUE(ReadOnce().empty());

    const double before = CpuSeconds();
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(ReadOnce().empty());
        Write("\x1bP\r\n");
        std::this_thread::sleep_for(100ms);
    }
    // A spinning writer would burn about a second here.
    EXPECT_LT(CpuSeconds() - before, 0.4);
    SerialClose();
    EXPECT_TRUE(ReadOnce().empty());
}

TEST_F(PortTest, ClosedDescriptorReusedByAnotherFileIsNotTouched)
{
    Pty pty;
    Connect(pty);
    SerialClose();
    // The lowest free descriptors are the ones the port just gave back.
    int pipes[2][2];
    ASSERT_EQ(pipe2(pipes[0], O_NONBLOCK), 0);
    ASSERT_EQ(pipe2(pipes[1], O_NONBLOCK), 0);
    for (auto& p : pipes)
        ASSERT_EQ(::write(p[1], "zz", 2), 2);
    EXPECT_TRUE(ReadOnce().empty());
    Write("no");
    std::this_thread::sleep_for(50ms);
    char buf[8];
    for (auto& p : pipes) {
        EXPECT_EQ(::read(p[0], buf, sizeof buf), 2) << "read from the pipe by the closed port";
        EXPECT_EQ(::read(p[0], buf, sizeof buf), -1) << "write into the pipe by the closed port";
        ::close(p[0]);
        ::close(p[1]);
    }
}

} // namespace
