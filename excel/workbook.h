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

class Workbook {
public:
    // BIFF8 sheets end at row 65,536; the next reading starts a new sheet.
    static constexpr uint32_t kRowsPerSheet = 65536;

    // A workbook with one sheet holding only the header row.
    Workbook();

    // Adds a row: when (an Excel serial date-time) as a date-time cell, the
    // reading as a number when it is a whole decimal number, else as text.
    void AddReading(double when, const char* reading);

    // The "Workbook" stream of the compound document; built again only when
    // a reading was added since the last call.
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
    struct Empty {};
    explicit Workbook(Empty) {}

    void AddSheet();
    static std::u16string SheetName(size_t index);

    std::vector<Sheet> m_sheets;
    SharedStrings m_strings;
    biff::Bytes m_stream;
    bool m_streamBuilt = false;
};

// Recognises a Workbook stream that this layer wrote: reads its sheets and
// strings back and accepts it only when writing them again gives the very
// same bytes. Fills *out then; false for anything else.
bool ReadOwnWorkbook(const biff::Bytes& stream, Workbook* out);
