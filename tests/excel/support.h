#pragma once
// Helpers of the excel tests: a scratch folder, child processes, and the
// workbook as the real readers (xlrd, Gnumeric's ssconvert) see it.
#include "excel/biff_records.h"

#include <string>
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
    std::string out;
    std::string err;
};
// Runs argv[0] with the arguments and waits for it.
ProcessResult RunProcess(const std::vector<std::string>& argv);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);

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
    std::string error; // xlrd's complaint when !ok
    std::vector<XlsSheet> sheets;
};
XlsBook ReadWithXlrd(const std::string& path);

// The workbook converted to CSV by Gnumeric's ssconvert, keeping each cell's
// number format; one string per line.
std::vector<std::string> ConvertWithSsconvert(const std::string& path);

// Writes a workbook with that many numeric readings ("1", "2", ...), fast:
// one save instead of one per reading.
void MakeWorkbookFile(const std::string& path, int readings);

// Paths of the test programs and scripts, set by the build.
std::string WriterPath();
