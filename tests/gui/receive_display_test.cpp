// The receive display of the real panel: what each chunk adds to the box,
// "Auto Receive", the mode switch, "Clear", the reading label, a catalog
// that translates " 0x", and the long-line bound.

#include "loop_harness.h"

#include <wx/translation.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using ReceiveDisplay = PanelTest;

TEST_F(ReceiveDisplay, ChunksAsTextOrHex)
{
    struct Case {
        const char* name;
        int mode;
        std::vector<Bytes> chunks;
        const wchar_t* box;
    } cases[] = {
        {"hex line", 1, {{0x41, 0x42, 0x0D, 0x0A}}, L" 0x41420d0a"},
        {"hex high bytes and NUL", 1, {{0x80, 0xFF, 0x00}}, L" 0x80ff00"},
        {"hex two chunks", 1, {{0x41, 0x42}, {0x43}}, L" 0x4142 0x43"},
        {"text cut at NUL", 0, {{0x31, 0x00, 0x32}}, L"1"},
        {"text two-byte character", 0, {{0xC3, 0xA9}}, L"\u00e9"},
        {"text character split over chunks", 0, {{0xC3}, {0xA9}}, L""},
        {"text invalid byte", 0, {{0x41, 0xFF}}, L""},
        {"text line", 0, {{0x31, 0x32, 0x0D, 0x0A}}, L"12\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Click(Panel()->m_clearButton);
        Select(Panel()->m_receiveTypeRadio, c.mode);
        ASSERT_EQ(Panel()->m_receiveMode, c.mode);
        for (const Bytes& chunk : c.chunks)
            Receive(chunk);
        Drain();
        EXPECT_EQ(Box(), wxString(c.box));
    }
}

TEST_F(ReceiveDisplay, ModeSwitchAppliesFromTheNextChunk)
{
    Receive({'a', 'b'});
    Drain();
    Select(Panel()->m_receiveTypeRadio, 1);
    Receive({'a', 'b'});
    Select(Panel()->m_receiveTypeRadio, 0);
    // The mode is read when the chunk is shown, on the GUI thread.
    Drain();
    EXPECT_EQ(Box(), "abab");
    Select(Panel()->m_receiveTypeRadio, 1);
    Receive({'a', 'b'});
    Drain();
    EXPECT_EQ(Box(), "abab 0x6162");
}

TEST_F(ReceiveDisplay, AutoReceiveOffStillShowsReadings)
{
    Receive({'x'});
    Drain();
    Panel()->m_autoReceiveCheck->SetValue(false);
    Receive({'+', '1', '2', '\r', '\n'});
    Panel()->ShowReading("+12");
    Drain();
    EXPECT_EQ(Box(), "x");
    EXPECT_EQ(Panel()->m_readingLabel->GetLabel(), "+12");
    Panel()->m_autoReceiveCheck->SetValue(true);
    Receive({'y'});
    Drain();
    EXPECT_EQ(Box(), "xy");
}

TEST_F(ReceiveDisplay, ClearEmptiesTheBoxAndKeepsTheReading)
{
    Select(Panel()->m_receiveTypeRadio, 1);
    Receive({'+', '1', '\n'});
    Panel()->ShowReading("+1");
    Drain();
    Click(Panel()->m_clearButton);
    EXPECT_EQ(Box(), "");
    EXPECT_EQ(Panel()->m_readingLabel->GetLabel(), "+1");
    EXPECT_EQ(Panel()->m_receiveMode, 1);
    EXPECT_TRUE(Panel()->m_autoReceiveCheck->IsChecked());
}

TEST_F(ReceiveDisplay, TextFullEventEmptiesTheBox)
{
    Receive({'a', 'b', 'c'});
    Drain();
    wxCommandEvent ev(wxEVT_COMMAND_TEXT_MAXLEN, Panel()->m_receiveText->GetId());
    ev.SetEventObject(Panel()->m_receiveText);
    Panel()->m_receiveText->GetEventHandler()->ProcessEvent(ev);
    EXPECT_EQ(Box(), "");
}

// The bytes are copied at the call: the caller reuses its buffer at once,
// as the receive loop does with the port's read buffer and the reading buffer.
TEST_F(ReceiveDisplay, HandOverCopiesAndKeepsOrder)
{
    unsigned char buf[101];
    char reading[20];
    std::thread loop([&] {
        for (int i = 0; i < 50; ++i) {
            const int n = std::snprintf(reinterpret_cast<char*>(buf), sizeof buf, "<%d>", i);
            Panel()->ShowReceived(buf, n);
            std::snprintf(reading, sizeof reading, "%d", i);
            Panel()->ShowReading(reading);
            std::memset(buf, 'X', sizeof buf);
            std::memset(reading, 0, sizeof reading);
        }
    });
    loop.join();
    wxString expected;
    for (int i = 0; i < 50; ++i)
        expected << "<" << i << ">";
    EXPECT_TRUE(PumpUntil([&] { return Box() == expected; })) << Box();
    EXPECT_EQ(Panel()->m_readingLabel->GetLabel(), "49");
}

// A catalog that translates " 0x": hex chunks start with the translation,
// looked up when the chunk is shown.
class HexPrefixLoader : public wxTranslationsLoader {
public:
    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString&) override
    {
        return wxMsgCatalog::CreateFromFile(KESTRUNE_TEST_MO, domain);
    }
    wxArrayString GetAvailableTranslations(const wxString&) const override
    {
        wxArrayString langs;
        langs.Add("zh_CN");
        return langs;
    }
};

TEST_F(ReceiveDisplay, TranslatedHexPrefix)
{
    auto* translations = new wxTranslations;
    translations->SetLoader(new HexPrefixLoader);
    translations->SetLanguage("zh_CN");
    ASSERT_TRUE(translations->AddCatalog("cn"));
    wxTranslations::Set(translations);
    Select(Panel()->m_receiveTypeRadio, 1);
    Receive({0x41});
    Drain();
    wxTranslations::Set(nullptr);
    Receive({0x42});
    Drain();
    EXPECT_EQ(Box(), wxString::FromUTF8(" \xE5\x8D\x81:41 0x42"));
}

// A device that never ends a line, or hex display, must not grow one line
// without bound: the box's appends get slower with the line's length.
TEST_F(ReceiveDisplay, LongLinesAreBroken)
{
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        Click(Panel()->m_clearButton);
        Select(Panel()->m_receiveTypeRadio, mode);
        wxString unbroken;
        for (int i = 0; i < 200; ++i) {
            Bytes chunk(100, static_cast<unsigned char>('a' + i % 26));
            Receive(chunk);
            unbroken += ReceivedPiece(chunk.data(), 100, mode, " 0x");
        }
        Drain();
        const wxString box = Box();
        wxString joined = box;
        joined.Replace("\n", "");
        EXPECT_EQ(joined, unbroken) << "only line breaks were added";
        const wxArrayString lines = wxSplit(box, '\n', 0);
        EXPECT_GT(lines.size(), 5u);
        for (const wxString& line : lines) {
            EXPECT_LE(line.length(), ReceiveLineGuard::kMaxLine + 203);
            if (mode == 1) {
                EXPECT_TRUE(line.StartsWith(" 0x")) << "a break falls just before a chunk's \" 0x\"";
            }
        }
    }
}

} // namespace
