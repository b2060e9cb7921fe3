#pragma once
// Helpers of the excel tests: a scratch folder, child processes, a writer
// driven line by line, and the workbook as the real readers (xlrd, Gnumeric's
// ssconvert, LibreOffice) see it. Only the layer's public headers are used.
#include <ctime>
#include <string>
#include <sys/types.h>
#include <vector>

// A fresh folder under the system's temporary folder, removed at the end.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // Names of the entries, sorted, without "." and "..".
    std::vector<std::string> Entries() const;

private:
    std::string m_path;
};

struct ProcessResult {
    int exitCode = -1; // -1 when it did not exit normally
    bool timedOut = false;
    std::string out;
    std::string err;
};
// Runs argv[0] with the arguments and waits for it; after timeoutMs it is
// killed and timedOut set, so that a call that blocks fails the test instead
// of hanging it.
ProcessResult RunProcess(const std::vector<std::string>& argv, int timeoutMs = 120000);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
int CountLines(const std::string& s);

// The writer program (excel_writer) in a child process, driven one reading
// at a time: ExcelOpen at start, then one ExcelWrite per Send. Standard
// error goes to a file, read by Err(). The child is killed at destruction.
class WriterSession {
public:
    static constexpr int kNoAnswer = -1000; // no answer before the deadline, or the writer is gone

    // asNobody: as user nobody (setpriv), for whom folder permissions count.
    explicit WriterSession(const std::string& path, bool asNobody = false);
    ~WriterSession();
    WriterSession(const WriterSession&) = delete;
    WriterSession& operator=(const WriterSession&) = delete;

    // The result of ExcelOpen.
    int OpenResult(int timeoutMs = 60000);
    // Hands a reading over without waiting for its result.
    void Send(const std::string& reading);
    // The result of the next ExcelWrite.
    int Result(int timeoutMs = 60000);
    int Write(const std::string& reading, int timeoutMs = 60000)
    {
        Send(reading);
        return Result(timeoutMs);
    }
    // Closes its input and waits for the exit; the exit code, or -1.
    int Finish(int timeoutMs = 60000);
    // What it wrote to standard error so far.
    std::string Err() const;
    pid_t Pid() const { return m_pid; }

private:
    bool NextLine(std::string* line, int timeoutMs);
    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::string m_buffered;
    std::string m_errPath;
};

// The workbook as Debian's python3-xlrd reads it.
struct XlsCell {
    std::string type;   // text, number, date, empty, other
    std::string value;  // text as is; number as Python's repr; date as YYYY-MM-DD HH:MM:SS
    std::string format; // number format of a date cell
};
struct XlsSheet {
    std::string name;
    int rows = 0;
    int cols = 0;
    std::vector<std::vector<XlsCell>> cells; // [row][col]
};
struct XlsBook {
    bool ok = false;
    std::string error;    // xlrd's complaint when !ok
    std::string warnings; // what xlrd wrote to its log while opening (nothing for a clean file)
    std::vector<XlsSheet> sheets;
};
XlsBook ReadWithXlrd(const std::string& path);
// The Reading column below the header, over all sheets in order.
std::vector<std::string> ReadingColumn(const XlsBook& book);
std::vector<std::string> ReadingColumn(const XlsSheet& sheet);

// A workbook exported as CSV, one file per sheet, with each cell as the
// reader shows it (its number format applied).
struct CsvField {
    std::string text;
    bool quoted = false;
};
struct CsvSheet {
    std::string name;
    std::vector<std::string> lines;           // as written, without line ends
    std::vector<std::vector<CsvField>> rows;  // the lines cut into fields
};
struct CsvBook {
    bool ok = false;
    std::string complaints; // anything on standard error, or why it failed
    std::vector<CsvSheet> sheets;
};
// Gnumeric's ssconvert with format=preserve.
CsvBook ConvertWithSsconvert(const std::string& path);
// LibreOffice headless, every sheet, cells as shown, every text cell quoted.
// Its "failed to launch javaldx" line is not counted as a complaint.
CsvBook ConvertWithLibreOffice(const std::string& path);

// Opens path in xlrd, ssconvert and LibreOffice: empty when all three read
// it without error or warning and show the same sheets, rows, types and
// values; else what went wrong. xlrd's view is left in *book when given.
std::string CheckWithReaders(const std::string& path, XlsBook* book = nullptr);

// Writes a workbook with that many numeric readings ("1", "2", ...) in one
// commit, through ExcelAppendMany.
void MakeWorkbookFile(const std::string& path, int readings, std::time_t when = 1767225600);

// /proc/self/io's rchar: bytes this process has read through system calls.
long long ReadCharsSoFar();

// Paths of the test programs and data, set by the build.
std::string WriterPath();
std::string DataPath(const std::string& name);
