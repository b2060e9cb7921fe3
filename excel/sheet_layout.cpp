#include "excel/sheet_layout.h"

#include "excel/cell_value.h"
#include "excel/shared_strings.h"

#include <algorithm>
#include <cmath>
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
// size whatever the count of sheets.
SharedStrings HeaderStrings(size_t sheets)
{
    SharedStrings strings;
    strings.Use(u"Time");
    strings.Use(u"Reading");
    strings.SetUses(StringUses(sheets));
    return strings;
}

size_t StringsSize() { return HeaderStrings(1).Size(); }

// The shortest row: a date-time and a text cell of no characters.
constexpr uint64_t kShortestRow = kNumberSize + kHeaderSize + 9;
constexpr uint64_t kSmallestFullSheet = kSheetStartSize + (kRowsPerSheet - 1) * kShortestRow + kTailSize;
constexpr uint64_t kSmallestSheet = kSheetStartSize + kTailSize;

// Offsets of the BOUNDSHEET slots in the globals, one more than there are
// sheets: the last is where the SST begins. Sized so that the smallest
// stream with one sheet more than slots would pass kMaxStreamSize.
const std::vector<size_t>& Slots()
{
    static const std::vector<size_t> slots = [] {
        std::vector<size_t> at{GlobalsHead().size()};
        const size_t fixed = StringsSize() + kHeaderSize;
        for (;;) {
            const size_t sheets = at.size(); // with one more slot
            const size_t end = at.back() + BoundSheetSize(SheetName(sheets - 1));
            const uint64_t smallest = end + fixed + (sheets - 1) * kSmallestFullSheet + kSmallestSheet;
            if (smallest > kMaxStreamSize)
                return at;
            at.push_back(end);
        }
    }();
    return slots;
}

} // namespace

size_t MaxSheets() { return Slots().size() - 1; }

size_t SlotAt(size_t index)
{
    const std::vector<size_t>& slots = Slots();
    if (index < slots.size())
        return slots[index];
    size_t at = slots.back();
    for (size_t i = slots.size() - 1; i < index; ++i)
        at += BoundSheetSize(SheetName(i));
    return at;
}

size_t StringUsesAt() { return SlotAt(MaxSheets()) + kHeaderSize; }

uint32_t StringUses(size_t sheets) { return uint32_t(2 * sheets); }

size_t GlobalsSize(size_t sheets)
{
    return SlotAt(std::max(sheets, MaxSheets())) + StringsSize() + kHeaderSize;
}

