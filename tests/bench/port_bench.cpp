// Figures for the serial port module on a pseudo-terminal:
//  - bytes per second through SerialWrite -> pty -> SerialRead, taking
//    100 bytes a read (the far side echoes everything back);
//  - the cost of a SerialWrite call on the caller's thread;
//  - CPU used by 10 polls a second (the receive loop's pace) on an idle port.

#include "link/port.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Sums user and system time of the whole process, so the writer and echo threads count too, not
// just the caller.
double CpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A pseudo-terminal pair: the port module opens the slave side by its path, and the master stands
// in for the device at the far end.
struct Line {
    int master = -1;
    int slave = -1;
    char path[128] = {};
    Line()
    {
        if (openpty(&master, &slave, path, nullptr, nullptr) != 0) {
            std::perror("openpty");
            std::exit(1);
        }
        // Non-blocking, so a read or write on the master never stalls the echo loop after poll has
        // reported it ready.
        fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    }
    ~Line()
    {
        close(master);
        close(slave);
    }
};

// The far side sends back whatever it receives.
void Echo(int master, const std::atomic<bool>& stop)
{
    std::vector<unsigned char> buf(4096);
    std::size_t have = 0, sent = 0;
    while (!stop) {
        // While part of a block is still unsent it waits only for room to write; it reads a new
        // block only once the previous one is fully sent back, so bytes return in order.
        pollfd p = {master, static_cast<short>(have > sent ? POLLOUT : POLLIN), 0};
        // The 20 ms timeout lets the loop notice stop within about 20 ms even when the line is
        // silent.
        if (poll(&p, 1, 20) <= 0)
            continue;
        if (have == sent) {
            const ssize_t n = read(master, buf.data(), buf.size());
            if (n > 0) {
                have = static_cast<std::size_t>(n);
                sent = 0;
            }
        } else {
            const ssize_t n = write(master, buf.data() + sent, have - sent);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            if (sent == have)
                have = sent = 0;
        }
    }
}

void Throughput(std::size_t total, int chunk)
{
    Line line;
    if (!SerialOpen(line.path)) {
        std::fprintf(stderr, "cannot open %s\n", line.path);
        std::exit(1);
    }
    SerialConfigure(19200, 8, 0, 0);
    std::atomic<bool> stop{false};
    std::thread echo(Echo, line.master, std::cref(stop));

    std::vector<unsigned char> data(static_cast<std::size_t>(chunk));
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i);
    const auto start = Clock::now();
    // Writing on its own thread lets the reads below drain the echo at the same time; with total a
    // multiple of chunk, 8 MiB in 1024-byte writes makes 8,192 calls.
    std::thread writer([&] {
        for (std::size_t done = 0; done < total; done += data.size())
            SerialWrite(data.data(), chunk);
    });
    std::size_t got = 0;
    long reads = 0, empty = 0, full = 0;
    // The 120 s cap ends the run if bytes go missing, so got may finish below total.
    while (got < total && Clock::now() - start < 120s) {
        int count = 0;
        if (SerialRead(&count)) {
            got += static_cast<std::size_t>(count);
            ++reads;
            // Counts reads that came back with the full 100 bytes a read can take, to show how
            // often the loop's buffer fills.
            full += count == 100;
        } else {
            ++empty;
            // An empty read yields instead of sleeping, so the figure is the highest rate the port
            // reaches rather than the loop's pace.
            std::this_thread::yield();
        }
    }
    // Time is taken before the joins and the close, so teardown is not counted.
    const double secs = Seconds(Clock::now() - start);
    writer.join();
    SerialClose();
    // The echo thread is stopped only after the writer is joined and the port closed.
    stop = true;
    echo.join();
    std::printf("round trip, %d-byte writes: %zu bytes in %.3f s = %.0f bytes/s; %ld reads (%.0f%% of 100 "
                "bytes), %ld empty\n",
                chunk, got, secs, got / secs, reads, reads ? 100.0 * full / reads : 0.0, empty);
}

void WriteCallCost()
{
    Line line;
    SerialOpen(line.path);
    SerialConfigure(19200, 8, 0, 0);
    const unsigned char print[] = {0x1B, 'P', '\r', '\n'};
    const int calls = 10000;
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i)
        SerialWrite(print, 4);
    const double small = Seconds(Clock::now() - start) / calls;
    // Nobody reads this line: the 64 kB send stays queued.
    std::vector<unsigned char> big(64 * 1024, 'x');
    // Starts high so that the first measured time becomes the minimum; the best of 20 drops
    // scheduling noise.
    double large = 1e9;
    for (int i = 0; i < 20; ++i) {
        start = Clock::now();
        SerialWrite(big.data(), static_cast<int>(big.size()));
        large = std::min(large, Seconds(Clock::now() - start));
    }
    // Times the close while the 64 kB writes are still queued, to show whether closing waits for
    // them.
    start = Clock::now();
    SerialClose();
    const double closing = Seconds(Clock::now() - start);
    std::printf("SerialWrite call: %.2f us for 4 bytes, %.1f us (best of 20) for 64 kB into a stalled line; "
                "SerialClose with it pending: %.1f us\n",
                small * 1e6, large * 1e6, closing * 1e6);
}

void IdlePolling(int seconds)
{
    Line line;
    SerialOpen(line.path);
    SerialConfigure(1200, 7, 1, 0);
    const double cpuBefore = CpuSeconds();
    const auto start = Clock::now();
    int polls = 0;
    // next moves on 100 ms from the start each round, so the pace stays at 10 polls a second
    // without drift; 5 seconds gives about 50 polls.
    for (auto next = start; Clock::now() - start < std::chrono::seconds(seconds); next += 100ms) {
        std::this_thread::sleep_until(next);
        int count = 0;
        SerialRead(&count);
        ++polls;
    }
    const double wall = Seconds(Clock::now() - start);
    const double cpu = CpuSeconds() - cpuBefore;
    SerialClose();
    std::printf("idle port, %d polls in %.1f s: CPU %.2f ms per second (%.4f%% of one core)\n", polls, wall,
                cpu * 1e3 / wall, cpu * 100 / wall);
}

} // namespace

int main()
{
    Throughput(8u << 20, 1024);
    // 2 MiB in 4-byte writes makes 524,288 calls, so the per-call cost dominates where the first
    // run measures bulk rate.
    Throughput(2u << 20, 4);
    WriteCallCost();
    IdlePolling(5);
    return 0;
}
