/*
 * Reads an earlier Workbook stream of ours and rebuilds each sheet in the current record layout.
 * It then lays out the globals, followed by the sheets, and records each sheet's offset and the
 * content's end in the shape.
 */
#include "excel/earlier_layout.h"

#include "excel/workbook.h"

using namespace biff;

bool ConvertEarlierStream(const Bytes& stream, Bytes* converted, layout::Shape* shape)
{
    Workbook book;
    if (!ReadOwnWorkbook(stream, &book))
        return false;

    // The sheets' records: the header row comes from SheetStart; numbers
    // stay as they are, shared-string cells become LABEL cells.
    std::vector<Bytes> sheets(book.SheetCount());
    for (size_t i = 0; i < book.SheetCount(); ++i) {
        const Bytes& cells = book.SheetCells(i);
        Bytes& out = sheets[i];
        layout::SheetStart(out, book.SheetRows(i));
        // Walks whole records (a header of kHeaderSize bytes plus the 16-bit length at +2) and
        // stops once no full header fits.
        for (size_t at = 2 * kLabelSstSize; at + kHeaderSize <= cells.size();) {
            uint16_t type = Get16(&cells[at]);
            size_t size = kHeaderSize + Get16(&cells[at + 2]);
            if (type == kLabelSst)
                Label(out, Get16(&cells[at + 4]), Get16(&cells[at + 6]), book.Strings().At(Get32(&cells[at + 10])));
            else
                out.insert(out.end(), cells.begin() + long(at), cells.begin() + long(at + size));
            at += size;
        }
        layout::Tail(out, i == 0);
    }

    layout::Shape s;
    // The globals' size depends only on the sheet count, so the offsets can be set before the
    // globals are written with them.
    uint64_t at = layout::GlobalsSize(sheets.size());
    for (const Bytes& sheet : sheets) {
        s.sheetOffsets.push_back(uint32_t(at));
        at += sheet.size();
    }
    // Offsets are kept as 32 bits; a stream past 4 GiB is refused rather than truncated.
    if (at > 0xFFFFFFFFull)
        return false;
    converted->clear();
    layout::Globals(*converted, s.sheetOffsets);
    for (const Bytes& sheet : sheets)
        converted->insert(converted->end(), sheet.begin(), sheet.end());
    s.contentEnd = converted->size();
    s.lastRows = book.RowsOnLastSheet();
    // contentEnd is taken before the zero padding up to 4096 bytes, so the padding never counts as
    // content.
    if (converted->size() < 4096)
        converted->resize(4096, 0);
    *shape = std::move(s);
    return true;
}
