#include "link/port_posix.h"

#include "link/exe_dir.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <pwd.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// Names

std::string PortDevicePath(const char* name)
{
    if (!name || !*name)
        return std::string();
    if (name[0] == '/')
        return name;
    if (strncasecmp(name, "COM", 3) != 0)
        return std::string();
    const std::string digits(name + 3);
    if (digits != "1" && digits != "2" && digits != "3" && digits != "4" && digits != "5" && digits != "6" &&
        digits != "7" && digits != "8" && digits != "9" && digits != "10")
        return std::string();
    const int number = std::stoi(digits);
    const std::string dir = ExecutableDirectory();
    if (!dir.empty()) {
        const std::string link = dir + "/config/COM" + digits;
        struct stat st;
        if (lstat(link.c_str(), &st) == 0)
            return link;
    }
    return "/dev/ttyS" + std::to_string(number - 1);
}

std::string DescribeOpenFailure(const char* name, const std::string& path, const std::string& reason,
                                int error)
{
    std::string line = std::string(name ? name : "") + ": ";
    if (path.empty())
        return line + "no such port";
    line += "cannot open " + path;
    // A COMn link names the device the user put there: show both.
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n > 0) {
        target[n] = '\0';
        line += std::string(" -> ") + target;
    }
    line += ": " + reason;
    if (error == EACCES || error == EPERM) {
        const passwd* user = getpwuid(geteuid());
        line += std::string("; serial ports belong to the group dialout: sudo usermod -aG dialout ") +
                (user != nullptr ? user->pw_name : "$USER") + ", then log in anew";
    }
    return line;
}

// ---------------------------------------------------------------------------
// Line settings

