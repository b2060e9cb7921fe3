#include "link/port_posix.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// A port as Linux hands it over: cooked, echoing, with XON/XOFF, CR/LF
// mapping, 9600 8N1, and hardware flow control and parity checking on.
termios CookedPort()
{
    termios t;
    std::memset(&t, 0, sizeof t);
    t.c_iflag = ICRNL | IXON | IXOFF | BRKINT | ISTRIP | INLCR | IGNCR | PARMRK | INPCK | IGNPAR;
    t.c_oflag = OPOST | ONLCR;
    t.c_lflag = ECHO | ECHOE | ECHONL | ICANON | ISIG | IEXTEN;
    t.c_cflag = CS8 | HUPCL | CRTSCTS;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 5;
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    return t;
}

void ExpectRaw(const termios& t, const termios& from)
{
    EXPECT_EQ(t.c_iflag & (BRKINT | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | PARMRK), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    EXPECT_EQ(t.c_cc[VMIN], 0);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    // The port's own choices stay as reported.
    EXPECT_EQ(t.c_cflag & (CRTSCTS | HUPCL), from.c_cflag & (CRTSCTS | HUPCL));
    EXPECT_EQ(t.c_iflag & (INPCK | IGNPAR), from.c_iflag & (INPCK | IGNPAR));
}

struct LineCase {
    int baud, dataBits, parity, stopBits;
    speed_t speed;
    tcflag_t cflag;  // CSIZE | PARENB | PARODD | CMSPAR | CSTOPB bits expected
};

constexpr tcflag_t kLineBits = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

TEST(BuildLineTermios, AcceptedSets)
{
    const std::vector<LineCase> cases = {
        // Each baud rate of the panel's choice.
        {150, 8, 0, 0, B150, CS8},
        {300, 8, 0, 0, B300, CS8},
        {600, 8, 0, 0, B600, CS8},
        {1200, 8, 0, 0, B1200, CS8},
        {2400, 8, 0, 0, B2400, CS8},
        {4800, 8, 0, 0, B4800, CS8},
        {9600, 8, 0, 0, B9600, CS8},
        {19200, 8, 0, 0, B19200, CS8},
        // Other rates that termios has.
        {115200, 8, 0, 0, B115200, CS8},
        {50, 8, 0, 0, B50, CS8},
        {4000000, 8, 0, 0, B4000000, CS8},
        // Data bits, parity, stop bits.
        {1200, 7, 0, 0, B1200, CS7},
        {1200, 7, 1, 0, B1200, CS7 | PARENB | PARODD},
        {1200, 7, 2, 0, B1200, CS7 | PARENB},
        {1200, 7, 3, 0, B1200, CS7 | PARENB | CMSPAR | PARODD},
        {1200, 7, 4, 0, B1200, CS7 | PARENB | CMSPAR},
        {1200, 8, 2, 2, B1200, CS8 | PARENB | CSTOPB},
        {1200, 7, 1, 2, B1200, CS7 | PARENB | PARODD | CSTOPB},
        // Only the low 8 bits of the last three count, as in a Windows DCB.
        {1200, 256 + 7, 256 + 3, 512 + 2, B1200, CS7 | PARENB | CMSPAR | PARODD | CSTOPB},
    };
    const termios before = CookedPort();
    for (const LineCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.baud) + " " + std::to_string(c.dataBits) + " " + std::to_string(c.parity) +
                     " " + std::to_string(c.stopBits));
        termios t;
        ASSERT_TRUE(BuildLineTermios(before, c.baud, c.dataBits, c.parity, c.stopBits, &t));
        EXPECT_EQ(cfgetispeed(&t), c.speed);
        EXPECT_EQ(cfgetospeed(&t), c.speed);
        EXPECT_EQ(t.c_cflag & kLineBits, c.cflag);
        ExpectRaw(t, before);
    }
}

TEST(BuildLineTermios, RefusedSetsKeepTheLineButGoRaw)
{
    const std::vector<LineCase> cases = {
        {0, 8, 0, 0, 0, 0},          // rate 0 would hang up the line
        {12345, 8, 0, 0, 0, 0},      // no such termios rate
        {-9600, 8, 0, 0, 0, 0},
        {9600, 8, 0, 1, 0, 0},       // 1.5 stop bits need 5 data bits
        {9600, 7, 2, 1, 0, 0},
        {9600, 8, 5, 0, 0, 0},       // parity outside 0 to 4
        {9600, 8, -1, 0, 0, 0},      // low 8 bits: 255
        {9600, 8, 0, 3, 0, 0},
        {9600, 6, 0, 0, 0, 0},
        {9600, 9, 0, 0, 0, 0},
        {9600, 256 + 6, 0, 0, 0, 0},  // low 8 bits: 6
    };
    termios before = CookedPort();
    before.c_cflag = (before.c_cflag & ~kLineBits) | CS7 | PARENB | PARODD | CSTOPB;
    cfsetispeed(&before, B1200);
    cfsetospeed(&before, B1200);
    for (const LineCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.baud) + " " + std::to_string(c.dataBits) + " " + std::to_string(c.parity) +
                     " " + std::to_string(c.stopBits));
        termios t;
        EXPECT_FALSE(BuildLineTermios(before, c.baud, c.dataBits, c.parity, c.stopBits, &t));
        EXPECT_EQ(cfgetispeed(&t), B1200);
        EXPECT_EQ(cfgetospeed(&t), B1200);
        EXPECT_EQ(t.c_cflag & kLineBits, before.c_cflag & kLineBits);
        ExpectRaw(t, before);
    }
}

} // namespace