void Globals(Bytes& out, const std::vector<uint32_t>& sheetOffsets)
{
    const Bytes& head = GlobalsHead();
    out.insert(out.end(), head.begin(), head.end());
    for (size_t i = 0; i < sheetOffsets.size(); ++i)
        BoundSheet(out, sheetOffsets[i], SheetName(i));
    for (size_t i = sheetOffsets.size(); i < MaxSheets(); ++i)
        Placeholder(out, BoundSheetSize(SheetName(i)));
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

using Reader = std::function<bool(uint64_t, uint8_t*, size_t)>;

bool ReadBytes(const Reader& read, uint64_t at, size_t n, Bytes* out)
{
    out->resize(n);
    return n == 0 || read(at, out->data(), n);
}

// The globals as written before sheets had placeholders.
void UnslottedGlobals(Bytes& out, const std::vector<uint32_t>& sheetOffsets)
{
    const Bytes& head = GlobalsHead();
    out.insert(out.end(), head.begin(), head.end());
    for (size_t i = 0; i < sheetOffsets.size(); ++i)
        BoundSheet(out, sheetOffsets[i], SheetName(i));
    HeaderStrings(sheetOffsets.size()).Write(out, out.size());
    Eof(out);
}

// A stream read front to back in large pieces, so that a sheet of records
// costs a few reads and a bounded buffer.
class ChunkedReader {
public:
    ChunkedReader(const Reader& read, uint64_t from, uint64_t end) : m_read(read), m_start(from), m_end(end) {}

    // The next n bytes, or null at the end of the range or on a read error.
    const uint8_t* Need(size_t n)
    {
        if (m_pos + n <= m_buffer.size())
            return &m_buffer[m_pos];
        m_buffer.erase(m_buffer.begin(), m_buffer.begin() + long(m_pos));
        m_start += m_pos;
        m_pos = 0;
        const uint64_t loaded = m_start + m_buffer.size();
        const size_t more = size_t(std::min<uint64_t>(std::max(n, kChunk), m_end - loaded));
        if (more > 0) {
            const size_t had = m_buffer.size();
            m_buffer.resize(had + more);
            if (!m_read(loaded, &m_buffer[had], more)) {
                m_failed = true;
                m_buffer.resize(had);
                return nullptr;
            }
        }
        return n <= m_buffer.size() ? &m_buffer[0] : nullptr;
    }
    void Skip(size_t n) { m_pos += n; }
    uint64_t Offset() const { return m_start + m_pos; }
    bool Failed() const { return m_failed; }

private:
    static constexpr size_t kChunk = 1 << 20;
    const Reader& m_read;
    uint64_t m_start; // stream offset of m_buffer[0]
    uint64_t m_end;
    size_t m_pos = 0;
    Bytes m_buffer;
    bool m_failed = false;
};

// A NUMBER as Row writes it for that row and column, a finite number in
// one of the cell formats the layer gives that column: the date-time in
// column 0; in column 1 a count of decimals, or the default format that
// workbooks converted from the earlier layout keep.
bool IsNumberCell(const uint8_t* p, uint16_t row, uint16_t col)
{
    if (Get16(p) != kNumber || Get16(p + 2) != kNumberSize - kHeaderSize || Get16(p + 4) != row ||
        Get16(p + 6) != col || !std::isfinite(GetDouble(p + 10)))
        return false;
    const uint16_t xf = Get16(p + 8);
    if (col == 0)
        return xf == kXfDateTime;
    return xf == kXfGeneral || (xf >= kXfDecimals && xf <= kXfDecimals + kMaxDecimals);
}

// The last sheet's records after its header row: readings on rows 1, 2, ...
// up to WINDOW2, as many as rows counts, then the tail. *end is where its
// EOF ends.
ShapeResult WalkLastSheet(const Reader& read, uint64_t cellsAt, uint64_t streamSize, uint32_t rows,
                          bool firstSheet, uint64_t* end)
{
    ChunkedReader in(read, cellsAt, streamSize);
    auto stop = [&in] { return in.Failed() ? ShapeResult::IoError : ShapeResult::NotOurs; };
    uint32_t row = 1;
    for (;; ++row) {
        const uint8_t* p = in.Need(kHeaderSize);
        if (!p)
            return stop();
        if (Get16(p) == kWindow2)
            break;
        if (row >= kRowsPerSheet || !(p = in.Need(kNumberSize)))
            return p ? ShapeResult::NotOurs : stop();
        if (!IsNumberCell(p, uint16_t(row), 0))
            return ShapeResult::NotOurs;
        in.Skip(kNumberSize);

        if (!(p = in.Need(kHeaderSize)))
            return stop();
        const uint16_t type = Get16(p);
        const size_t size = kHeaderSize + Get16(p + 2);
        if (type == kNumber) {
            if (!(p = in.Need(kNumberSize)))
                return stop();
            if (!IsNumberCell(p, uint16_t(row), 1))
                return ShapeResult::NotOurs;
        } else if (type == kLabel && size >= kHeaderSize + 9) {
            if (!(p = in.Need(size)))
                return stop();
            // Text cells hold at most kMaxLabelLength units, one byte each
            // when they all fit, else two.
            const size_t length = Get16(p + 10);
            const uint8_t wide = p[12];
            if (Get16(p + 4) != row || Get16(p + 6) != 1 || Get16(p + 8) != kXfGeneral ||
                length > kMaxLabelLength || wide > 1 || size != kHeaderSize + 9 + length * (wide + 1u))
                return ShapeResult::NotOurs;
            bool narrow = true;
            for (size_t i = 0; wide && narrow && i < length; ++i)
                narrow = Get16(p + 13 + 2 * i) <= 0xFF;
            if (wide && narrow)
                return ShapeResult::NotOurs;
        } else {
            return ShapeResult::NotOurs;
        }
        in.Skip(size);
    }
    if (row != rows)
        return ShapeResult::NotOurs;
    Bytes expected;
    Tail(expected, firstSheet);
    const uint8_t* p = in.Need(kTailSize);
    if (!p)
        return stop();
    if (!std::equal(expected.begin(), expected.end(), p))
        return ShapeResult::NotOurs;
    *end = in.Offset() + kTailSize;
    return ShapeResult::Ok;
}

} // namespace

