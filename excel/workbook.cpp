/*
 * Builds the earlier layout's stream once and keeps it. The globals' size is summed first so that
 * every BOUNDSHEET can name its sheet's offset; then the globals, strings and sheets follow,
 * zero-padded to the compound file's minimum.
 */
#include "excel/workbook.h"

#include "excel/compound_file.h"
#include "excel/sheet_layout.h"

using namespace biff;

const Bytes& Workbook::Stream()
{
    if (m_streamBuilt)
        return m_stream;
    const Bytes& head = EarlierGlobalsHead();
    size_t globals = head.size() + m_strings.Size() + kHeaderSize;
    size_t total = 0;
    for (size_t i = 0; i < m_sheets.size(); ++i) {
        globals += BoundSheetSize(layout::SheetName(i));
        total += kSheetHeadSize + m_sheets[i].cells.size() + kSheetTailSize;
    }
    total += globals;

    m_stream.clear();
    m_stream.reserve(total < CompoundFile::kMinStreamSize ? CompoundFile::kMinStreamSize : total);
    m_stream.insert(m_stream.end(), head.begin(), head.end());
    // Each BOUNDSHEET offset must match where its sheet really lands, so this walk repeats the
    // sizes summed above, and both loops must change together.
    size_t sheetAt = globals;
    for (size_t i = 0; i < m_sheets.size(); ++i) {
        BoundSheet(m_stream, uint32_t(sheetAt), layout::SheetName(i));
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
    // A short stream gets trailing zeros up to the size reserved above.
    if (m_stream.size() < CompoundFile::kMinStreamSize)
        m_stream.resize(CompoundFile::kMinStreamSize, 0);
    m_streamBuilt = true;
    return m_stream;
}
