#pragma once
// The Workbook stream as this layer lays it out. Everything a new reading
// changes lies in the last sheet: its row count in DIMENSIONS and its tail,
// so a reading is appended without moving a byte before that tail.
//
//   globals  GlobalsHead, one BOUNDSHEET per sheet, SST ("Time", "Reading"),
//            EXTSST, EOF
//   sheet    BOF, COLINFO, DIMENSIONS, the header row (two LABELSST), one
//            row per reading (date-time NUMBER; NUMBER or LABEL), WINDOW2, EOF
//
// Sheets are "Readings", "Readings 2", ... of 65,536 rows each, header
// included; the stream is padded with zeros to at least 4096 bytes.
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

std::u16string SheetName(size_t index);
size_t GlobalsSize(size_t sheets);
void Globals(biff::Bytes& out, const std::vector<uint32_t>& sheetOffsets);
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
};

// Reads a stream's shape through read (offset, buffer, count). Checks the
// globals and every sheet's start and end against this layout; the cells
// in between are not read.
enum class ShapeResult { Ok, Earlier, NotOurs, IoError };
ShapeResult ReadShape(uint64_t streamSize, const std::function<bool(uint64_t, uint8_t*, size_t)>& read,
                      Shape* shape);

// The first bytes of either layout's stream, to tell a candidate from a
// foreign file at a glance.
bool StartsLikeOurs(const uint8_t* data, size_t n);

} // namespace layout
