// The port module with the GUI thread and the receive thread at it at once.
// Run under ThreadSanitizer too (build-tsan, label "tsan").

#include "link/port.h"
#include "pty.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace {

using namespace std::chrono_literals;

const Bytes kPrintCommand = {0x1B, 'P', '\r', '\n'};

// The far side of a line: sends a steady stream and throws away what comes
// back, until stopped.
class FarSide {
public:
    explicit FarSide(const Pty& pty) : m_pty(pty), m_thread([this] { Run(); }) {}
    ~FarSide()
    {
        m_stop = true;
        m_thread.join();
    }

private:
    void Run()
    {
        const Bytes chunk(37, 'r');
        unsigned char buf[4096];
        while (!m_stop) {
            ssize_t ignored = ::write(m_pty.master(), chunk.data(), chunk.size());
            (void)ignored;
            while (::read(m_pty.master(), buf, sizeof buf) > 0) {
            }
            std::this_thread::sleep_for(200us);
        }
    }

    const Pty& m_pty;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST(PortThreads, CloseAndOpenDuringTheReadLoop)
{
    Pty a, b;
    FarSide farA(a), farB(b);
    std::atomic<bool> stop{false};
    std::atomic<long> reads{0}, bytes{0}, faults{0};

    // The receive thread: read, check, send the print command, no pause.
    std::thread loop([&] {
        while (!stop) {
            int count = -1;
            const unsigned char* p = SerialRead(&count);
            if (p ? (count < 1 || count > 100 || p[count] != 0) : count != 0)
                ++faults;
            for (int i = 0; p && i < count; ++i)
                if (p[i] != 'r')
                    ++faults;
            ++reads;
            bytes += count;
            SerialWrite(kPrintCommand.data(), static_cast<int>(kPrintCommand.size()));
            std::this_thread::yield();
        }
    });

    // The GUI thread: connect and disconnect as fast as it can, switching
    // lines, with descriptors freed and taken again by other files between.
    for (int round = 0; round < 300; ++round) {
        const Pty& pty = round % 2 ? a : b;
        ASSERT_TRUE(SerialOpen(pty.c_path())) << round;
        SerialConfigure(9600, 8, 0, 0);
        const unsigned char text[] = "send from the window";
        SerialWrite(text, sizeof text - 1);
        if (round % 3 == 0)
            std::this_thread::sleep_for(1ms);
        SerialClose();
        int p[2];
        ASSERT_EQ(pipe(p), 0);
        ::close(p[0]);
        ::close(p[1]);
    }
    // End on an open port with data flowing, then close under the loop.
    ASSERT_TRUE(SerialOpen(a.c_path()));
    SerialConfigure(9600, 8, 0, 0);
    const long before = bytes;
    ASSERT_TRUE(WaitUntil([&] { return bytes > before; }));
    SerialClose();
    stop = true;
    loop.join();

    EXPECT_EQ(faults, 0);
    EXPECT_GT(reads, 0);
    int count = -1;
    EXPECT_EQ(SerialRead(&count), nullptr);
    EXPECT_EQ(count, 0);
}

// A send from the window and print commands from the receive thread, at
// once: each call's bytes arrive together, and each thread's in its order.
TEST(PortThreads, WritesFromTwoThreadsDoNotInterleave)
{
    Pty pty;
    ASSERT_TRUE(SerialOpen(pty.c_path()));
    SerialConfigure(19200, 8, 0, 0);

    const int sends = 60, sendSize = 3000, prints = 400;
    std::thread printer([&] {
        for (int i = 0; i < prints; ++i)
            SerialWrite(kPrintCommand.data(), static_cast<int>(kPrintCommand.size()));
    });
    std::thread sender([&] {
        for (int i = 0; i < sends; ++i) {
            const Bytes chunk(sendSize, static_cast<unsigned char>('a' + i % 26));
            SerialWrite(chunk.data(), sendSize);
        }
    });
    const std::size_t total = sends * sendSize + prints * kPrintCommand.size();
    const Bytes got = pty.Receive(total, 60s);
    printer.join();
    sender.join();
    SerialClose();
    ASSERT_EQ(got.size(), total);

    int sendsSeen = 0, printsSeen = 0;
    std::size_t i = 0;
    while (i < got.size()) {
        if (got[i] == 0x1B) {
            ASSERT_TRUE(std::equal(kPrintCommand.begin(), kPrintCommand.end(), got.begin() + i))
                << "print command split at " << i;
            i += kPrintCommand.size();
            ++printsSeen;
        } else {
            const unsigned char letter = static_cast<unsigned char>('a' + sendsSeen % 26);
            ASSERT_EQ(got[i], letter) << "send out of order at " << i;
            ASSERT_LE(i + sendSize, got.size());
            for (int k = 0; k < sendSize; ++k)
                ASSERT_EQ(got[i + k], letter) << "send split at " << i + k;
            i += sendSize;
            ++sendsSeen;
        }
    }
    EXPECT_EQ(sendsSeen, sends);
    EXPECT_EQ(printsSeen, prints);
}

} // namespace
