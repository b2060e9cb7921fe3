#include "excel/workbook.h"

#include "excel/cell_value.h"

using namespace biff;

namespace {
// Excel and other readers have trouble with a Workbook stream kept in the
// compound document's small-block area (under 4096 bytes); pad past it.
constexpr size_t kMinStreamSize = 4096;
} // namespace

Workbook::Workbook() { AddSheet(); }

std::u16string Workbook::SheetName(size_t index)
{
    std::string name = "Readings";
    if (index > 0)
        name += " " + std::to_string(index + 1);
    return std::u16string(name.begin(), name.end());
}

void Workbook::AddSheet()
{
    Sheet sheet;
    LabelSst(sheet.cells, 0, 0, m_strings.Use(u"Time"));
    LabelSst(sheet.cells, 0, 1, m_strings.Use(u"Reading"));
    sheet.rows = 1;
    m_sheets.push_back(std::move(sheet));
}

void Workbook::AddReading(double when, const char* reading)
{
    if (m_sheets.back().rows == kRowsPerSheet)
        AddSheet();
    Sheet& sheet = m_sheets.back();
    uint16_t row = uint16_t(sheet.rows);
    Number(sheet.cells, row, 0, kXfDateTime, when);
    double value;
    if (ParseDecimal(reading, &value))
        Number(sheet.cells, row, 1, kXfGeneral, value);
    else
        LabelSst(sheet.cells, row, 1, m_strings.Use(DecodeText(reading)));
    ++sheet.rows;
    m_streamBuilt = false;
}

const Bytes& Workbook::Stream()
{
    if (m_streamBuilt)
        return m_stream;
    const Bytes& head = EarlierGlobalsHead();
    size_t globals = head.size() + m_strings.Size() + kHeaderSize;
    size_t total = 0;
    for (size_t i = 0; i < m_sheets.size(); ++i) {
        globals += BoundSheetSize(SheetName(i));
        total += kSheetHeadSize + m_sheets[i].cells.size() + kSheetTailSize;
    }
    total += globals;

    m_stream.clear();
    m_stream.reserve(total < kMinStreamSize ? kMinStreamSize : total);
    m_stream.insert(m_stream.end(), head.begin(), head.end());
    size_t sheetAt = globals;
    for (size_t i = 0; i < m_sheets.size(); ++i) {
        BoundSheet(m_stream, uint32_t(sheetAt), SheetName(i));
        sheetAt += kSheetHeadSize + m_sheets[i].cells.size() + kSheetTailSize;
    }
    m_strings.Write(m_stream, m_stream.size());
    Eof(m_stream);

    for (size_t i = 0; i < m_sheets.size(); ++i) {
        const Sheet& sheet = m_sheets[i];
        SheetHead(m_stream, sheet.rows);
        m_stream.insert(m_stream.end(), sheet.cells.begin(), sheet.cells.end());
        SheetTail(m_stream, i == 0);
    }
    if (m_stream.size() < kMinStreamSize)
        m_stream.resize(kMinStreamSize, 0);
    m_streamBuilt = true;
    return m_stream;
}
