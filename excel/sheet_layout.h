#pragma once
// The Workbook stream as this layer lays it out. Everything a new reading
// changes lies in the last sheet: its row count in DIMENSIONS and its tail.
// A reading that starts a sheet also turns a placeholder in the globals into
// that sheet's BOUNDSHEET (the same size) and counts its header in the SST.
// Nothing before the tail ever moves, so a commit writes a few sectors
// whatever the file's size.
//
//   globals  GlobalsHead, one BOUNDSHEET per sheet, one placeholder per sheet
//            still to come (as many as the stream can ever hold), SST
//            ("Time", "Reading"), EXTSST, EOF
//   sheet    BOF, COLINFO, DIMENSIONS, the header row (two LABELSST), one
//            row per reading (date-time NUMBER; NUMBER or LABEL), WINDOW2, EOF
//
// Sheets are "Readings", "Readings 2", ... of 65,536 rows each, header
// included; the stream is padded with zeros to at least 4096 bytes. Streams
// written before the placeholders existed (their globals end with the last
// BOUNDSHEET) are read as well, and laid out anew at their next append.
#include "excel/biff_records.h"

#include <functional>
#include <string>
#include <vector>

namespace layout {

constexpr uint32_t kRowsPerSheet = 65536;
// BOF, COLINFO, DIMENSIONS and the header row.
constexpr size_t kSheetStartSize = biff::kSheetHeadSize + 2 * biff::kLabelSstSize;
// Where, from a sheet's BOF, DIMENSIONS keeps the sheet's row count.
constexpr size_t kRowCountAt = 20 + 16 + 4 + 4;
constexpr size_t kTailSize = biff::kSheetTailSize;
// MS-CFB caps a stream of a version 3 file at 0x80000000 bytes.
constexpr uint64_t kMaxStreamSize = 0x80000000;

std::u16string SheetName(size_t index);
// The most sheets a stream can hold: every sheet but the last is full, and
// a full sheet of the shortest rows (a date-time and an empty text) still
// takes about 2 MB. The globals keep room for this many BOUNDSHEETs.
size_t MaxSheets();
// The globals' size; the same for every count of sheets up to MaxSheets().
size_t GlobalsSize(size_t sheets);
void Globals(biff::Bytes& out, const std::vector<uint32_t>& sheetOffsets);
// Where in the globals sheet index's BOUNDSHEET (or its placeholder) begins,
// for index up to MaxSheets() (the end of the last one).
size_t SlotAt(size_t index);
// Where in the globals the SST counts its uses: two per sheet.
size_t StringUsesAt();
uint32_t StringUses(size_t sheets);

void SheetStart(biff::Bytes& out, uint32_t rows);
void Tail(biff::Bytes& out, bool firstSheet);
// One reading's row: when (an Excel serial date-time) as a date-time cell,
// the reading as a number shown with its own decimals when it is a whole
// decimal number, else as text.
void Row(biff::Bytes& out, uint16_t row, double when, const char* reading);

// Where things are in a stream of this layout.
struct Shape {
    std::vector<uint32_t> sheetOffsets;
    uint32_t lastRows = 0;   // rows on the last sheet, header included
    uint64_t contentEnd = 0; // end of the last sheet's EOF; zeros follow up to the stream's size
    // False for a stream whose globals have no placeholders: the next append
    // lays it out anew.
    bool slotted = true;
};

// Reads a stream's shape through read (offset, buffer, count). Checks the
// globals and every sheet's start and end against this layout, and the last
// sheet record by record: rows 1, 2, ... in order, each a date-time NUMBER
// and a NUMBER or LABEL in the formats this layer writes, as many as its
// DIMENSIONS counts, then its tail. The full sheets' cells are not read.
enum class ShapeResult { Ok, Earlier, NotOurs, IoError };
ShapeResult ReadShape(uint64_t streamSize, const std::function<bool(uint64_t, uint8_t*, size_t)>& read,
                      Shape* shape);

// The first bytes of either layout's stream, to tell a candidate from a
// foreign file at a glance.
bool StartsLikeOurs(const uint8_t* data, size_t n);

} // namespace layout