ShapeResult ReadShape(uint64_t streamSize, const Reader& read, Shape* shape)
{
    const Bytes& head = GlobalsHead();
    const Bytes& earlier = EarlierGlobalsHead();
    Bytes bytes;
    if (streamSize < 4096 || streamSize > kMaxStreamSize)
        return ShapeResult::NotOurs;
    if (!ReadBytes(read, 0, std::min<size_t>(head.size(), size_t(streamSize)), &bytes))
        return ShapeResult::IoError;
    if (bytes.size() >= earlier.size() && std::equal(earlier.begin(), earlier.end(), bytes.begin()) &&
        (bytes.size() < head.size() || bytes != head))
        return ShapeResult::Earlier;
    if (bytes != head)
        return ShapeResult::NotOurs;

    // The globals, read at once: BOUNDSHEET records each as this layout
    // writes it for its place, then placeholders (or, in a stream written
    // before them, none) and the rest, exactly.
    Bytes globals;
    const size_t span = size_t(std::min<uint64_t>(streamSize, GlobalsSize(MaxSheets())));
    if (!ReadBytes(read, 0, span, &globals))
        return ShapeResult::IoError;
    Shape s;
    size_t at = head.size();
    Bytes expected;
    while (at + kHeaderSize <= span && Get16(&globals[at]) == kBoundSheet) {
        const size_t size = kHeaderSize + Get16(&globals[at + 2]);
        if (s.sheetOffsets.size() == MaxSheets() || at + size > span || size < kHeaderSize + 4)
            return ShapeResult::NotOurs;
        const uint32_t offset = Get32(&globals[at + kHeaderSize]);
        expected.clear();
        BoundSheet(expected, offset, SheetName(s.sheetOffsets.size()));
        if (expected.size() != size || !std::equal(expected.begin(), expected.end(), globals.begin() + long(at)) ||
            offset >= streamSize || (!s.sheetOffsets.empty() && offset <= s.sheetOffsets.back()))
            return ShapeResult::NotOurs;
        s.sheetOffsets.push_back(offset);
        at += size;
    }
    if (s.sheetOffsets.empty())
        return ShapeResult::NotOurs;
    // With every slot taken there is no placeholder left, and nothing to convert.
    s.slotted = s.sheetOffsets.size() == MaxSheets() ||
                (at + kHeaderSize <= span && Get16(&globals[at]) == kPlaceholder);
    expected.clear();
    if (s.slotted)
        Globals(expected, s.sheetOffsets);
    else
        UnslottedGlobals(expected, s.sheetOffsets);
    if (expected.size() != s.sheetOffsets[0] || expected.size() > span ||
        !std::equal(expected.begin(), expected.end(), globals.begin()))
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

    // The last sheet, every record: it is the one appended to. Its EOF ends
    // the stream, or zeros pad the stream to 4096 bytes.
    const uint64_t lastAt = s.sheetOffsets.back();
    ShapeResult walked = WalkLastSheet(read, lastAt + kSheetStartSize, streamSize, s.lastRows, sheets == 1,
                                       &s.contentEnd);
    if (walked != ShapeResult::Ok)
        return walked;
    if (s.contentEnd != streamSize) {
        if (streamSize != 4096)
            return ShapeResult::NotOurs;
        if (!ReadBytes(read, s.contentEnd, size_t(streamSize - s.contentEnd), &bytes))
            return ShapeResult::IoError;
        if (!std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }))
            return ShapeResult::NotOurs;
    }
    *shape = std::move(s);
    return ShapeResult::Ok;
}

} // namespace layout
