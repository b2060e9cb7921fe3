// A balance on the far side of a pseudo-terminal, for end-to-end tests and
// benchmarks. It answers ESC "P" (with or without CR LF after it) with print
// lines, or streams lines on its own, and logs what it receives.
//
//   balance_sim [--link PATH] [--values 12.34,-0.1,~5,H] [--id] [--chunks]
//               [--noise] [--stream BYTES_PER_S] [--log FILE] [--sent FILE]
//               [--seed N]
//
// Prints the slave's device path on the first line of standard output, then
// serves until SIGTERM or SIGINT. --link makes PATH a symbolic link to that
// device (removed at exit), e.g. <run>/config/COM1.
// --log appends "<ms since start> <hex bytes>" for every chunk received;
// --sent appends each print line sent (without CR LF), one per line.

#include "tests/sim/balance_format.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <random>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {

volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

using Clock = std::chrono::steady_clock;

struct Options {
    std::string link;
    std::vector<std::string> values{"12.34"};
    bool withId = false;
    bool chunks = false;
    bool noise = false;
    double streamRate = 0;
    std::string logPath;
    std::string sentPath;
    unsigned seed = 1;
};

std::vector<std::string> Split(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find(sep, start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool ParseOptions(int argc, char** argv, Options* o)
{
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--link")
            o->link = next();
        else if (a == "--values")
            o->values = Split(next(), ',');
        else if (a == "--id")
            o->withId = true;
        else if (a == "--chunks")
            o->chunks = true;
        else if (a == "--noise")
            o->noise = true;
        else if (a == "--stream")
            o->streamRate = std::atof(next().c_str());
        else if (a == "--log")
            o->logPath = next();
        else if (a == "--sent")
            o->sentPath = next();
        else if (a == "--seed")
            o->seed = static_cast<unsigned>(std::atoi(next().c_str()));
        else {
            std::fprintf(stderr, "balance_sim: unknown option %s\n", a.c_str());
            return false;
        }
    }
    return !o->values.empty();
}

// Output waiting to go out, piece by piece, each not before its time.
struct Piece {
    Clock::time_point due;
    std::string bytes;
};

class Balance {
public:
    Balance(const Options& o, int master) : m_opt(o), m_master(master), m_rng(o.seed), m_start(Clock::now())
    {
        if (!o.logPath.empty())
            m_log = std::fopen(o.logPath.c_str(), "a");
        if (!o.sentPath.empty())
            m_sent = std::fopen(o.sentPath.c_str(), "a");
    }
    ~Balance()
    {
        if (m_log)
            std::fclose(m_log);
        if (m_sent)
            std::fclose(m_sent);
    }

    void Received(const unsigned char* data, std::size_t n)
    {
        if (m_log) {
            std::fprintf(m_log, "%lld", static_cast<long long>(MsSinceStart()));
            for (std::size_t i = 0; i < n; ++i)
                std::fprintf(m_log, " %02x", data[i]);
            std::fputc('\n', m_log);
            std::fflush(m_log);
        }
        for (std::size_t i = 0; i < n; ++i) {
            // ESC "P" is the command; a CR LF after it changes nothing.
            if (m_sawEsc && data[i] == 'P')
                QueueNextLine();
            m_sawEsc = data[i] == 0x1B;
        }
    }

    void Stream()
    {
        if (m_opt.streamRate <= 0)
            return;
        const double lineBytes = static_cast<double>(FormatBalanceLine({}, m_opt.withId).size());
        const auto period = std::chrono::duration<double>(lineBytes / m_opt.streamRate);
        const auto now = Clock::now();
        if (m_nextStream == Clock::time_point{})
            m_nextStream = now;
        // Every line that is due, each a period after the last: the rate
        // holds however late the poll below wakes up.
        while (now >= m_nextStream) {
            QueueNextLine();
            m_nextStream += std::chrono::duration_cast<Clock::duration>(period);
        }
    }

    // Milliseconds until the next streamed line is due; 50 when not streaming.
    int UntilNextStream() const
    {
        if (m_opt.streamRate <= 0)
            return 50;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m_nextStream - Clock::now());
        return static_cast<int>(std::max<long long>(1, std::min<long long>(50, wait.count())));
    }

    // Writes whatever is due, in one write: pieces due together (two
    // answers to ESC "P" ESC "P", say) reach the program as one read.
    // Returns how long until the next piece is due.
    int Flush()
    {
        const auto now = Clock::now();
        std::string due;
        for (const Piece& p : m_out) {
            if (p.due > now || due.size() >= 4096)
                break;
            due += p.bytes;
        }
        ssize_t w = due.empty() ? 0 : write(m_master, due.data(), due.size());
        // Below 0: the line is full or nobody holds it; the rest waits.
        while (w > 0) {
            std::string& b = m_out.front().bytes;
            const std::size_t taken = std::min(b.size(), static_cast<std::size_t>(w));
            b.erase(0, taken);
            w -= static_cast<ssize_t>(taken);
            if (b.empty())
                m_out.pop_front();
        }
        if (m_out.empty())
            return 50;
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(m_out.front().due - now);
        return static_cast<int>(std::max<long long>(1, std::min<long long>(50, wait.count())));
    }

private:
    long long MsSinceStart() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_start).count();
    }

    void QueueNextLine()
    {
        const BalanceReading r = ParseBalanceReading(m_opt.values[m_next++ % m_opt.values.size()]);
        std::string line = FormatBalanceLine(r, m_opt.withId);
        if (m_sent) {
            std::fprintf(m_sent, "%s\n", line.substr(0, line.size() - 2).c_str());
            std::fflush(m_sent);
        }
        if (m_opt.noise) {
            // Bytes a reading collector must drop: letters, blanks, a status line.
            static const char kNoise[] = "ABCDEFGHIJKLMNOQRSTUVWXYZ abcdefg\t";
            std::string junk;
            const int n = std::uniform_int_distribution<int>(0, 8)(m_rng);
            for (int i = 0; i < n; ++i)
                junk += kNoise[std::uniform_int_distribution<int>(0, sizeof kNoise - 2)(m_rng)];
            if (std::uniform_int_distribution<int>(0, 3)(m_rng) == 0)
                junk += "Stat\r\n";
            line = junk + line;
        }
        auto due = m_out.empty() ? Clock::now() : m_out.back().due;
        if (!m_opt.chunks) {
            m_out.push_back({due, line});
            return;
        }
        // Random cuts with small gaps, so the program sees a line over
        // several reads.
        std::size_t pos = 0;
        while (pos < line.size()) {
            const std::size_t len = std::uniform_int_distribution<std::size_t>(1, line.size() - pos)(m_rng);
            due += std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 150)(m_rng));
            m_out.push_back({due, line.substr(pos, len)});
            pos += len;
        }
    }

    const Options& m_opt;
    int m_master;
    std::mt19937 m_rng;
    Clock::time_point m_start;
    Clock::time_point m_nextStream{};
    std::deque<Piece> m_out;
    std::size_t m_next = 0;
    bool m_sawEsc = false;
    std::FILE* m_log = nullptr;
    std::FILE* m_sent = nullptr;
};

}  // namespace

