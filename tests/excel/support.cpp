/*
 * Helpers for the workbook tests: scratch folders, child processes run with captured output and a
 * deadline, a long-lived writer process driven over pipes, and reading a workbook back through an
 * xlrd dump script, ssconvert and LibreOffice. Every external tool goes through RunProcess.
 * WriterSession keeps its own pipes: readings go in as lines on the writer's stdin, one numeric
 * answer per line comes back on its stdout, and its stderr collects in a temporary file that Err
 * reads. CheckWithReaders takes xlrd's view as the reference and compares both CSV conversions
 * with it cell by cell, returning the disagreements as text, empty when there are none.
 */
#include "tests/excel/support.h"

#include "excel/bulk.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at 0 so poll gets 0 (return at once) once the deadline has passed, never a negative
// value, which would mean waiting forever.
int MsLeft(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : int(left);
}

// getline drops the empty part after a trailing separator, so it is added back: "a\tb\t" gives
// {"a", "b", ""}, while an empty string gives no parts at all.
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

// Only the one empty part left by a final newline is dropped: "x\n\ny\n" gives {"x", "", "y"}.
std::vector<std::string> Lines(const std::string& s)
{
    std::vector<std::string> lines = Split(s, '\n');
    if (!lines.empty() && lines.back().empty())
        lines.pop_back();
    return lines;
}

// Undoes the dump's escapes: \t and \n become tab and newline, and any other escaped character
// stands for itself, so a doubled backslash gives one; a lone backslash at the very end is kept.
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

// TMPDIR is used only when set and non-empty; mkdtemp fills in the XXXXXX in place, so the pattern
// string is the created folder's path.
std::string MakeTempDir(const char* what)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kestrune-" + what + "-XXXXXX";
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Starts with one field, so an empty line gives one empty field; inside quotes a doubled quote is
// a literal quote and commas are text, and quoted marks a field any part of which was quoted.
// Example: a,"b,""c""" gives "a" and the quoted field b,"c".
std::vector<CsvField> CsvFields(const std::string& line)
{
    std::vector<CsvField> fields(1);
    bool inQuotes = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (inQuotes) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                fields.back().text += '"';
                ++i;
            } else if (c == '"') {
                inQuotes = false;
            } else {
                fields.back().text += c;
            }
        } else if (c == '"') {
            inQuotes = true;
            fields.back().quoted = true;
        } else if (c == ',') {
            fields.emplace_back();
        } else {
            fields.back().text += c;
        }
    }
    return fields;
}

CsvSheet CsvSheetFromFile(const std::string& name, const std::string& file)
{
    CsvSheet sheet;
    sheet.name = name;
    // Lines are split before fields are parsed, so a quoted field spanning a newline would become
    // two rows.
    sheet.lines = Lines(ReadFileBytes(file));
    for (const std::string& line : sheet.lines)
        sheet.rows.push_back(CsvFields(line));
    return sheet;
}

// Gnumeric writes a minus sign (U+2212) in its General format.
std::string AsciiMinus(std::string s)
{
    for (size_t at; (at = s.find("\xE2\x88\x92")) != std::string::npos;)
        s.replace(at, 3, "-");
    return s;
}

} // namespace

ScratchDir::ScratchDir() : m_path(MakeTempDir("excel")) {}

ScratchDir::~ScratchDir()
{
    // Files made read-only or owned by others are removed all the same (root).
    RunProcess({"/bin/rm", "-rf", m_path});
}

// Sorted, without "." and "..", so tests can compare against a fixed list; a folder that cannot be
// opened gives an empty list.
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

