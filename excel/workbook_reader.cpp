/*
 * Parses a workbook stream back into a Workbook, but only streams laid out as this program writes
 * them. ReadOwnWorkbook checks the fixed globals head and collects BOUNDSHEET offsets with a
 * RecordCursor. It then reads the shared strings through ReadStrings and each sheet's two-column
 * cell records through ReadCells. Any record out of place rejects the whole stream, and the parsed
 * book must serialise back to the same bytes before it replaces *out.
 */
#include "excel/sheet_layout.h"
#include "excel/workbook.h"

#include <cstring>

using namespace biff;

namespace
{

// Walks the records of a stream, never past its end.
struct RecordCursor {
    const Bytes& stream;
    size_t at;

    bool Next(uint16_t* type, const uint8_t** payload, size_t* length)
    {
        // Each failing check leaves at unchanged, so a truncated header or payload stops the walk
        // without reading past the end.
        if (at + kHeaderSize > stream.size())
            return false;
        *type = Get16(&stream[at]);
        *length = Get16(&stream[at + 2]);
        if (at + kHeaderSize + *length > stream.size())
            return false;
        *payload = &stream[at + kHeaderSize];
        at += kHeaderSize + *length;
        return true;
    }
};

// Reads the SST and its CONTINUE records into strings; this layer never
// splits a string across records, so a split one means another writer.
bool ReadStrings(RecordCursor& cursor, SharedStrings* strings)
{
    uint16_t type;
    const uint8_t* p;
    size_t length;
    if (!cursor.Next(&type, &p, &length) || type != kSst || length < 8)
        return false;
    uint32_t uses = Get32(p);
    uint32_t unique = Get32(p + 4);
    size_t pos = 8;
    // When a record is used up exactly, the next must be a CONTINUE, and reading resumes at the
    // start of its payload.
    while (strings->Count() < unique) {
        if (pos == length) {
            if (!cursor.Next(&type, &p, &length) || type != kContinue)
                return false;
            pos = 0;
        }
        if (pos + 3 > length)
            return false;
        size_t count = Get16(p + pos);
        uint8_t flags = p[pos + 2];
        // Flags 0 means one byte a character and 1 means two; e.g. flags 1 with count 3 takes 3 +
        // 6 = 9 bytes after the header.
        size_t width = flags == 0 ? 1 : flags == 1 ? 2 : 0;
        if (width == 0 || count > SharedStrings::kMaxLength || pos + 3 + count * width > length)
            return false;
        std::u16string s;
        s.reserve(count);
        for (size_t i = 0; i < count; ++i)
            s.push_back(width == 1 ? p[pos + 3 + i] : Get16(p + pos + 3 + 2 * i));
        size_t expected = strings->Count();
        // Use must give the new string the next index, which is Count before the call; any other
        // index fails the read.
        if (strings->Use(s) != expected)
            return false;
        pos += 3 + count * width;
    }
    strings->SetUses(uses);
    // The last record must end exactly where the last string ends.
    return pos == length;
}

// Reads the cell records of a sheet: row after row, column A then B, each
// a NUMBER or a LABELSST naming an existing string, up to WINDOW2.
bool ReadCells(const Bytes& stream, size_t at, size_t stringCount, uint32_t* rows, Bytes* cells)
{
    RecordCursor cursor{stream, at};
    uint32_t row = 0;
    uint16_t col = 0;
    for (;;) {
        size_t start = cursor.at;
        uint16_t type;
        const uint8_t* p;
        size_t length;
        if (!cursor.Next(&type, &p, &length))
            return false;
        if (type == kWindow2) {
            *rows = row;
            // Accepts only whole rows, and at least one of them.
            return row > 0 && col == 0;
        }
        bool number = type == kNumber && length == kNumberSize - kHeaderSize;
        bool label = type == kLabelSst && length == kLabelSstSize - kHeaderSize;
        if (!(number || label) || Get16(p) != row || Get16(p + 2) != col)
            return false;
        if (label && Get32(p + 6) >= stringCount)
            return false;
        // Copies the whole record, header included, not just its payload.
        cells->insert(cells->end(), stream.begin() + start, stream.begin() + cursor.at);
        if (++col == 2) {
            col = 0;
            // Two cells close a row; a row count above kRowsPerSheet fails.
            if (++row > layout::kRowsPerSheet)
                return false;
        }
    }
}

} // namespace

bool ReadOwnWorkbook(const Bytes& stream, Workbook* out)
{
    const Bytes& head = EarlierGlobalsHead();
    if (stream.size() < head.size() || std::memcmp(stream.data(), head.data(), head.size()) != 0)
        return false;

    Workbook book;
    RecordCursor cursor{stream, head.size()};
    std::vector<uint32_t> sheetOffsets;
    for (;;) {
        // Reads ahead on a copy, so the first record that is not a BOUNDSHEET stays under cursor
        // for ReadStrings.
        RecordCursor peek = cursor;
        uint16_t type;
        const uint8_t* p;
        size_t length;
        if (!peek.Next(&type, &p, &length))
            return false;
        if (type != kBoundSheet || length < 4)
            break;
        sheetOffsets.push_back(Get32(p));
        cursor.at = peek.at;
    }
    if (sheetOffsets.empty() || !ReadStrings(cursor, &book.m_strings))
        return false;

    for (size_t i = 0; i < sheetOffsets.size(); ++i) {
        Workbook::Sheet sheet;
        // Widened to size_t before the add, so the 32-bit offset cannot wrap; an offset out of
        // range then fails in the cursor's bounds checks.
        size_t cellsAt = size_t(sheetOffsets[i]) + kSheetHeadSize;
        if (!ReadCells(stream, cellsAt, book.m_strings.Count(), &sheet.rows, &sheet.cells))
            return false;
        // Only the last sheet may still have room.
        if (i + 1 < sheetOffsets.size() && sheet.rows != layout::kRowsPerSheet)
            return false;
        book.m_sheets.push_back(std::move(sheet));
    }

    // Only a book that serialises back to identical bytes is accepted.
    if (book.Stream() != stream)
        return false;
    *out = std::move(book);
    return true;
}
