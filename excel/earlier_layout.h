#pragma once
// Workbooks written before readings were appended in place: every reading
// rewrote the whole file, text cells referred to one shared string table
// and numbers had no decimals format. Such a file of ours is continued by
// converting it once, at its first new reading.
#include "excel/biff_records.h"
#include "excel/sheet_layout.h"

// Largest earlier workbook converted; the earlier layout grew too slow long
// before this size.
constexpr uint64_t kMaxEarlierStream = uint64_t(256) << 20;

// When stream is an earlier Workbook stream of ours, the same sheets, rows
// and values in the current layout, and its shape.
bool ConvertEarlierStream(const biff::Bytes& stream, biff::Bytes* converted, layout::Shape* shape);
