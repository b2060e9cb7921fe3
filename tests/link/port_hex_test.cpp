/*
 * Checks HexTextToBytes, which turns pairs of digits into bytes: each digit from 0-9, A-Z or a-z
 * counts 0 to 35, and a pair gives 16 x high + low modulo 256. An odd length or any other
 * character gives a null pointer and a count of 0, and the caller owns any returned array.
 */
#include "link/port.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// One text, whether it decodes, and its expected bytes; refused texts expect none.
struct HexCase {
    const char* text;
    bool ok;
    Bytes bytes;
};

TEST(HexTextToBytes, WorkedValues)
{
    // ZZ is 35 x 16 + 35 = 595, and 595 mod 256 = 83 = 0x53; 1G is 16 + 16 = 32 = 0x20.
    const std::vector<HexCase> cases = {
        {"0A", true, {0x0A}},
        {"a5", true, {0xA5}},
        {"FF", true, {0xFF}},
        {"ff", true, {0xFF}},
        {"Ff", true, {0xFF}},
        {"0A0D", true, {0x0A, 0x0D}},
        {"1G", true, {0x20}},
        {"G0", true, {0x00}},
        {"Hi", true, {0x22}},
        {"ZZ", true, {0x53}},
        {"zz", true, {0x53}},
        {"0x1F", true, {0x21, 0x1F}},
        {"09AZaz", true, {0x09, 0xC3, 0xC3}},  // 10 x 16 + 35
        {"", true, {}},
        {"0A 0B", false, {}},
        {"ABC", false, {}},
        {"A", false, {}},
        {" 0", false, {}},
        {"0,", false, {}},
        {"@0", false, {}},  // just below A
        {"[0", false, {}},  // just above Z
        {"`0", false, {}},  // just below a
        {"{0", false, {}},  // just above z
        {"/0", false, {}},  // just below 0
        {":0", false, {}},  // just above 9
        {"\xC3\xA9", false, {}},  // e acute in UTF-8: an even length of bytes >= 128
        {"0\xFF", false, {}},
    };
    for (const HexCase& c : cases) {
        SCOPED_TRACE(std::string("text \"") + c.text + "\"");
        // Starting at -1 shows that a refused text sets the count to 0 rather than leaving it
        // untouched.
        int count = -1;
        std::unique_ptr<unsigned char[]> buffer(HexTextToBytes(c.text, &count));
        if (!c.ok) {
            EXPECT_EQ(buffer, nullptr);
            EXPECT_EQ(count, 0);
            continue;
        }
        // An empty text still gives a buffer of its own.
        ASSERT_NE(buffer, nullptr);
        ASSERT_EQ(count, static_cast<int>(c.bytes.size()));
        EXPECT_EQ(Bytes(buffer.get(), buffer.get() + count), c.bytes);
    }
}

TEST(HexTextToBytes, EveryPairDecodesAsDigitValues)
{
    // Maps a digit to 0 to 35 by its range in ASCII; it holds only for the characters in digits.
    auto value = [](char c) {
        return c <= '9' ? c - '0' : c <= 'Z' ? c - 'A' + 10 : c - 'a' + 10;
    };
    const std::string digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    for (char hi : digits)
        for (char lo : digits) {
            const char text[] = {hi, lo, 0};
            int count = 0;
            std::unique_ptr<unsigned char[]> buffer(HexTextToBytes(text, &count));
            ASSERT_EQ(count, 1) << text;
            // Modulo 256 because a pair can reach 595.
            EXPECT_EQ(buffer[0], (16 * value(hi) + value(lo)) % 256) << text;
        }
}

TEST(HexTextToBytes, NullTextGivesNone)
{
    int count = -1;
    EXPECT_EQ(HexTextToBytes(nullptr, &count), nullptr);
    EXPECT_EQ(count, 0);
}

} // namespace
