#pragma once
// Helpers of the fault tests: a balance on the far side of the terminal,
// the process's CPU time, standard error captured, a tmpfs mounted for the
// test, and data.xls as Debian's python3-xlrd reads it.

#include "loop_harness.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace faults {

// User and system CPU seconds of this process, all threads.
inline double CpuSeconds()
{
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU time spent while the GUI thread sleeps for the given time: what the
// receive loop and the port's writer burn on their own.
inline double CpuWhileIdle(std::chrono::milliseconds span)
{
    const double before = CpuSeconds();
    std::this_thread::sleep_for(span);
    return CpuSeconds() - before;
}

// A balance print line, 16 characters with CR LF: "+      1.01 g  ".
inline std::string PrintLine(const char* value)
{
    char line[32];
    std::snprintf(line, sizeof line, "%c %8s g  \r\n", value[0] == '-' ? '-' : '+',
                  value + (value[0] == '-' || value[0] == '+'));
    return line;
}

// Standard error goes to a file while this lives; Lines() gives what the
// program wrote there that starts with "kestrune:".
class StderrCapture {
public:
    StderrCapture()
    {
        std::fflush(stderr);
        char tmpl[] = "/tmp/kestrune-stderr-XXXXXX";
        m_fd = mkstemp(tmpl);
        m_path = tmpl;
        m_saved = dup(2);
        dup2(m_fd, 2);
    }
    ~StderrCapture()
    {
        Restore();
        ::close(m_fd);
        unlink(m_path.c_str());
    }
    void Restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stderr);
        dup2(m_saved, 2);
        ::close(m_saved);
        m_saved = -1;
    }
    std::vector<std::string> Lines() const
    {
        std::fflush(stderr);
        std::ifstream in(m_path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("kestrune:", 0) == 0)
                lines.push_back(line);
        return lines;
    }

private:
    int m_fd = -1;
    int m_saved = -1;
    std::string m_path;
};

inline std::string Join(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    return all;
}

// A tmpfs at dir with the given options, detached again at destruction.
// Ok() is false where mounting is not permitted.
class TmpfsMount {
public:
    TmpfsMount(const std::string& dir, const std::string& options) : m_dir(dir)
    {
        mkdir(dir.c_str(), 0755);
        m_ok = mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
        m_error = m_ok ? 0 : errno;
    }
    ~TmpfsMount()
    {
        if (m_ok)
            umount2(m_dir.c_str(), MNT_DETACH);
    }
    bool Ok() const { return m_ok; }
    std::string Why() const { return std::strerror(m_error); }
    bool RemountReadOnly() { return mount(nullptr, m_dir.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    std::string m_dir;
    bool m_ok = false;
    int m_error = 0;
};

// The numbers in the second column of data.xls's rows as xlrd reads them
// (the column after the time stamp), in row order; false when xlrd cannot
// read the file.
inline bool ReadingsInWorkbook(const std::string& path, std::vector<double>* values)
{
    values->clear();
    const std::string command = "/usr/bin/python3 " KESTRUNE_DUMP_XLS " '" + path + "' 2>&1";
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr)
        return false;
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    if (pclose(p) != 0)
        return false;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        // C <tab> sheet <tab> row <tab> column <tab> type <tab> value
        std::istringstream fields(line);
        std::string kind, sheet, row, column, type, value;
        std::getline(fields, kind, '\t');
        std::getline(fields, sheet, '\t');
        std::getline(fields, row, '\t');
        std::getline(fields, column, '\t');
        std::getline(fields, type, '\t');
        std::getline(fields, value, '\t');
        if (kind == "C" && type == "number")
            values->push_back(std::stod(value));
    }
    return true;
}

} // namespace faults
