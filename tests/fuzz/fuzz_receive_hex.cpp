#include "panel/receive_piece.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/line_chunks.h"

#include <algorithm>
#include <cstdint>

// Bytes off the line in hex mode, cut into chunks as the receive loop reads
// them: each piece is the prefix once, then two lower-case hex digits per
// byte that give the byte back; the line guard breaks the endless line.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const wxString prefix = wxS(" 0x");
    ReceiveLineGuard guard;
    std::size_t longest = 0;
    ForEachLineChunk(data, size, [&](const unsigned char* chunk, size_t n) {
        const wxString piece = ReceivedPiece(chunk, static_cast<int>(n), 1, prefix);
        FUZZ_CHECK(piece.length() == prefix.length() + 2 * n && piece.StartsWith(prefix),
                   "a hex piece is not the prefix and two digits per byte");
        for (size_t i = 0; i < n; ++i) {
            unsigned value = 0;
            for (size_t k = 0; k < 2; ++k) {
                const wxUniChar c = piece[prefix.length() + 2 * i + k];
                if (c >= '0' && c <= '9')
                    value = value * 16 + (c - '0');
                else if (c >= 'a' && c <= 'f')
                    value = value * 16 + (c - 'a' + 10);
                else
                    FuzzCheckFailed("a hex piece holds something but lower-case hex digits");
            }
            FUZZ_CHECK(value == chunk[i], "a hex piece does not give the byte back");
        }
        const std::size_t before = guard.LineLength();
        const wxString out = guard.Next(piece);
        FUZZ_CHECK((before > ReceiveLineGuard::kMaxLine) == out.StartsWith(wxS("\n")),
                   "the line was broken where it should not be, or not where it should");
        // The line is broken before the piece after the one that passed the
        // bound, so it never outgrows the bound by more than one piece.
        longest = std::max(longest, piece.length());
        FUZZ_CHECK(guard.LineLength() <= ReceiveLineGuard::kMaxLine + longest, "the line outgrew its bound");
    });
    return 0;
}
