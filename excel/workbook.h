#pragma once
// A workbook of the layout this layer wrote before it appended in place,
// held in memory; kept to recognise such files and to convert them. Sheets
// "Readings", "Readings 2", ... of two columns, the header row "Time" /
// "Reading", one row per reading, text in the shared string table. Every row
// is kept as its encoded BIFF8 cell records.
#include "excel/biff_records.h"
#include "excel/shared_strings.h"

#include <string>
#include <vector>

class Workbook
{
  public:
    // No sheets: ReadOwnWorkbook fills it.
    Workbook() = default;

    // The "Workbook" stream of the compound document, as that layout wrote
    // it; built on the first call.
    const biff::Bytes& Stream();

    size_t SheetCount() const { return m_sheets.size(); }
    uint32_t RowsOnLastSheet() const { return m_sheets.back().rows; }
    uint32_t SheetRows(size_t i) const { return m_sheets[i].rows; }
    // A sheet's cell records, header row included.
    const biff::Bytes& SheetCells(size_t i) const { return m_sheets[i].cells; }
    const SharedStrings& Strings() const { return m_strings; }

  private:
    friend bool ReadOwnWorkbook(const biff::Bytes& stream, Workbook* out);
    struct Sheet {
        uint32_t rows = 0;
        biff::Bytes cells;
    };

    std::vector<Sheet> m_sheets;
    SharedStrings m_strings;
    biff::Bytes m_stream;
    bool m_streamBuilt = false;
};

// Recognises a Workbook stream that this layer wrote: reads its sheets and
// strings back and accepts it only when writing them again gives the very
// same bytes. Fills *out then; false for anything else.
bool ReadOwnWorkbook(const biff::Bytes& stream, Workbook* out);
