/*
 * Tests two receive-panel helpers against tables and random input. ReceivedPiece turns a chunk
 * into display text. In mode 0 it decodes the bytes before the first NUL as UTF-8, and in every
 * other mode it writes the prefix and then two lowercase hex digits per byte. ReceiveLineGuard
 * counts how long the current display line has grown and puts a line break before a piece once
 * that count has passed kMaxLine. Each guard result depends on the count left by earlier calls, so
 * pieces go in strictly in order.
 */
#include "panel/receive_piece.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

// Takes a vector so that table entries stay short; the default prefix matches the one the other
// tests pass directly.
wxString Piece(const std::vector<unsigned char>& bytes, int mode, const wxString& prefix = wxS(" 0x"))
{
    return ReceivedPiece(bytes.data(), static_cast<int>(bytes.size()), mode, prefix);
}

TEST(ReceivedPiece, Table)
{
    struct Case {
        const char* name;
        std::vector<unsigned char> chunk;
        int mode;
        const wchar_t* piece;
    } cases[] = {
        {"hex with line end", {0x41, 0x42, 0x0D, 0x0A}, 1, L" 0x41420d0a"},
        {"hex high bytes and NUL", {0x80, 0xFF, 0x00}, 1, L" 0x80ff00"},
        {"hex, any mode but 0", {0x0A}, 7, L" 0x0a"},
        {"text cut at NUL", {0x31, 0x00, 0x32}, 0, L"1"},
        {"text NUL first", {0x00, 0x32}, 0, L""},
        {"text two-byte character", {0xC3, 0xA9}, 0, L"\u00e9"},
        {"text cut-off character", {0xC3}, 0, L""},
        {"text lone continuation", {0xA9}, 0, L""},
        {"text invalid byte spoils all", {0x41, 0xFF}, 0, L""},
        {"text line end kept", {0x31, 0x32, 0x0D, 0x0A}, 0, L"12\r\n"},
        {"text three-byte character", {0xE7, 0xAE, 0x80}, 0, L"\u7b80"},
        {"text invalid after NUL ignored", {0x41, 0x00, 0xFF}, 0, L"A"},
        {"text four-byte character", {0xF0, 0x9F, 0x98, 0x80}, 0, L"\U0001F600"},
        {"text overlong form", {0xE0, 0x90, 0x87}, 0, L""},
        {"text overlong two-byte", {0xC0, 0x80}, 0, L""},
        {"text surrogate", {0xED, 0xA0, 0x80}, 0, L""},
        {"text above U+10FFFF", {0xF4, 0x90, 0x80, 0x80}, 0, L""},
    };
    // One bad sequence before the NUL empties the whole piece, so {0x41, 0xFF} gives "" and not
    // "A". Bytes after the NUL are not checked at all.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Piece(c.chunk, c.mode), wxString(c.piece));
    }
}

TEST(ReceivedPiece, HexPrefixIsTheGivenText)
{
    // The prefix is a multi-byte UTF-8 character and must come out unchanged in front of the
    // digits, so the prefix is not assumed to be ASCII.
    EXPECT_EQ(Piece({0x41, 0x42}, 1, wxString::FromUTF8("\xE5\x8D\x81")), wxString::FromUTF8("\xE5\x8D\x81" "4142"));
    // Two chunks: nothing between them but the second prefix.
    EXPECT_EQ(Piece({0x41, 0x42}, 1) + Piece({0x43}, 1), wxString(" 0x4142 0x43"));
}

TEST(ReceivedPiece, NullOrEmptyChunkGivesNothing)
{
    // A null pointer gives nothing in both modes even with a positive length, and a zero or
    // negative length also gives nothing.
    EXPECT_TRUE(ReceivedPiece(nullptr, 3, 0, " 0x").empty());
    EXPECT_TRUE(ReceivedPiece(nullptr, 3, 1, " 0x").empty());
    const unsigned char b = 'A';
    EXPECT_TRUE(ReceivedPiece(&b, 0, 1, " 0x").empty());
    EXPECT_TRUE(ReceivedPiece(&b, -4, 0, " 0x").empty());
}

