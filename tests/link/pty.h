#pragma once
// A pseudo-terminal standing in for a serial line: the port module opens
// path(); the test plays the far side through the master.

#include <chrono>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Bytes = std::vector<unsigned char>;

// Polls cond every millisecond until it holds or the (generous) deadline
// passes; gives the last result.
inline bool WaitUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(20))
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return cond();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class Pty {
public:
    Pty()
    {
        char name[128];
        if (openpty(&m_master, &m_slave, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        m_path = name;
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
        // The test's own slave descriptor stays open so that the master
        // never sees a hang-up between the module's opens; it takes no
        // lock, so the module's exclusive open is unaffected.
        fcntl(m_slave, F_SETFL, fcntl(m_slave, F_GETFL) | O_NONBLOCK);
    }
    ~Pty()
    {
        CloseMaster();
        ::close(m_slave);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& path() const { return m_path; }
    const char* c_path() const { return m_path.c_str(); }
    int master() const { return m_master; }
    int slave() const { return m_slave; }

    void CloseMaster()
    {
        if (m_master >= 0)
            ::close(m_master);
        m_master = -1;
    }

    // Bytes waiting in the line's receive queue (for the module to read).
    int Waiting() const
    {
        int n = 0;
        ioctl(m_slave, FIONREAD, &n);
        return n;
    }

    // The far side sends: all of bytes, waiting for room as needed.
    void Send(const Bytes& bytes) const
    {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else {
                pollfd p = {m_master, POLLOUT, 0};
                poll(&p, 1, 100);
            }
        }
    }
    void Send(const std::string& text) const { Send(Bytes(text.begin(), text.end())); }

    // The far side receives until it holds n bytes or the deadline passes.
    Bytes Receive(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(20)) const
    {
        Bytes got;
        const auto end = std::chrono::steady_clock::now() + limit;
        unsigned char buf[4096];
        while (got.size() < n && std::chrono::steady_clock::now() < end) {
            const std::size_t want = std::min(sizeof buf, n - got.size());
            const ssize_t r = ::read(m_master, buf, want);
            if (r > 0) {
                got.insert(got.end(), buf, buf + r);
            } else {
                pollfd p = {m_master, POLLIN, 0};
                poll(&p, 1, 10);
            }
        }
        return got;
    }

    // Everything the far side holds now, after a short quiet spell.
    Bytes ReceiveAll(std::chrono::milliseconds quiet = std::chrono::milliseconds(200)) const
    {
        Bytes got;
        unsigned char buf[4096];
        for (;;) {
            pollfd p = {m_master, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(quiet.count())) <= 0 || !(p.revents & POLLIN))
                return got;
            const ssize_t r = ::read(m_master, buf, sizeof buf);
            if (r <= 0)
                return got;
            got.insert(got.end(), buf, buf + r);
        }
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_path;
};
