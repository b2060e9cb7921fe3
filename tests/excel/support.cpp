#include "tests/excel/support.h"

#include "excel/atomic_save.h"
#include "excel/compound_file.h"
#include "excel/workbook.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

ScratchDir::ScratchDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestrune-excel-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

ScratchDir::~ScratchDir() { RunProcess({"/bin/rm", "-rf", m_path}); }

std::vector<std::string> ScratchDir::Entries() const
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(m_path.c_str())) {
        while (dirent* e = readdir(dir))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

ProcessResult RunProcess(const std::vector<std::string>& argv)
{
    int outPipe[2], errPipe[2];
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    ProcessResult result;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, size_t(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

bool FileExists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

namespace {

std::vector<std::string> Split(const std::string& s, char by)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, by))
        parts.push_back(part);
    if (!s.empty() && s.back() == by)
        parts.push_back("");
    return parts;
}

std::string Unescape(const std::string& s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) {
            char c = s[++i];
            out += c == 't' ? '\t' : c == 'n' ? '\n' : c;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

XlsBook ReadWithXlrd(const std::string& path)
{
    // Debian's own interpreter: the first python3 on PATH may lack xlrd.
    ProcessResult r = RunProcess({"/usr/bin/python3", KESTRUNE_DUMP_XLS, path});
    XlsBook book;
    if (r.exitCode != 0) {
        book.error = r.err;
        return book;
    }
    for (const std::string& line : Split(r.out, '\n')) {
        std::vector<std::string> f = Split(line, '\t');
        if (f.size() == 4 && f[0] == "S") {
            XlsSheet sheet;
            sheet.name = f[1];
            sheet.rows = std::stoi(f[2]);
            sheet.cols = std::stoi(f[3]);
            sheet.cells.assign(size_t(sheet.rows), std::vector<XlsCell>(size_t(sheet.cols)));
            book.sheets.push_back(std::move(sheet));
        } else if (f.size() >= 6 && f[0] == "C") {
            XlsCell& cell = book.sheets.at(std::stoul(f[1])).cells.at(std::stoul(f[2])).at(std::stoul(f[3]));
            cell.type = f[4];
            cell.value = Unescape(f[5]);
            if (f.size() > 6)
                cell.format = f[6];
        }
    }
    book.ok = true;
    return book;
}

std::vector<std::string> ConvertWithSsconvert(const std::string& path)
{
    std::string csv = path + ".csv";
    ProcessResult r = RunProcess({"/usr/bin/ssconvert", "--export-type=Gnumeric_stf:stf_assistant",
                                  "-O", "format=preserve separator=, eol=unix", path, csv});
    if (r.exitCode != 0)
        return {"ssconvert failed: " + r.err};
    std::vector<std::string> lines = Split(ReadFileBytes(csv), '\n');
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    unlink(csv.c_str());
    return lines;
}

void MakeWorkbookFile(const std::string& path, int readings)
{
    Workbook book;
    for (int i = 1; i <= readings; ++i)
        book.AddReading(45000.5, std::to_string(i).c_str());
    biff::Bytes file;
    if (!WrapInCompoundFile(book.Stream(), &file) || SaveAtomically(path, file) != 0)
        throw std::runtime_error("cannot make " + path);
}

std::string WriterPath() { return KESTRUNE_EXCEL_WRITER; }