int main(int argc, char** argv)
{
    Options opt;
    if (!ParseOptions(argc, argv, &opt))
        return 2;

    int master = -1, slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("balance_sim: openpty");
        return 1;
    }
    // Raw until the program sets its own parameters. The simulator keeps its
    // slave descriptor open so that the line does not hang up whenever the
    // program closes the port.
    termios t;
    tcgetattr(slave, &t);
    cfmakeraw(&t);
    tcsetattr(slave, TCSANOW, &t);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    if (!opt.link.empty()) {
        unlink(opt.link.c_str());
        if (symlink(name, opt.link.c_str()) != 0) {
            std::perror("balance_sim: symlink");
            return 1;
        }
    }
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);
    std::printf("%s\n", name);
    std::fflush(stdout);

    Balance balance(opt, master);
    unsigned char buf[4096];
    while (!g_stop) {
        balance.Stream();
        pollfd p{master, POLLIN, 0};
        const int timeout = std::min(balance.Flush(), balance.UntilNextStream());
        if (poll(&p, 1, timeout) > 0 && (p.revents & POLLIN)) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0)
                balance.Received(buf, static_cast<std::size_t>(n));
        }
    }
    if (!opt.link.empty())
        unlink(opt.link.c_str());
    close(slave);
    close(master);
    return 0;
}
