#include "panel/receive_piece.h"
#include "tests/fuzz/fuzz_check.h"
#include "tests/fuzz/line_chunks.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <string>

namespace {

// A second opinion on strict UTF-8: glibc's converter refuses overlong
// forms, surrogates and code points above U+10FFFF.
bool IconvAccepts(const std::string& bytes)
{
    static iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::string in = bytes;
    std::string out(4 * in.size() + 4, '\0');
    char* inp = &in[0];
    size_t inLeft = in.size();
    char* outp = &out[0];
    size_t outLeft = out.size();
    return iconv(cd, &inp, &inLeft, &outp, &outLeft) != static_cast<size_t>(-1) && inLeft == 0;
}

} // namespace

// Bytes off the line in text mode, cut into chunks as the receive loop reads
// them (at most 100 bytes): each piece is exactly the chunk up to its first
// NUL when that is strict UTF-8, else nothing; the line guard keeps the
// line in progress bounded whatever arrives.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ReceiveLineGuard guard;
    std::size_t longest = 0;
    ForEachLineChunk(data, size, [&](const unsigned char* chunk, size_t n) {
        const wxString piece = ReceivedPiece(chunk, static_cast<int>(n), 0, wxS(" 0x"));
        const void* nul = std::memchr(chunk, 0, n);
        const std::string shown(reinterpret_cast<const char*>(chunk),
                                nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - chunk) : n);
        if (piece.empty()) {
            FUZZ_CHECK(shown.empty() || !IconvAccepts(shown), "valid text dropped");
        } else {
            const wxScopedCharBuffer back = piece.utf8_str();
            FUZZ_CHECK(std::string(back.data(), back.length()) == shown && IconvAccepts(shown),
                       "something shown that did not arrive");
        }
        const std::size_t before = guard.LineLength();
        const wxString out = guard.Next(piece);
        FUZZ_CHECK(before <= ReceiveLineGuard::kMaxLine || piece.empty() || out[0] == '\n',
                   "a line past its bound was not broken");
        // The line is broken before the piece after the one that passed the
        // bound, so it never outgrows the bound by more than one piece.
        longest = std::max(longest, piece.length());
        FUZZ_CHECK(guard.LineLength() <= ReceiveLineGuard::kMaxLine + longest, "the line outgrew its bound");
    });
    return 0;
}
