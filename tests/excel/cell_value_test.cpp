/*
 * Exercises three cell-value helpers against expected results. ParseDecimal must accept the whole
 * text as a signed decimal or reject it. DecodeText must read the bytes as UTF-8 when the whole
 * text is valid UTF-8, and otherwise give one character per byte. ExcelLocalDateTime turns Unix
 * seconds into a day count whose result follows the TZ variable.
 */
#include "excel/cell_value.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(ParseDecimal, WholeTextMustBeADecimalNumber)
{
    struct Case {
        const char* text;
        bool number;
        double value;
    };
    const Case cases[] = {
        {"+12.34", true, 12.34}, {"-0.5", true, -0.5},   {"12.", true, 12},     {".5", true, 0.5},
        {"0", true, 0},          {"007", true, 7},       {"-12", true, -12},    {"1234.5", true, 1234.5},
        {"1234567890123456789", true, 1234567890123456789.0},
        {"+1.0-2.0", false, 0},  {"-", false, 0},        {".", false, 0},       {"+", false, 0},
        {"+.", false, 0},        {"1.2.3", false, 0},    {"1e5", false, 0},     {" 12", false, 0},
        {"12 ", false, 0},       {"12,5", false, 0},     {"++1", false, 0},     {"0x10", false, 0},
        {"inf", false, 0},       {"nan", false, 0},      {"", false, 0},
    };
    for (const Case& c : cases) {
        // Seeded with a value that no accepting case expects, so a parse that reports success but
        // never stores its result fails the DOUBLE_EQ check. Values of rejected cases are not
        // checked.
        double value = -999;
        EXPECT_EQ(ParseDecimal(c.text, &value), c.number) << c.text;
        if (c.number) {
            EXPECT_DOUBLE_EQ(value, c.value) << c.text;
        }
    }
}

TEST(DecodeText, Utf8WhenValidElseOneCharacterPerByte)
{
    EXPECT_EQ(DecodeText("+1.0-2.0"), u"+1.0-2.0");
    EXPECT_EQ(DecodeText("12 \xC2\xB5g"), u"12 \u00B5g");
    EXPECT_EQ(DecodeText("\xE5\x85\x8B"), u"\u514B");
    EXPECT_EQ(DecodeText("\xF0\x9F\x98\x80"), u"\U0001F600");
    // Latin-1 bytes, a cut-off sequence and an overlong one are no UTF-8.
    EXPECT_EQ(DecodeText("12\xB5g"), u"12\u00B5g");
    // The fallback covers the whole text, not only the broken sequence: the valid "ab" is kept as
    // before and each of the two cut-off bytes becomes its own character.
    EXPECT_EQ(DecodeText("ab\xE5\x85"), u"ab\u00E5\u0085");
    EXPECT_EQ(DecodeText("\xC0\xAF"), u"\u00C0\u00AF");
}

TEST(ExcelLocalDateTime, CountsDaysFrom1899December30InLocalTime)
{
    // tzset makes the local-time conversion reread TZ. Without it, the earlier zone could still be
    // in use and the expected counts would not hold.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_DOUBLE_EQ(ExcelLocalDateTime(0), 25569.0);                  // 1970-01-01 00:00:00
    EXPECT_DOUBLE_EQ(ExcelLocalDateTime(951782400), 36585.0);          // 2000-02-29
    EXPECT_DOUBLE_EQ(ExcelLocalDateTime(1704067199), 45291.0 + 86399.0 / 86400); // 2023-12-31 23:59:59
    setenv("TZ", "UTC-2", 1); // two hours east of Greenwich
    tzset();
    EXPECT_DOUBLE_EQ(ExcelLocalDateTime(0), 25569.0 + 2.0 / 24);
    // Unsetting TZ and calling tzset again keeps the changed zone from leaking into later tests in
    // the same process.
    unsetenv("TZ");
    tzset();
}