namespace {

bool SpeedFor(std::uint32_t baud, speed_t* speed)
{
    static const struct {
        std::uint32_t baud;
        speed_t speed;
    } table[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
        {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
        {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
        {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
        {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
    };
    for (const auto& entry : table)
        if (entry.baud == baud) {
            *speed = entry.speed;
            return true;
        }
    return false;
}

std::mutex appliedMutex;
bool appliedValid = false;
termios applied;

} // namespace

bool BuildLineTermios(const termios& current, int baudRate, int dataBits, int parity, int stopBits,
                      termios* out)
{
    termios t = current;
    // Windows ports pass bytes untouched; a Linux tty starts out cooked
    // (echo, line editing, CR/LF mapping, XON/XOFF), which would corrupt
    // binary sends and echo the balance's data back to it. INPCK and IGNPAR
    // stay: parity checking is the port's own setting, as on Windows.
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // CLOCAL: a port without DCD wired must still read, as on Windows.
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    *out = t;

    // Windows stores the low 8 bits of these three in its DCB bytes.
    const int bits = dataBits & 0xFF;
    const int par = parity & 0xFF;
    const int stop = stopBits & 0xFF;
    speed_t speed;
    if (!SpeedFor(static_cast<std::uint32_t>(baudRate), &speed))
        return false;
    if (bits != 7 && bits != 8)
        return false;
    if (par > 4)
        return false;
    // 1.5 stop bits exist only with 5 data bits.
    if (stop != 0 && stop != 2)
        return false;

    t.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    t.c_cflag |= bits == 7 ? CS7 : CS8;
    static const tcflag_t parityFlags[] = {
        0,                         // none
        PARENB | PARODD,           // odd
        PARENB,                    // even
        PARENB | CMSPAR | PARODD,  // mark: stick parity, always 1
        PARENB | CMSPAR,           // space: stick parity, always 0
    };
    t.c_cflag |= parityFlags[par];
    if (stop == 2)
        t.c_cflag |= CSTOPB;
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    *out = t;
    return true;
}

bool LastAppliedTermios(termios* out)
{
    std::lock_guard<std::mutex> lock(appliedMutex);
    if (appliedValid)
        *out = applied;
    return appliedValid;
}

// ---------------------------------------------------------------------------
// The background writer

// Drains the queue of writes into the non-blocking descriptor, waiting for
// room with poll. A pseudo-terminal takes about 11.7 kB before a
// non-blocking write comes back short, a real port less, so a send must
// not count on the driver taking it at once. The descriptor stays open
// until this thread has been joined.
struct PortDevice::Writer {
    struct Chunk {
        std::vector<unsigned char> bytes;
        std::size_t done = 0;
        Clock::time_point deadline;
    };

    int fd;
    int wakeFd;
    std::mutex mutex;
    std::deque<Chunk> queue;
    bool stopping = false;
    std::thread thread;

    Writer(int fd_, int wakeFd_) : fd(fd_), wakeFd(wakeFd_) {}

    void Wake() const
    {
        const std::uint64_t one = 1;
        ssize_t ignored = ::write(wakeFd, &one, sizeof one);
        (void)ignored;
    }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            queue.clear();
        }
        Wake();
        if (thread.joinable())
            thread.join();
    }

    void Loop()
    {
        Chunk current;
        bool busy = false;
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (stopping)
                    return;
                if (!busy && !queue.empty()) {
                    current = std::move(queue.front());
                    queue.pop_front();
                    busy = true;
                }
            }
            bool waitForRoom = false;
            if (busy) {
                // The time-out is checked before each attempt, so a chunk
                // past it never goes out, however late this thread runs.
                if (Clock::now() >= current.deadline) {
                    busy = false;
                    continue;
                }
                const ssize_t n =
                    ::write(fd, current.bytes.data() + current.done, current.bytes.size() - current.done);
                if (n > 0) {
                    current.done += static_cast<std::size_t>(n);
                    if (current.done == current.bytes.size())
                        busy = false;
                    continue;
                }
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0 && errno == EAGAIN) {
                    waitForRoom = true;
                } else {
                    // EIO: the far side is gone (adapter pulled, pseudo-
                    // terminal closed). Drop the chunk rather than retry:
                    // poll would report the hang-up at once, forever.
                    busy = false;
                    continue;
                }
            }
            // Only watch the line while waiting for room: an idle writer
            // polling a hung-up descriptor would wake without end.
            pollfd fds[2] = {{wakeFd, POLLIN, 0}, {waitForRoom ? fd : -1, POLLOUT, 0}};
            int timeout = -1;
            if (busy) {
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(current.deadline - Clock::now()).count() + 1;
                timeout = left < 1 ? 1 : left > 60000 ? 60000 : static_cast<int>(left);
            }
            if (::poll(fds, 2, timeout) > 0 && (fds[0].revents & POLLIN)) {
                std::uint64_t value;
                ssize_t ignored = ::read(wakeFd, &value, sizeof value);
                (void)ignored;
            }
        }
    }
};

// ---------------------------------------------------------------------------
// The device

PortDevice::PortDevice(int fd, std::unique_ptr<Writer> writer) : m_fd(fd), m_writer(std::move(writer)) {}

namespace {

void SetFailure(PortDevice::Failure* failure, int error, const std::string& reason)
{
    if (failure) {
        failure->reason = reason;
        failure->error = error;
    }
}

// A busy port is one reason whoever holds it: EBUSY (TIOCEXCL, for a
// non-root opener) or a flock another opener has (root passes TIOCEXCL).
std::string BusyReason()
{
    return std::string(std::strerror(EBUSY)) + " (another program has it open)";
}

} // namespace

