#include "excel/biff_records.h"

#include <algorithm>
#include <cstring>

namespace biff {

void Put16(Bytes& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

void Put32(Bytes& out, uint32_t v)
{
    Put16(out, uint16_t(v));
    Put16(out, uint16_t(v >> 16));
}

void PutDouble(Bytes& out, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    Put32(out, uint32_t(bits));
    Put32(out, uint32_t(bits >> 32));
}

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | uint32_t(Get16(p + 2)) << 16; }

double GetDouble(const uint8_t* p)
{
    uint64_t bits = Get32(p) | uint64_t(Get32(p + 4)) << 32;
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void Set16(Bytes& out, size_t at, uint16_t v)
{
    out[at] = uint8_t(v);
    out[at + 1] = uint8_t(v >> 8);
}

void Set32(Bytes& out, size_t at, uint32_t v)
{
    Set16(out, at, uint16_t(v));
    Set16(out, at + 2, uint16_t(v >> 16));
}

size_t BeginRecord(Bytes& out, uint16_t type)
{
    size_t start = out.size();
    Put16(out, type);
    Put16(out, 0);
    return start;
}

void EndRecord(Bytes& out, size_t recordStart)
{
    Set16(out, recordStart + 2, uint16_t(out.size() - recordStart - kHeaderSize));
}

namespace {

void Bof(Bytes& out, uint16_t kind)
{
    size_t r = BeginRecord(out, kBof);
    Put16(out, 0x0600); // BIFF8
    Put16(out, kind);
    Put16(out, 0x0DBB); // build and year of the Excel 97 file format
    Put16(out, 0x07CC);
    Put32(out, 0);
    Put32(out, 6); // lowest BIFF version that can read the file
    EndRecord(out, r);
}

void Simple16(Bytes& out, uint16_t type, uint16_t value)
{
    size_t r = BeginRecord(out, type);
    Put16(out, value);
    EndRecord(out, r);
}

void Font(Bytes& out)
{
    size_t r = BeginRecord(out, 0x0031);
    Put16(out, 200);    // 10 pt in twips
    Put16(out, 0);      // not italic, not struck out
    Put16(out, 0x7FFF); // window text colour
    Put16(out, 400);    // normal weight
    Put16(out, 0);      // no super/subscript
    out.insert(out.end(), {0, 0, 0, 0}); // underline, family, charset, reserved
    static const char kName[] = "Arial";
    out.push_back(uint8_t(sizeof kName - 1));
    out.push_back(0); // 8-bit characters
    out.insert(out.end(), kName, kName + sizeof kName - 1);
    EndRecord(out, r);
}

void Xf(Bytes& out, uint16_t font, uint16_t format, bool style, uint8_t usedAttributes)
{
    size_t r = BeginRecord(out, 0x00E0);
    Put16(out, font);
    Put16(out, format);
    // Locked; a style XF has parent 0xFFF, a cell XF inherits style XF 0.
    Put16(out, style ? 0xFFF5 : 0x0001);
    out.push_back(0x20); // aligned to the cell's bottom
    out.push_back(0);
    out.push_back(0);
    out.push_back(usedAttributes);
    Put32(out, 0); // no borders
    Put32(out, 0);
    Put16(out, 0x20C0); // pattern colours: system foreground and background
    EndRecord(out, r);
}

void Style(Bytes& out, uint16_t xf, uint8_t builtIn)
{
    size_t r = BeginRecord(out, 0x0293);
    Put16(out, uint16_t(0x8000 | xf));
    out.push_back(builtIn);
    out.push_back(0xFF);
    EndRecord(out, r);
}

void Format(Bytes& out, uint16_t index, const std::string& code)
{
    size_t r = BeginRecord(out, 0x041E);
    Put16(out, index);
    Put16(out, uint16_t(code.size()));
    out.push_back(0);
    out.insert(out.end(), code.begin(), code.end());
    EndRecord(out, r);
}

Bytes MakeGlobalsHead(bool decimals)
{
    Bytes out;
    Bof(out, 0x0005);
    Simple16(out, 0x0042, 1200); // CODEPAGE: strings are UTF-16

    size_t r = BeginRecord(out, 0x003D); // WINDOW1
    for (uint16_t v : {0x01E0, 0x005A, 0x3FCF, 0x2A4E, 0x0038, 0, 0, 1, 0x0258})
        Put16(out, uint16_t(v));
    EndRecord(out, r);

    Simple16(out, 0x0022, 0); // DATEMODE: 1900 date system
    // Excel expects at least four fonts; font index 4 does not exist in BIFF.
    for (int i = 0; i < 4; ++i)
        Font(out);

    Format(out, 164, "yyyy-mm-dd hh:mm:ss"); // the date-time cells
    // 165 + n: a number with n decimals.
    for (int n = 0; decimals && n <= kMaxDecimals; ++n)
        Format(out, uint16_t(165 + n), n == 0 ? "0" : "0." + std::string(size_t(n), '0'));

    // The 21 XFs Excel itself writes first: 15 style XFs, the default cell
    // XF 15, then the styles behind the built-in STYLE records.
    Xf(out, 0, 0, true, 0x00);
    for (int i = 1; i <= 14; ++i)
        Xf(out, i <= 2 ? 1 : i <= 4 ? 2 : 0, 0, true, 0xF4);
    Xf(out, 0, 0, false, 0x00);
    for (uint16_t format : {0x2B, 0x29, 0x2C, 0x2A, 0x09})
        Xf(out, 1, format, true, 0xF8);
    Xf(out, 0, 164, false, 0x04); // kXfDateTime: own number format
    for (int n = 0; decimals && n <= kMaxDecimals; ++n)
        Xf(out, 0, uint16_t(165 + n), false, 0x04); // kXfDecimals + n

    Style(out, 0x10, 3);
    Style(out, 0x11, 6);
    Style(out, 0x12, 4);
    Style(out, 0x13, 7);
    Style(out, 0x00, 0);
    Style(out, 0x14, 5);
    return out;
}

} // namespace

bool FitsEightBit(const std::u16string& s)
{
    for (char16_t c : s)
        if (c > 0xFF)
            return false;
    return true;
}

void PutStringChars(Bytes& out, const std::u16string& s)
{
    const bool narrow = FitsEightBit(s);
    out.push_back(narrow ? 0 : 1);
    for (char16_t c : s) {
        if (narrow)
            out.push_back(uint8_t(c));
        else
            Put16(out, c);
    }
}

const Bytes& GlobalsHead()
{
    static const Bytes head = MakeGlobalsHead(true);
    return head;
}

const Bytes& EarlierGlobalsHead()
{
    static const Bytes head = MakeGlobalsHead(false);
    return head;
}

size_t BoundSheetSize(const std::u16string& name)
{
    return kHeaderSize + 8 + name.size() * (FitsEightBit(name) ? 1 : 2);
}

void BoundSheet(Bytes& out, uint32_t bofOffset, const std::u16string& name)
{
    size_t r = BeginRecord(out, kBoundSheet);
    Put32(out, bofOffset);
    out.push_back(0); // visible
    out.push_back(0); // worksheet
    out.push_back(uint8_t(name.size()));
    PutStringChars(out, name);
    EndRecord(out, r);
}

void Placeholder(Bytes& out, size_t size)
{
    size_t r = BeginRecord(out, kPlaceholder);
    out.resize(r + size, 0);
    EndRecord(out, r);
}

void Eof(Bytes& out) { BeginRecord(out, kEof); }

void SheetHead(Bytes& out, uint32_t rows)
{
    Bof(out, 0x0010);

    size_t r = BeginRecord(out, kColInfo);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 21 * 256); // column A wide enough for yyyy-mm-dd hh:mm:ss
    Put16(out, kXfGeneral);
    Put16(out, 0);
    Put16(out, 0);
    EndRecord(out, r);

    r = BeginRecord(out, kDimensions);
    Put32(out, 0);
    Put32(out, rows);
    Put16(out, 0);
    Put16(out, 2);
    Put16(out, 0);
    EndRecord(out, r);
}

void SheetTail(Bytes& out, bool first)
{
    size_t r = BeginRecord(out, kWindow2);
    // Grid, headers, zeros, automatic grid colour, outline symbols; the first
    // sheet is also selected and shown.
    Put16(out, first ? 0x06B6 : 0x00B6);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 64);
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, 0);
    Put32(out, 0);
    EndRecord(out, r);
    Eof(out);
}

void Number(Bytes& out, uint16_t row, uint16_t col, uint16_t xf, double value)
{
    size_t r = BeginRecord(out, kNumber);
    Put16(out, row);
    Put16(out, col);
    Put16(out, xf);
    PutDouble(out, value);
    EndRecord(out, r);
}

void LabelSst(Bytes& out, uint16_t row, uint16_t col, uint32_t sstIndex)
{
    size_t r = BeginRecord(out, kLabelSst);
    Put16(out, row);
    Put16(out, col);
    Put16(out, kXfGeneral);
    Put32(out, sstIndex);
    EndRecord(out, r);
}

void Label(Bytes& out, uint16_t row, uint16_t col, const std::u16string& text)
{
    size_t n = std::min(text.size(), kMaxLabelLength);
    if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF)
        --n; // keep a surrogate pair whole
    size_t r = BeginRecord(out, kLabel);
    Put16(out, row);
    Put16(out, col);
    Put16(out, kXfGeneral);
    Put16(out, uint16_t(n));
    PutStringChars(out, text.substr(0, n));
    EndRecord(out, r);
}

} // namespace biff
