// Send of the real panel: the bytes the far side of COM1 receives.

#include "loop_harness.h"

namespace {

using namespace std::chrono_literals;

// Owns a pseudo-terminal that the harness joins to COM1, so whatever the panel writes can be read
// back from m_pty.
class SendTest : public PanelTest {
protected:
    // Sends and gives what the far side got.
    Bytes SendNow(const wxString& text)
    {
        // ChangeValue sets the text without a text-changed event, so only the click acts on it.
        Panel()->m_sendText->ChangeValue(text);
        Click(Panel()->m_sendButton);
        // Collects whatever arrives within 150 ms; an empty result means nothing was written.
        return m_pty.ReceiveAll(150ms);
    }
    Pty m_pty;
};

TEST_F(SendTest, TextHexAndLineEnds)
{
    Connect(m_pty);
    ASSERT_EQ(Status(), "Connected!");
    // A marker status lets a send that leaves the status alone be told apart from one that writes
    // "send!" or "err!".
    Frame()->ShowStatus("before");
    // The first send after the panel is built: text, no ending.
    EXPECT_EQ(SendNow("abc"), (Bytes{0x61, 0x62, 0x63}));

    // sendMode 0 is text and 1 is hex; lineEnd 0 adds nothing, 1 adds CR LF, and 2 puts ESC before
    // the text and CR LF after it; status is the status line expected after the send.
    struct Case {
        const char* name;
        int sendMode, lineEnd;
        const wchar_t* text;
        Bytes sent;
        const char* status;
    } cases[] = {
        {"abc, CR LF", 0, 1, L"abc", {0x61, 0x62, 0x63, 0x0D, 0x0A}, "before"},
        {"abc, ESC..CR LF", 0, 2, L"abc", {0x1B, 0x61, 0x62, 0x63, 0x0D, 0x0A}, "before"},
        {"abc, none", 0, 0, L"abc", {0x61, 0x62, 0x63}, "before"},
        {"empty, none", 0, 0, L"", {}, "before"},
        {"empty, CR LF", 0, 1, L"", {0x0D, 0x0A}, "before"},
        {"empty, ESC..CR LF", 0, 2, L"", {0x1B, 0x0D, 0x0A}, "before"},
        {"U+00E9, CR LF", 0, 1, L"\u00e9", {0xC3, 0xA9, 0x0D, 0x0A}, "before"},
        {"U+7B80, none", 0, 0, L"\u7b80", {0xE7, 0xAE, 0x80}, "before"},
        {"hex, ending chosen before", 1, 2, L"0D0a", {0x0D, 0x0A}, "send!"},
        {"hex pairs with spaces", 1, 0, L"41 42 43", {}, "err!"},
        {"hex odd length", 1, 0, L"ABC", {}, "err!"},
        {"hex empty", 1, 0, L"", {}, "err!"},
        {"hex non-ASCII", 1, 0, L"\u00e9\u00e9", {}, "err!"},
        {"hex letters past F", 1, 0, L"1GZZ", {0x20, 0x53}, "send!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame()->ShowStatus("before");
        // The line ending is picked in text mode, as the user must.
        Select(Panel()->m_sendTypeRadio, 0);
        Select(Panel()->m_lineEndRadio, c.lineEnd);
        // Hex is selected only after the ending, so the "0D0a" case checks that hex mode sends its
        // two bytes and ignores ending 2.
        Select(Panel()->m_sendTypeRadio, c.sendMode);
        EXPECT_EQ(SendNow(c.text), c.sent);
        EXPECT_EQ(Status(), c.status);
        // Sending never clears or rewrites the send box, whether or not anything was sent.
        EXPECT_EQ(Panel()->m_sendText->GetValue(), wxString(c.text)) << "the send box keeps its text";
    }
}

TEST_F(SendTest, HexDisablesTheWholeAddBoxAndKeepsItsSelection)
{
    Connect(m_pty);
    Select(Panel()->m_lineEndRadio, 1);
    Select(Panel()->m_sendTypeRadio, 1);
    // Hex mode disables the line-end radio but keeps its selection, so going back to text restores
    // CR LF without picking it again.
    EXPECT_FALSE(Panel()->m_lineEndRadio->IsEnabled());
    EXPECT_EQ(Panel()->m_lineEndRadio->GetSelection(), 1);
    EXPECT_EQ(SendNow("4142"), (Bytes{0x41, 0x42}));
    Select(Panel()->m_sendTypeRadio, 0);
    EXPECT_TRUE(Panel()->m_lineEndRadio->IsEnabled());
    EXPECT_EQ(Panel()->m_lineEnd, 1);
    EXPECT_EQ(SendNow("hi"), (Bytes{'h', 'i', 0x0D, 0x0A}));
}

// Two clicks with unchanged text give the text and ending twice, back to back, within one 150 ms
// read.
TEST_F(SendTest, SendTwiceSendsTwice)
{
    Connect(m_pty);
    Select(Panel()->m_lineEndRadio, 1);
    Panel()->m_sendText->ChangeValue("x");
    Click(Panel()->m_sendButton);
    Click(Panel()->m_sendButton);
    EXPECT_EQ(m_pty.ReceiveAll(150ms), (Bytes{'x', 0x0D, 0x0A, 'x', 0x0D, 0x0A}));
}

TEST_F(SendTest, NotConnected)
{
    // COM1 is joined to the pty but not connected, so no send reaches the far side.
    LinkCom1(m_pty);
    Frame()->ShowStatus("before");
    EXPECT_TRUE(SendNow("abc").empty());
    EXPECT_EQ(Status(), "before");
    Select(Panel()->m_sendTypeRadio, 1);
    // The status depends on the decoded count alone, not on the port.
    EXPECT_TRUE(SendNow("0D0A").empty());
    // Four hex digits give "send!" even with no port open, while the odd-length "0D0" gives
    // "err!".
    EXPECT_EQ(Status(), "send!");
    EXPECT_TRUE(SendNow("0D0").empty());
    EXPECT_EQ(Status(), "err!");
}

} // namespace