std::unique_ptr<PortDevice> PortDevice::Open(const std::string& path, Failure* failure)
{
    SetFailure(failure, 0, std::string());
    if (path.empty())
        return nullptr;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        SetFailure(failure, error, error == EBUSY ? BusyReason() : std::string(std::strerror(error)));
        return nullptr;
    }
    struct stat st;
    termios t;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) {
        SetFailure(failure, 0, "not a serial device");
        ::close(fd);
        return nullptr;
    }
    if (tcgetattr(fd, &t) != 0) {
        // ENOTTY ("Inappropriate ioctl for device") says it plainer this way;
        // EIO is a serial port without its hardware.
        const int error = errno;
        SetFailure(failure, error, error == ENOTTY ? std::string("not a serial device") : std::strerror(error));
        ::close(fd);
        return nullptr;
    }
    // TIOCEXCL alone does not stop root from opening the device again;
    // flock does, for every opener that asks for it. TIOCEXCL keeps out
    // other non-root programs that do not flock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        SetFailure(failure, error, error == EWOULDBLOCK ? BusyReason() : std::string(std::strerror(error)));
        ::close(fd);
        return nullptr;
    }
    ::ioctl(fd, TIOCEXCL);

    const int wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        SetFailure(failure, errno, std::strerror(errno));
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return nullptr;
    }
    // From here the device object owns both descriptors; its destructor
    // undoes a half-made open as it undoes a whole one.
    std::unique_ptr<PortDevice> device;
    try {
        device.reset(new PortDevice(fd, std::unique_ptr<Writer>(new Writer(fd, wakeFd))));
    } catch (...) {
        SetFailure(failure, ENOMEM, std::strerror(ENOMEM));
        ::close(wakeFd);
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        return nullptr;
    }
    try {
        Writer* w = device->m_writer.get();
        w->thread = std::thread([w] { w->Loop(); });
    } catch (...) {
        SetFailure(failure, EAGAIN, std::strerror(EAGAIN));
        return nullptr;
    }
    return device;
}

PortDevice::~PortDevice()
{
    m_writer->Stop();
    ::close(m_writer->wakeFd);
    // Bytes still in the driver: close() would wait for them up to the
    // tty's closing_wait (30 s by default) on a line held by flow control.
    // A pseudo-terminal reports none here; its bytes stay for the far side.
    int pending = 0;
    if (::ioctl(m_fd, TIOCOUTQ, &pending) == 0 && pending > 0)
        tcflush(m_fd, TCOFLUSH);
    // On a pseudo-terminal the flag outlives this descriptor while the far
    // side stays open, and would lock out the next non-root opener.
    ::ioctl(m_fd, TIOCNXCL);
    ::close(m_fd);
}

void PortDevice::Configure(int baudRate, int dataBits, int parity, int stopBits)
{
    termios current;
    if (tcgetattr(m_fd, &current) != 0)
        return;
    termios wanted;
    BuildLineTermios(current, baudRate, dataBits, parity, stopBits, &wanted);
    {
        std::lock_guard<std::mutex> lock(appliedMutex);
        applied = wanted;
        appliedValid = true;
    }
    tcsetattr(m_fd, TCSANOW, &wanted);
}

int PortDevice::Read(unsigned char* buffer, int max)
{
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, static_cast<std::size_t>(max));
        if (n < 0 && errno == EINTR)
            continue;
        // 0 is end of file (far side of a pseudo-terminal gone), EIO a
        // hung-up device, EAGAIN nothing arrived: all "no data".
        return n > 0 ? static_cast<int>(n) : 0;
    }
}

void PortDevice::Write(const unsigned char* bytes, int count)
{
    // The Windows write time-out: 50 ms a byte plus 2000 ms, here counted
    // from the call, so that on a stalled line queued writes expire instead
    // of piling up behind one another.
    Writer::Chunk chunk;
    try {
        chunk.bytes.assign(bytes, bytes + count);
    } catch (...) {
        return;
    }
    chunk.deadline = Clock::now() + std::chrono::milliseconds(50LL * count + 2000);
    {
        std::lock_guard<std::mutex> lock(m_writer->mutex);
        try {
            m_writer->queue.push_back(std::move(chunk));
        } catch (...) {
            return;
        }
    }
    m_writer->Wake();
}
