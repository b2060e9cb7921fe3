/*
 * Starts a child process that opens the path read-only, tries flock(LOCK_EX) and reports the
 * outcome through a pipe. The constructor waits for that report, so when it returns the lock is
 * either already held or known to have failed. Release, which the destructor also calls, kills and
 * reaps the child, and that drops the lock.
 */
#pragma once
// Another process that opens a file read-only, as any program could, and
// holds flock(LOCK_EX) on it for 60 s or until Release.
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

class LockHolder {
public:
    explicit LockHolder(const std::string& path)
    {
        int ready[2];
        if (pipe(ready) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            const int fd = open(path.c_str(), O_RDONLY);
            const char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? '1' : '0';
            (void)!write(ready[1], &ok, 1);
            sleep(60);
            _exit(0);
        }
        close(ready[1]);
        char ok = '0';
        // If fork failed or the child died before reporting, the read fails and m_locked stays
        // false.
        m_locked = m_pid > 0 && read(ready[0], &ok, 1) == 1 && ok == '1';
        close(ready[0]);
    }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;
    ~LockHolder() { Release(); }

    bool Locked() const { return m_locked; }
    void Release()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    bool m_locked = false;
};
