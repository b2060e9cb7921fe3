#pragma once
// BIFF8 records, the building blocks of the "Workbook" stream of an Excel
// 97-2003 file. Each function appends one record (4-byte header: type and
// payload length, little-endian) or a fixed run of records to a byte buffer.
// Nothing here knows about files or workbook state.
#include <cstdint>
#include <string>
#include <vector>

namespace biff {

using Bytes = std::vector<uint8_t>;

// Record types this layer writes and reads back.
enum : uint16_t {
    kBof = 0x0809,
    kEof = 0x000A,
    kBoundSheet = 0x0085,
    kSst = 0x00FC,
    kExtSst = 0x00FF,
    kContinue = 0x003C,
    kDimensions = 0x0200,
    kColInfo = 0x007D,
    kWindow2 = 0x023E,
    kNumber = 0x0203,
    kLabelSst = 0x00FD,
    kLabel = 0x0204,
    // Room for a later sheet's BOUNDSHEET in the workbook globals. No BIFF
    // version assigns this type (worksheet and workbook records lie below
    // 0x0900, chart records at 0x1000-0x10FF), and a reader skips a record
    // it does not know by its length, as BIFF intends.
    kPlaceholder = 0x2000,
};

// Largest payload a BIFF8 record may carry; longer data goes on in CONTINUE.
constexpr size_t kMaxPayload = 8224;
constexpr size_t kHeaderSize = 4;
// Cell formats (XF indexes) written by GlobalsHead: 15 is the default cell
// format, 21 shows a date-time number as yyyy-mm-dd hh:mm:ss.
constexpr uint16_t kXfGeneral = 15;
constexpr uint16_t kXfDateTime = 21;
// Numbers shown with 0 to kMaxDecimals decimals ("0", "0.0", "0.00", ...)
// have cell formats kXfDecimals + count; beyond that a double has no more
// digits to show.
constexpr int kMaxDecimals = 17;
constexpr uint16_t kXfDecimals = 22;
// Longest text a LABEL cell holds, in UTF-16 units (Excel's own bound).
constexpr size_t kMaxLabelLength = 255;
// Size of a NUMBER and of a LABELSST record, header included.
constexpr size_t kNumberSize = 18;
constexpr size_t kLabelSstSize = 14;

void Put16(Bytes& out, uint16_t v);
void Put32(Bytes& out, uint32_t v);
void PutDouble(Bytes& out, double v);
uint16_t Get16(const uint8_t* p);
uint32_t Get32(const uint8_t* p);
double GetDouble(const uint8_t* p);
// Overwrites 2 or 4 bytes at an offset already in the buffer.
void Set16(Bytes& out, size_t at, uint16_t v);
void Set32(Bytes& out, size_t at, uint32_t v);

// Whether every UTF-16 unit fits in one byte: BIFF8 then stores the string
// compressed (one byte a character).
bool FitsEightBit(const std::u16string& s);
// The option byte (0 compressed, 1 UTF-16) and the characters of a BIFF8
// string; the length field before them is the caller's.
void PutStringChars(Bytes& out, const std::u16string& s);

// Writes a record header with payload length 0 and returns its offset, so
// that the caller can append the payload and then call EndRecord.
size_t BeginRecord(Bytes& out, uint16_t type);
void EndRecord(Bytes& out, size_t recordStart);

// Workbook globals from BOF to the last STYLE record: code page UTF-16,
// window, 1900 date system, fonts, the date-time format and one format per
// count of decimals, the 21 built-in style XFs plus the date-time and
// decimals cell XFs, and the built-in styles. The same bytes every time.
const Bytes& GlobalsHead();
// The same without the decimals formats: the globals of workbooks written
// before readings kept their decimals.
const Bytes& EarlierGlobalsHead();
// Size of BoundSheet's record for a sheet name of that many UTF-16 units.
size_t BoundSheetSize(const std::u16string& name);
void BoundSheet(Bytes& out, uint32_t bofOffset, const std::u16string& name);
// A record of type kPlaceholder, size bytes long with its header, its
// payload zeros.
void Placeholder(Bytes& out, size_t size);
void Eof(Bytes& out);

// Worksheet records before the cells: BOF, the width of the time column and
// DIMENSIONS for rows [0, rows) and two columns.
constexpr size_t kSheetHeadSize = 20 + 16 + 18;
void SheetHead(Bytes& out, uint32_t rows);
// Worksheet records after the cells: WINDOW2 (the first sheet is the one
// shown and selected) and EOF.
constexpr size_t kSheetTailSize = 22 + 4;
void SheetTail(Bytes& out, bool first);

void Number(Bytes& out, uint16_t row, uint16_t col, uint16_t xf, double value);
void LabelSst(Bytes& out, uint16_t row, uint16_t col, uint32_t sstIndex);
// A text cell holding its own string (cut to kMaxLabelLength units, never
// inside a surrogate pair), so that adding one moves nothing before it.
void Label(Bytes& out, uint16_t row, uint16_t col, const std::u16string& text);

} // namespace biff
