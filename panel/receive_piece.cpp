/*
 * Turns received bytes into receive-box text. Text mode checks the bytes as strict UTF-8 by hand
 * and only then lets the toolkit decode them unchecked. Hex mode spells each byte as two digits.
 * ReceiveLineGuard counts the characters since the last line break and starts a new line once that
 * count passes kMaxLine.
 */
#include "panel/receive_piece.h"

#include <cstring>

const std::size_t ReceiveLineGuard::kMaxLine = 1000;

namespace {
bool ValidUtf8(const unsigned char* s, std::size_t len)
{
    std::size_t i = 0;
    while (i < len) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t need;
        unsigned cp;
        if (c >= 0xC2 && c <= 0xDF) {
            // Lead bytes C0 and C1 are left out because they could only start overlong two-byte
            // forms.
            need = 1, cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2, cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3, cp = c & 0x07u;
        } else {
            return false;
        }
        // Bytes left after the lead byte; i < len keeps this from wrapping.
        if (len - i - 1 < need)
            return false;
        for (std::size_t k = 1; k <= need; ++k) {
            const unsigned char cc = s[i + k];
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3Fu);
        }
        // E0 90 87 builds cp = 0x407, which is below 0x800, so it is rejected as an overlong form.
        if ((need == 2 && cp < 0x800) || (need == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += need + 1;
    }
    return true;
}
} // namespace

wxString DecodeUtf8Strict(const char* bytes, std::size_t len)
{
    if (bytes == nullptr || !ValidUtf8(reinterpret_cast<const unsigned char*>(bytes), len))
        return wxString();
    return wxString::FromUTF8Unchecked(bytes, len);
}

wxString ReceivedPiece(const unsigned char* chunk, int n, int mode, const wxString& hexPrefix)
{
    if (chunk == nullptr || n <= 0)
        return wxString();
    if (mode == 0) {
        const void* nul = std::memchr(chunk, 0, static_cast<std::size_t>(n));
        const std::size_t len =
            nul ? static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - chunk) : n;
        return DecodeUtf8Strict(reinterpret_cast<const char*>(chunk), len);
    }
    static const char kDigits[] = "0123456789abcdef";
    wxString piece = hexPrefix;
    piece.reserve(piece.length() + 2 * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        piece += wxUniChar(kDigits[chunk[i] >> 4]);
        piece += wxUniChar(kDigits[chunk[i] & 0x0F]);
    }
    return piece;
}

wxString ReceiveLineGuard::Next(const wxString& piece)
{
    if (piece.empty())
        return piece;
    wxString out;
    // Tested before this piece is counted, so the piece that first passes kMaxLine still lands on
    // the long line and the next piece starts a new one.
    if (m_lineLength > kMaxLine) {
        out = wxS("\n");
        m_lineLength = 0;
    }
    out += piece;
    // A lone CR, a lone LF and CR LF each end a line in the box.
    const std::size_t lastBreak = piece.find_last_of(wxS("\r\n"));
    if (lastBreak == wxString::npos)
        m_lineLength += piece.length();
    else
        m_lineLength = piece.length() - lastBreak - 1;
    return out;
}
