/*
 * Turns reading text into cell content and a time stamp into a cell value. ParseDecimal checks the
 * shape of a plain decimal before converting it. DecodeText reads UTF-8 into UTF-16, or Latin-1
 * when the bytes are not valid UTF-8. ExcelLocalDateTime counts civil days from Excel's day 0 and
 * adds the fraction of the day.
 */
#include "excel/cell_value.h"

#include <charconv>
#include <cstring>

bool ParseDecimal(const char* text, double* value, int* decimals)
{
    const char* p = text;
    bool negative = *p == '-';
    if (*p == '+' || *p == '-')
        ++p;
    const char* body = p;
    int digits = 0;
    int points = 0;
    int after = 0;
    for (; *p; ++p) {
        if (*p >= '0' && *p <= '9') {
            ++digits;
            // Adds 1 for each digit after the point: "-12.340" gives digits 5, after 3.
            after += points;
        } else if (*p == '.' && points == 0) {
            ++points;
        } else {
            return false;
        }
    }
    if (digits == 0)
        return false;
    double v = 0;
    auto result = std::from_chars(body, p, v, std::chars_format::fixed);
    // The sign was skipped, so v is never negative; it is applied only to a nonzero value, so "-0"
    // stays +0.
    if (result.ec != std::errc() || result.ptr != p)
        return false;
    *value = negative && v != 0 ? -v : v;
    if (decimals)
        *decimals = after;
    return true;
}

namespace {

// Length of the valid UTF-8 sequence at p and its code point, or 0.
int Utf8Sequence(const unsigned char* p, char32_t* cp)
{
    unsigned char c = p[0];
    int length;
    char32_t min;
    if (c < 0x80) {
        *cp = c;
        return 1;
    } else if ((c & 0xE0) == 0xC0) {
        length = 2, *cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        length = 3, *cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        length = 4, *cp = c & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    for (int i = 1; i < length; ++i) {
        // A NUL byte fails this test, so a sequence cut short by the string's end is rejected
        // before reading past it.
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        *cp = *cp << 6 | (p[i] & 0x3F);
    }
    // Rejects overlong forms (C0 80 yields 0, below 0x80), values above 0x10FFFF and surrogate
    // halves.
    if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF))
        return 0;
    return length;
}

} // namespace

std::u16string DecodeText(const char* text)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    size_t n = std::strlen(text);
    std::u16string out;
    out.reserve(n);
    for (size_t i = 0; i < n;) {
        char32_t cp;
        int length = Utf8Sequence(p + i, &cp);
        // One bad sequence makes the whole text Latin-1, never half of each.
        if (length == 0) {
            out.clear();
            for (size_t j = 0; j < n; ++j)
                out.push_back(p[j]);
            return out;
        }
        // U+1F600 leaves 0xF600, giving 0xD83D then 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += length;
    }
    return out;
}

namespace {

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
long DaysFromCivil(long y, unsigned m, unsigned d)
{
    // Years start in March, so a leap day falls at a year's end; 1970-01-01 yields 0.
    y -= m <= 2;
    long era = (y >= 0 ? y : y - 399) / 400;
    unsigned yoe = unsigned(y - era * 400);
    unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + long(doe) - 719468;
}

} // namespace

double ExcelLocalDateTime(std::time_t t)
{
    std::tm tm{};
    localtime_r(&t, &tm);
    // Day 0 of Excel's 1900 system, counting its phantom 29 February 1900,
    // is 1899-12-30 for every date from March 1900 on.
    long days = DaysFromCivil(tm.tm_year + 1900L, unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday)) -
                DaysFromCivil(1899, 12, 30);
    // 2000-01-01 12:00:00 gives 36526 days plus 43200/86400, so 36526.5.
    return double(days) + (tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) / 86400.0;
}