ProcessResult RunProcess(const std::vector<std::string>& argv, int timeoutMs)
{
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the original pipe ends from surviving exec; the copies that dup2 puts on fds
    // 1 and 2 do not carry the flag.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid == 0) {
        // A group of its own: a timeout ends whatever it started too.
        setpgid(0, 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // stdin comes from /dev/null so a child that reads input sees end of file at once instead
        // of waiting.
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execv does no PATH search, so argv[0] must be a full path; 127 is the exit code when
        // exec fails.
        execv(args[0], args.data());
        _exit(127);
    }
    setpgid(pid, pid);
    close(outPipe[1]);
    close(errPipe[1]);
    ProcessResult result;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    // The loop ends only when both pipes have reached end of file, that is, when every process
    // holding their write ends has gone.
    int open = 2;
    while (open > 0) {
        // After the kill each round waits at most 1 s; a second empty round gives up even though
        // the pipes are still held open.
        int ready = poll(fds, 2, result.timedOut ? 1000 : MsLeft(deadline));
        if (ready < 0 && errno != EINTR)
            break;
        // First expiry of the deadline: the whole group is killed and reading goes on to drain
        // what is left.
        if (ready == 0) {
            if (result.timedOut)
                break; // killed, and still something holds the pipes
            result.timedOut = true;
            kill(-pid, SIGKILL);
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are included so a closed pipe is read to its end and closed,
            // instead of being reported as ready on every round.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[65536];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            // A read of 0 (end of file) or an error closes that pipe and removes it from the poll
            // set by setting its fd to -1.
            if (n > 0) {
                sinks[i]->append(buf, size_t(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Pipes still open after a give-up or a poll error are closed here.
    for (pollfd& f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    waitpid(pid, &status, 0);
    // exitCode is -1 when the child ended by a signal, as after the timeout's SIGKILL.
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
    // The temporary stream truncates the file and closes at the end of the statement, so the bytes
    // are on disk when this returns.
    std::ofstream(path, std::ios::binary) << bytes;
}

// lstat, so a dangling symbolic link still counts as existing.
bool FileExists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Counts newline characters, so a final line without one is not counted.
int CountLines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

// ---------------------------------------------------------------------------

WriterSession::WriterSession(const std::string& path, bool asNobody)
{
    // in carries the writer's stdin and out its stdout; stderr goes to a file rather than a pipe,
    // so a writer that logs a lot never blocks on a full pipe and Err can read it at any time,
    // also after the writer exits.
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    char errPath[] = "/tmp/kestrune-writer-err-XXXXXX";
    int err = mkostemp(errPath, O_CLOEXEC);
    if (err < 0)
        throw std::runtime_error("mkstemp failed");
    m_errPath = errPath;
    std::string writer = WriterPath();
    m_pid = fork();
    if (m_pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err, 2);
        // With asNobody, setpriv runs the writer under uid and gid 65534 with the supplementary
        // groups cleared.
        if (asNobody)
            execl("/usr/bin/setpriv", "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", writer.c_str(),
                  path.c_str(), "--stdin", nullptr);
        else
            execl(writer.c_str(), "excel_writer", path.c_str(), "--stdin", nullptr);
        _exit(127);
    }
    // The parent drops the child's ends so that closing m_in gives the writer end of file and the
    // writer's exit ends m_out.
    close(in[0]);
    close(out[1]);
    close(err);
    m_in = in[1];
    m_out = out[0];
}

WriterSession::~WriterSession()
{
    // Only a writer that Finish has not reaped is still running; it is killed and reaped so no
    // zombie is left, and the error file is removed in every case.
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_in >= 0)
        close(m_in);
    if (m_out >= 0)
        close(m_out);
    unlink(m_errPath.c_str());
}

// A complete line already buffered is returned first; otherwise the call polls with what remains
// of one deadline for the whole call and returns false on timeout, error or end of file, keeping
// any partial line in m_buffered for the next call.
bool WriterSession::NextLine(std::string* line, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        size_t nl = m_buffered.find('\n');
        if (nl != std::string::npos) {
            *line = m_buffered.substr(0, nl);
            m_buffered.erase(0, nl + 1);
            return true;
        }
        pollfd fd{m_out, POLLIN, 0};
        int ready = poll(&fd, 1, MsLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        char buf[4096];
        ssize_t n = read(m_out, buf, sizeof buf);
        if (n <= 0)
            return false;
        m_buffered.append(buf, size_t(n));
    }
}

// The writer's first answer line reports its open, so it is read like any other result.
int WriterSession::OpenResult(int timeoutMs) { return Result(timeoutMs); }

// Short writes are continued; a failed write stops silently, and the caller then finds the answer
// missing when it calls Result.
void WriterSession::Send(const std::string& reading)
{
    std::string line = reading + "\n";
    for (size_t done = 0; done < line.size();) {
        ssize_t n = write(m_in, line.data() + done, line.size() - done);
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

// atoi turns "0" into 0 and "-1" into -1, but also any non-numeric line into 0; kNoAnswer means no
// whole line arrived in time.
int WriterSession::Result(int timeoutMs)
{
    std::string line;
    if (!NextLine(&line, timeoutMs))
        return kNoAnswer;
    return std::atoi(line.c_str());
}

// Closing stdin is what ends the writer; waitpid is then polled every 2 ms until the deadline. A
// writer still running at the deadline gives -1 and is left for the destructor to kill.
int WriterSession::Finish(int timeoutMs)
{
    if (m_in >= 0) {
        close(m_in);
        m_in = -1;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (m_pid > 0) {
        pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            m_pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (Clock::now() >= deadline)
            return -1;
        usleep(2000);
    }
    return -1;
}

// The file is read anew on each call, so it shows everything logged so far.
std::string WriterSession::Err() const { return ReadFileBytes(m_errPath); }

// ---------------------------------------------------------------------------

XlsBook ReadWithXlrd(const std::string& path)
{
    // Debian's own interpreter: the first python3 on PATH may lack xlrd.
    ProcessResult r = RunProcess({"/usr/bin/python3", KESTRUNE_DUMP_XLS, path});
    // The dump prints "S, name, rows, cols" to start a sheet and "C, sheet, row, col, type, value,
    // optional format" for each cell, tab-separated; at() throws on a cell outside the announced
    // grid.
    XlsBook book;
    if (r.exitCode != 0) {
        book.error = r.err.empty() ? "xlrd did not finish" : r.err;
        return book;
    }
    // Anything xlrd printed to stderr on a successful run is kept as warnings, which
    // CheckWithReaders counts as a problem.
    book.warnings = r.err;
    for (const std::string& line : Split(r.out, '\n')) {
        std::vector<std::string> f = Split(line, '\t');
        if (f.size() == 4 && f[0] == "S") {
            XlsSheet sheet;
            sheet.name = f[1];
            sheet.rows = std::stoi(f[2]);
            sheet.cols = std::stoi(f[3]);
            // The grid is filled in advance, so a cell the dump does not list keeps default
            // values.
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

std::vector<std::string> ReadingColumn(const XlsSheet& sheet)
{
    std::vector<std::string> values;
    // Row 0 is the header and is skipped; a sheet with one column gives an empty reading for each
    // row, so a 3-row sheet always yields 2 values.
    for (int r = 1; r < sheet.rows; ++r)
        values.push_back(sheet.cols > 1 ? sheet.cells[size_t(r)][1].value : "");
    return values;
}

std::vector<std::string> ReadingColumn(const XlsBook& book)
{
    std::vector<std::string> values;
    // Sheets are joined in order, each without its header row.
    for (const XlsSheet& sheet : book.sheets) {
        std::vector<std::string> more = ReadingColumn(sheet);
        values.insert(values.end(), more.begin(), more.end());
    }
    return values;
}

CsvBook ConvertWithSsconvert(const std::string& path)
{
    CsvBook book;
    std::string dir = MakeTempDir("ssconvert");
    ProcessResult r = RunProcess({"/usr/bin/ssconvert", "-S", "--export-type=Gnumeric_stf:stf_assistant", "-O",
                                  "format=preserve separator=, eol=unix", path, dir + "/%n-%s.csv"});
    book.complaints = r.err;
    if (r.exitCode != 0 && book.complaints.empty())
        book.complaints = "ssconvert failed";
    // "<index>-<sheet name>.csv", in sheet order.
    std::vector<std::pair<int, std::string>> files;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            size_t dash = name.find('-');
            // Only names with a dash ending in ".csv" count; atoi reads the leading index, so
            // sorting the pairs puts sheet 10 after sheet 9.
            if (dash != std::string::npos && name.size() > 4 && name.compare(name.size() - 4, 4, ".csv") == 0)
                files.emplace_back(std::atoi(name.c_str()), name);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
        size_t dash = f.second.find('-');
        // The name lies between the first dash and ".csv": "0-Readings 2.csv" has 16 characters,
        // the dash at 1, so the length 16 - 1 - 5 = 10 gives "Readings 2".
        book.sheets.push_back(
            CsvSheetFromFile(f.second.substr(dash + 1, f.second.size() - dash - 5), dir + "/" + f.second));
    }
    RunProcess({"/bin/rm", "-rf", dir});
    // A run that wrote no CSV at all is not ok even with exit code 0.
    book.ok = r.exitCode == 0 && !files.empty();
    return book;
}

CsvBook ConvertWithLibreOffice(const std::string& path)
{
    CsvBook book;
    // A profile of its own: conversions running side by side do not meet.
    std::string dir = MakeTempDir("soffice");
    std::string copy = dir + "/book.xls";
    WriteFileBytes(copy, ReadFileBytes(path));
    // Separator, quote, UTF-8, from line 1, no column types, default
    // language, quote every text cell, detect special numbers, cells as
    // shown, no formulas, no trimming, every sheet.
    ProcessResult r = RunProcess({"/usr/bin/soffice", "-env:UserInstallation=file://" + dir + "/profile",
                                  "--headless", "--norestore", "--convert-to",
                                  "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,true,true,true,false,false,-1",
                                  "--outdir", dir + "/out", copy},
                                 300000);
    // Lines about javaldx are skipped; every other stderr line counts as a complaint.
    for (const std::string& line : Lines(r.err))
        if (line.find("failed to launch javaldx") == std::string::npos)
            book.complaints += line + "\n";
    if (r.exitCode != 0 || r.timedOut)
        book.complaints += "soffice failed (exit " + std::to_string(r.exitCode) + ")\n";
    // "Writing sheet <name> -> <file>" for each sheet, in order.
    const std::string intro = "Writing sheet ", arrow = " -> ";
    // Sheet names and CSV paths come from soffice's stdout lines, in the order it wrote the
    // sheets.
    for (const std::string& line : Lines(r.out)) {
        size_t at = line.find(arrow);
        if (line.rfind(intro, 0) == 0 && at != std::string::npos)
            book.sheets.push_back(
                CsvSheetFromFile(line.substr(intro.size(), at - intro.size()), line.substr(at + arrow.size())));
    }
    if (book.sheets.empty())
        book.complaints += "no sheet written: " + r.out;
    RunProcess({"/bin/rm", "-rf", dir});
    book.ok = r.exitCode == 0 && !book.sheets.empty();
    return book;
}

namespace {

// Where a reader's CSV differs from xlrd's view; quotedText: the reader
// quotes text cells and only those.
void CompareWithXlrd(const char* reader, const XlsBook& x, const CsvBook& csv, bool quotedText,
                     std::vector<std::string>* problems)
{
    // At most 12 problems are kept across both readers, since the vector is shared, so a badly
    // broken file does not flood the output.
    auto add = [&](const std::string& what) {
        if (problems->size() < 12)
            problems->push_back(std::string(reader) + ": " + what);
    };
    if (!csv.ok || !csv.complaints.empty())
        add("complains: " + csv.complaints);
    // A different sheet count ends the comparison for this reader; a different row count skips
    // just that sheet.
    if (csv.sheets.size() != x.sheets.size()) {
        add(std::to_string(csv.sheets.size()) + " sheets, xlrd " + std::to_string(x.sheets.size()));
        return;
    }
    for (size_t s = 0; s < x.sheets.size(); ++s) {
        const XlsSheet& xs = x.sheets[s];
        const CsvSheet& cs = csv.sheets[s];
        if (cs.name != xs.name)
            add("sheet " + std::to_string(s) + " is \"" + cs.name + "\", xlrd \"" + xs.name + "\"");
        if (cs.rows.size() != size_t(xs.rows)) {
            add("sheet " + xs.name + ": " + std::to_string(cs.rows.size()) + " rows, xlrd " +
                std::to_string(xs.rows));
            continue;
        }
        for (size_t r = 0; r < size_t(xs.rows); ++r) {
            for (size_t c = 0; c < size_t(xs.cols); ++c) {
                const XlsCell& cell = xs.cells[r][c];
                // A field beyond the end of a CSV row is compared as empty and unquoted.
                CsvField field = c < cs.rows[r].size() ? cs.rows[r][c] : CsvField{};
                std::string where = xs.name + " row " + std::to_string(r) + " col " + std::to_string(c) + ": ";
                std::string shown = "\"" + field.text + "\"" + (field.quoted ? " quoted" : "");
                bool same = true;
                // Text must match exactly and, for a reader that quotes text, be quoted.
                if (cell.type == "text") {
                    same = field.text == cell.value && (!quotedText || field.quoted);
                } else if (cell.type == "number") {
                    // The whole field must parse as a number after U+2212 becomes "-", within a
                    // relative 1e-9: for 1.5 the tolerance is 1.5e-9, for 0 it is 1e-9.
                    std::string t = AsciiMinus(field.text);
                    char* end = nullptr;
                    double v = std::strtod(t.c_str(), &end);
                    double want = std::strtod(cell.value.c_str(), nullptr);
                    same = !t.empty() && *end == '\0' && !(quotedText && field.quoted) &&
                           std::fabs(v - want) <= 1e-9 * std::max(1.0, std::fabs(want));
                } else if (cell.type == "date") {
                    same = field.text == cell.value && !(quotedText && field.quoted);
                } else if (cell.type == "empty") {
                    same = field.text.empty();
                } else {
                    // Any cell type other than text, number, date or empty counts as a difference.
                    same = false;
                }
                if (!same)
                    add(where + "shows " + shown + ", xlrd " + cell.type + " " + cell.value);
            }
        }
    }
}

} // namespace

std::string CheckWithReaders(const std::string& path, XlsBook* book)
{
    XlsBook x = ReadWithXlrd(path);
    // The caller gets xlrd's book even when it failed to open, so book->error is available.
    if (book)
        *book = x;
    if (!x.ok)
        return "xlrd cannot open " + path + ": " + x.error;
    std::vector<std::string> problems;
    if (!x.warnings.empty())
        problems.push_back("xlrd warns: " + x.warnings);
    // ssconvert is not held to quoting; LibreOffice's options quote every text cell, so there
    // quoting is checked both ways.
    CompareWithXlrd("ssconvert", x, ConvertWithSsconvert(path), false, &problems);
    CompareWithXlrd("LibreOffice", x, ConvertWithLibreOffice(path), true, &problems);
    std::string all;
    for (const std::string& p : problems)
        all += p + "\n";
    return all;
}

void MakeWorkbookFile(const std::string& path, int readings, std::time_t when)
{
    std::vector<std::string> values;
    values.reserve(size_t(readings));
    for (int i = 1; i <= readings; ++i)
        values.push_back(std::to_string(i));
    // The readings are "1" to "n"; a non-zero result is passed to strerror as an error number.
    if (int error = ExcelAppendMany(path.c_str(), values, when))
        throw std::runtime_error("cannot make " + path + ": " + std::strerror(error));
}

// rchar is every byte this process has read through read calls, including from cache; -1 when the
// file or key is missing.
long long ReadCharsSoFar()
{
    std::ifstream in("/proc/self/io");
    std::string key;
    long long value = -1;
    while (in >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

// Both paths are fixed when the tests are built, through the KESTRUNE_ macros.
std::string WriterPath() { return KESTRUNE_EXCEL_WRITER; }
std::string DataPath(const std::string& name) { return std::string(KESTRUNE_EXCEL_TEST_DATA) + "/" + name; }
