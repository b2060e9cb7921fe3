// Why an open failed, as the panel writes it to stderr: the port, its
// device (a link with its target) and the system's reason, with how to join
// the group dialout where the reason is a permission. Every open runs in a
// child process, so that a child can be another user and the test process
// never holds a port while it forks.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "link/port.h"
#include "tests/link/pty.h"

namespace
{

constexpr uid_t kNobody = 65534;

// SerialOpen(name) in a child (as user nobody when asNobody); "opened" or
// the failure line.
std::string OpenInChild(const std::string& name, bool asNobody)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        if (asNobody && (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
                         setresuid(kNobody, kNobody, kNobody) != 0))
            _exit(2);
        const std::string said = SerialOpen(name.c_str()) ? std::string("opened") : SerialOpenFailure();
        SerialClose();
        ssize_t ignored = write(fds[1], said.data(), said.size());
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    std::string said;
    char buffer[512];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        said.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed";
    return said;
}

// Holds a port open through the module in a child process until destroyed.
class Holder
{
  public:
    explicit Holder(const std::string& name)
    {
        int ready[2];
        if (pipe(ready) != 0 || pipe(m_release) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(ready[0]);
            close(m_release[1]);
            const char answer = SerialOpen(name.c_str()) ? 'y' : 'n';
            ssize_t ignored = write(ready[1], &answer, 1);
            (void)ignored;
            char c;
            while (read(m_release[0], &c, 1) > 0) {
            }
            SerialClose();
            _exit(0);
        }
        close(ready[1]);
        close(m_release[0]);
        char answer = 0;
        m_holding = read(ready[0], &answer, 1) == 1 && answer == 'y';
        close(ready[0]);
    }
    ~Holder()
    {
        close(m_release[1]);
        if (m_pid > 0)
            waitpid(m_pid, nullptr, 0);
    }
    bool holding() const { return m_holding; }

  private:
    pid_t m_pid = -1;
    int m_release[2] = {-1, -1};
    bool m_holding = false;
};

std::string Me(bool asNobody)
{
    const passwd* user = getpwuid(asNobody ? kNobody : geteuid());
    return user != nullptr ? user->pw_name : "?";
}

class TempDir
{
  public:
    TempDir()
    {
        char tmpl[] = "/tmp/kestrune-port-XXXXXX";
        if (mkdtemp(tmpl) != nullptr)
            m_path = tmpl;
    }
    ~TempDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

} // namespace

TEST(PortFailure, SaysTheDeviceAndTheSystemsReason)
{
    const bool root = geteuid() == 0;
    TempDir dir;
    Pty denied, busy;
    ASSERT_EQ(chmod(denied.c_path(), 0), 0);
    // Open to everyone, so that only the holder keeps another user out.
    ASSERT_EQ(chmod(busy.c_path(), 0666), 0);
    const std::string missing = dir.file("ttyUSB7");
    const std::string link = dir.file("COM3");
    ASSERT_EQ(symlink("/dev/serial/by-id/usb-FTDI_gone-if00-port0", link.c_str()), 0);
    const std::string plain = dir.file("plain");
    std::ofstream(plain) << "not a port";
    const std::string dialout = "; serial ports belong to the group dialout: sudo usermod -aG dialout ";
    Holder holder(busy.path());
    ASSERT_TRUE(holder.holding());

    struct Case {
        const char* what;
        std::string name;
        bool asNobody;
        std::string expected;
    };
    const Case cases[] = {
        {"missing device", missing, false, missing + ": cannot open " + missing + ": No such file or directory"},
        {"link to a missing adapter", link, false,
         link + ": cannot open " + link + " -> /dev/serial/by-id/usb-FTDI_gone-if00-port0: No such file or directory"},
        {"no permission", denied.path(), root,
         denied.path() + ": cannot open " + denied.path() + ": Permission denied" + dialout + Me(root) +
             ", then log in anew"},
        {"busy, this user", busy.path(), false,
         busy.path() + ": cannot open " + busy.path() + ": Device or resource busy (another program has it open)"},
        {"busy, another user", busy.path(), root,
         busy.path() + ": cannot open " + busy.path() + ": Device or resource busy (another program has it open)"},
        {"plain file", plain, false, plain + ": cannot open " + plain + ": not a serial device"},
        {"no such port name", "COM11", false, "COM11: no such port"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(OpenInChild(c.name, c.asNobody), c.expected);
    }
    if (!root)
        std::printf("not root: the other-user cases ran as %s\n", Me(false).c_str());

    // A successful open leaves no failure behind.
    Pty free;
    EXPECT_EQ(OpenInChild(free.path(), false), "opened");
    ASSERT_TRUE(SerialOpen(free.c_path()));
    EXPECT_STREQ(SerialOpenFailure(), "");
    SerialClose();
}