// Random chunks, biased towards UTF-8 lead and continuation bytes: text mode
// shows the bytes before the first NUL unchanged or shows nothing, and shows
// nothing wherever the toolkit's own decoder refuses them; hex mode always
// shows every byte.
TEST(ReceivedPiece, RandomChunks)
{
    // The fixed seed makes a reported iteration number reproducible.
    std::mt19937 rng(12345);
    const unsigned char pool[] = {0x00, 0x0A, 0x0D, 0x41, 0x7F, 0x80, 0xA9, 0xBF, 0xC0, 0xC2,
                                  0xC3, 0xE0, 0xE7, 0xED, 0xA0, 0xF0, 0xF4, 0x90, 0xF5, 0xFF};
    for (int iter = 0; iter < 200000; ++iter) {
        // The length runs from 1 up to 1 + iter % 12, so it is at most 12; for example, iteration
        // 0 always gives one byte.
        const int n = 1 + static_cast<int>(rng() % 100 % (1 + iter % 12));
        std::vector<unsigned char> chunk(n);
        for (auto& b : chunk)
            b = (rng() % 3 == 0) ? static_cast<unsigned char>(rng()) : pool[rng() % sizeof pool];
        std::string prefix(chunk.begin(), chunk.end());
        // When there is no NUL, find gives npos and substr keeps every byte.
        prefix = prefix.substr(0, prefix.find('\0'));

        const wxString text = Piece(chunk, 0);
        if (!text.empty()) {
            ASSERT_EQ(std::string(text.utf8_str()), prefix) << "iteration " << iter;
        }
        // Wherever the toolkit's decoder rejects the prefix, the piece must be empty as well.
        if (wxString::FromUTF8(prefix.data(), prefix.size()).empty()) {
            ASSERT_TRUE(text.empty()) << "iteration " << iter;
        }
        if (std::all_of(prefix.begin(), prefix.end(), [](char ch) { return (ch & 0x80) == 0; })) {
            ASSERT_EQ(text.length(), prefix.size()) << "plain ASCII is shown whole";
        }
        const wxString hex = Piece(chunk, 1);
        // The length is three prefix characters plus two per byte, so five bytes give 13.
        ASSERT_EQ(hex.length(), 3u + 2u * chunk.size());
    }
}

TEST(ReceiveLineGuard, BreaksOnlyLongLines)
{
    ReceiveLineGuard guard;
    const std::size_t max = ReceiveLineGuard::kMaxLine;
    // Each piece is 203 characters long, the size of a 100-byte hex piece.
    const wxString hexChunk = wxS(" 0x") + wxString('a', 200);
    std::size_t line = 0;
    int breaks = 0;
    for (int i = 0; i < 100; ++i) {
        const wxString out = guard.Next(hexChunk);
        if (out.StartsWith(wxS("\n"))) {
            ++breaks;
            EXPECT_GT(line, max);
            // The break falls just before the chunk's " 0x".
            EXPECT_EQ(out.Mid(1), hexChunk);
            line = hexChunk.length();
        } else {
            EXPECT_EQ(out, hexChunk);
            EXPECT_LE(line, max);
            line += hexChunk.length();
        }
        EXPECT_EQ(guard.LineLength(), line);
        EXPECT_LE(line, max + hexChunk.length());
    }
    // Integer division gives the least number of breaks expected when each line can hold up to max
    // plus one 203-character piece.
    EXPECT_GE(breaks, 100 * 203 / static_cast<int>(max + 203));
}

TEST(ReceiveLineGuard, Table)
{
    const std::size_t max = ReceiveLineGuard::kMaxLine;
    struct Case {
        const char* name;
        std::size_t lineBefore;
        wxString piece;
        bool breaks;
        std::size_t lineAfter;
    } cases[] = {
        {"at the bound: no break yet", max, wxS("ab"), false, max + 2},
        {"past the bound", max + 1, wxS("ab"), true, 2},
        {"past the bound, LF inside", max + 1, wxS("ab\ncd"), true, 2},
        {"lone CR ends a line", 10, wxS("ab\rcd"), false, 2},
        {"CR LF at the end", 10, wxS("ab\r\n"), false, 0},
        {"empty piece", max + 1, wxString(), false, max + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReceiveLineGuard guard;
        // A fresh guard never breaks before its first piece, so even max + 1 x's simply set the
        // count.
        guard.Next(wxString('x', c.lineBefore));
        ASSERT_EQ(guard.LineLength(), c.lineBefore);
        // The count restarts after the last LF or CR in the piece; a CR LF at the end leaves 0. An
        // empty piece never gets a break.
        EXPECT_EQ(guard.Next(c.piece), c.breaks ? wxS("\n") + c.piece : c.piece);
        EXPECT_EQ(guard.LineLength(), c.lineAfter);
    }
}

TEST(ReceiveLineGuard, EmptyPieceAndReset)
{
    ReceiveLineGuard guard;
    guard.Next(wxString('x', ReceiveLineGuard::kMaxLine + 1));
    // An empty piece past the bound still comes back empty, so no lone break is shown.
    EXPECT_TRUE(guard.Next(wxString()).empty());
    guard.Reset();
    EXPECT_EQ(guard.LineLength(), 0u);
    EXPECT_EQ(guard.Next(wxS("y")), wxS("y"));
}

} // namespace
