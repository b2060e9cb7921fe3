#include "excel/sheet_layout.h"

#include "excel/cell_value.h"
#include "excel/shared_strings.h"

#include <algorithm>
#include <cstring>

using namespace biff;

namespace layout {

std::u16string SheetName(size_t index)
{
    std::string name = "Readings";
    if (index > 0)
        name += " " + std::to_string(index + 1);
    return std::u16string(name.begin(), name.end());
}

namespace {

// The two header strings; the table never grows, so the globals keep their
// size until a sheet is added.
SharedStrings HeaderStrings(size_t sheets)
{
    SharedStrings strings;
    strings.Use(u"Time");
    strings.Use(u"Reading");
    strings.SetUses(uint32_t(2 * sheets));
    return strings;
}

} // namespace

size_t GlobalsSize(size_t sheets)
{
    size_t size = GlobalsHead().size() + HeaderStrings(sheets).Size() + kHeaderSize;
    for (size_t i = 0; i < sheets; ++i)
        size += BoundSheetSize(SheetName(i));
    return size;
}

void Globals(Bytes& out, const std::vector<uint32_t>& sheetOffsets)
{
    const Bytes& head = GlobalsHead();
    out.insert(out.end(), head.begin(), head.end());
    for (size_t i = 0; i < sheetOffsets.size(); ++i)
        BoundSheet(out, sheetOffsets[i], SheetName(i));
    HeaderStrings(sheetOffsets.size()).Write(out, out.size());
    Eof(out);
}

void SheetStart(Bytes& out, uint32_t rows)
{
    SheetHead(out, rows);
    LabelSst(out, 0, 0, 0);
    LabelSst(out, 0, 1, 1);
}

void Tail(Bytes& out, bool firstSheet) { SheetTail(out, firstSheet); }

void Row(Bytes& out, uint16_t row, double when, const char* reading)
{
    Number(out, row, 0, kXfDateTime, when);
    double value;
    int decimals;
    if (ParseDecimal(reading, &value, &decimals))
        Number(out, row, 1, uint16_t(kXfDecimals + std::min(decimals, kMaxDecimals)), value);
    else
        Label(out, row, 1, DecodeText(reading));
}

bool StartsLikeOurs(const uint8_t* data, size_t n)
{
    // Both layouts' globals begin alike: BOF, code page, window, date system,
    // fonts and the date-time format.
    const Bytes& head = GlobalsHead();
    const Bytes& earlier = EarlierGlobalsHead();
    size_t same = 0;
    while (same < head.size() && same < earlier.size() && head[same] == earlier[same])
        ++same;
    size_t check = std::min(n, same);
    return check > 0 && std::memcmp(data, head.data(), check) == 0;
}

namespace {

bool ReadBytes(const std::function<bool(uint64_t, uint8_t*, size_t)>& read, uint64_t at, size_t n, Bytes* out)
{
    out->resize(n);
    return n == 0 || read(at, out->data(), n);
}

// The end of the last sheet's records when the stream may be padded: walks
// its cells (NUMBER or LABEL) up to WINDOW2.
bool FindContentEnd(const Bytes& stream, size_t cellsAt, uint64_t* end)
{
    size_t at = cellsAt;
    while (at + kHeaderSize <= stream.size()) {
        uint16_t type = Get16(&stream[at]);
        size_t length = Get16(&stream[at + 2]);
        if (type == kWindow2) {
            *end = at + kTailSize;
            return *end <= stream.size();
        }
        if (type != kNumber && type != kLabel)
            return false;
        at += kHeaderSize + length;
    }
    return false;
}

} // namespace

ShapeResult ReadShape(uint64_t streamSize, const std::function<bool(uint64_t, uint8_t*, size_t)>& read,
                      Shape* shape)
{
    const Bytes& head = GlobalsHead();
    const Bytes& earlier = EarlierGlobalsHead();
    Bytes bytes;
    if (streamSize < 4096 || !ReadBytes(read, 0, std::min<size_t>(head.size(), size_t(streamSize)), &bytes))
        return streamSize < 4096 ? ShapeResult::NotOurs : ShapeResult::IoError;
    if (bytes.size() >= earlier.size() && std::equal(earlier.begin(), earlier.end(), bytes.begin()) &&
        (bytes.size() < head.size() || bytes != head))
        return ShapeResult::Earlier;
    if (bytes != head)
        return ShapeResult::NotOurs;

    // BOUNDSHEET records up to the SST, each checked against what this
    // layout writes for its place.
    Shape s;
    uint64_t at = head.size();
    for (;;) {
        Bytes record;
        if (at + kHeaderSize > streamSize || !ReadBytes(read, at, kHeaderSize, &record))
            return at + kHeaderSize > streamSize ? ShapeResult::NotOurs : ShapeResult::IoError;
        if (Get16(record.data()) != kBoundSheet)
            break;
        size_t length = Get16(&record[2]);
        if (at + kHeaderSize + length > streamSize || length < 4 || !ReadBytes(read, at, kHeaderSize + length, &record))
            return ShapeResult::NotOurs;
        uint32_t offset = Get32(&record[4]);
        Bytes expected;
        BoundSheet(expected, offset, SheetName(s.sheetOffsets.size()));
        if (record != expected || offset >= streamSize ||
            (!s.sheetOffsets.empty() && offset <= s.sheetOffsets.back()))
            return ShapeResult::NotOurs;
        s.sheetOffsets.push_back(offset);
        at += record.size();
    }
    if (s.sheetOffsets.empty())
        return ShapeResult::NotOurs;
    const size_t globals = GlobalsSize(s.sheetOffsets.size());
    Bytes expected;
    Globals(expected, s.sheetOffsets);
    if (globals != s.sheetOffsets[0] || globals > streamSize || !ReadBytes(read, 0, globals, &bytes))
        return ShapeResult::NotOurs;
    if (bytes != expected)
        return ShapeResult::NotOurs;

    // Every sheet's start; the full ones also end where the next begins.
    const size_t sheets = s.sheetOffsets.size();
    for (size_t i = 0; i < sheets; ++i) {
        uint64_t sheetAt = s.sheetOffsets[i];
        if (sheetAt + kSheetStartSize + kTailSize > streamSize || !ReadBytes(read, sheetAt, kSheetStartSize, &bytes))
            return ShapeResult::NotOurs;
        uint32_t rows = Get32(&bytes[kRowCountAt]);
        expected.clear();
        SheetStart(expected, rows);
        if (bytes != expected || rows == 0 || rows > kRowsPerSheet)
            return ShapeResult::NotOurs;
        if (i + 1 < sheets) {
            uint64_t next = s.sheetOffsets[i + 1];
            expected.clear();
            Tail(expected, i == 0);
            if (rows != kRowsPerSheet || next < sheetAt + kSheetStartSize + kTailSize ||
                !ReadBytes(read, next - kTailSize, kTailSize, &bytes) || bytes != expected)
                return ShapeResult::NotOurs;
        } else {
            s.lastRows = rows;
        }
    }

    // The last sheet ends the content; a stream padded to 4096 bytes is
    // walked to find that end, and its padding must be zeros.
    const uint64_t lastAt = s.sheetOffsets.back();
    if (streamSize > 4096) {
        s.contentEnd = streamSize;
    } else {
        Bytes all;
        if (!ReadBytes(read, 0, size_t(streamSize), &all))
            return ShapeResult::IoError;
        if (!FindContentEnd(all, size_t(lastAt + kSheetStartSize), &s.contentEnd) ||
            !std::all_of(all.begin() + long(s.contentEnd), all.end(), [](uint8_t b) { return b == 0; }))
            return ShapeResult::NotOurs;
    }
    expected.clear();
    Tail(expected, sheets == 1);
    if (s.contentEnd < lastAt + kSheetStartSize + kTailSize ||
        (s.lastRows == 1 && s.contentEnd != lastAt + kSheetStartSize + kTailSize) ||
        !ReadBytes(read, s.contentEnd - kTailSize, kTailSize, &bytes) || bytes != expected)
        return ShapeResult::NotOurs;
    *shape = std::move(s);
    return ShapeResult::Ok;
}

} // namespace layout
