#pragma once
// What one received chunk adds to the receive box, apart from the window.

#include <cstddef>
#include <wx/string.h>

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF);
// empty for anything else. The toolkit's own conversion lets some overlong
// forms through (E0 90 87 gives U+0407).
wxString DecodeUtf8Strict(const char* bytes, std::size_t len);

// Text mode (mode 0): the bytes up to the first NUL, decoded as UTF-8; empty
// when they are not valid UTF-8 (a character cut off at the end included).
// Any other mode: hexPrefix, then two lower-case hex digits per byte.
// A null chunk or n <= 0 gives an empty piece.
wxString ReceivedPiece(const unsigned char* chunk, int n, int mode, const wxString& hexPrefix);

// Keeps the receive box's line in progress bounded. A multi-line wxTextCtrl
// on GTK (a GtkTextView) takes time for each append that grows faster than
// the length of the line it lands on, since the whole wrapped line is laid
// out again: in the panel's box, 100 characters onto a line of 200 take
// 0.01 ms, of 1,000 1.8 ms, of 2,000 6.5 ms, of 10,000 140 ms
// (tests/bench/receive_box_bench). Hex display and devices that send no line ends
// never break a line, so once the line in progress has passed kMaxLine
// characters the next piece starts a new line. With 1,000 a shown chunk
// costs about 1 ms on average, also with 10 MB in the box.
class ReceiveLineGuard {
public:
    static const std::size_t kMaxLine;

    // The piece as it is to be appended: with a leading "\n" when the line in
    // progress is already past kMaxLine. An empty piece stays empty.
    wxString Next(const wxString& piece);
    // The box was emptied.
    void Reset() { m_lineLength = 0; }
    std::size_t LineLength() const { return m_lineLength; }

private:
    std::size_t m_lineLength = 0;
};
