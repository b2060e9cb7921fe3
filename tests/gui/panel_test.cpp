// The test panel: controls and their initial state, saved selections in
// and out, layout when the window grows, the receive box's virtual binding.
#include <gtest/gtest.h>

#include "app/lang_dialog.h"
#include "link/settings.h"
#include "panel/vorntal_panel.h"
#include "tests/gui/gui_support.h"

using namespace guitest;

namespace
{

// Item strings in index order, so a choice, list or radio box can be compared with an expected
// list.
std::vector<wxString> Items(const wxItemContainerImmutable* control)
{
    std::vector<wxString> items;
    for (unsigned i = 0; i < control->GetCount(); ++i)
        items.push_back(control->GetString(i));
    return items;
}

// Converts UTF-8 literals, so non-ASCII items such as the Chinese language name compare correctly
// whatever the locale.
std::vector<wxString> U(std::initializer_list<const char*> texts)
{
    std::vector<wxString> out;
    for (const char* t : texts)
        out.push_back(wxString::FromUTF8(t));
    return out;
}

// Selection indexes of the five line choices, port first; wxNOT_FOUND (-1) means nothing is
// selected.
std::vector<int> Selections(VorntalPanel* p)
{
    return {p->m_portChoice->GetSelection(), p->m_baudChoice->GetSelection(),
            p->m_byteSizeChoice->GetSelection(), p->m_parityChoice->GetSelection(),
            p->m_stopBitsChoice->GetSelection()};
}

using PanelTest = MainWindowTest;

} // namespace

TEST_F(PanelTest, NewWindowWithoutSettingsFileShowsTheInitialState)
{
    myDocFrame* frame = OpenFrame();
    VorntalPanel* p = frame->m_panel;

    struct Label {
        wxWindow* window;
        const char* text;
    };
    // Expected text for each control; the reading label starts empty and the auto print text ends
    // with a space.
    const Label labels[] = {
        {p->m_portLabel, "Port:"},
        {p->m_baudLabel, "BaudRate:"},
        {p->m_byteSizeLabel, "ByteSize:"},
        {p->m_parityLabel, "Parity:"},
        {p->m_stopBitsLabel, "StopBits:"},
        {p->m_connectButton, "connect"},
        {p->m_disconnectButton, "disconnect"},
        {p->m_sendButton, "Send"},
        {p->m_autoReceiveCheck, "Auto Receive"},
        {p->m_clearButton, "Clear"},
        {p->m_readingLabel, ""},
        {p->m_autoPrintCheck, "Auto print "},
        {p->m_secondsLabel, "S"},
        {p->m_autoSaveCheck, "Auto save"},
        {p->m_sendTypeRadio, "Type"},
        {p->m_lineEndRadio, "Add"},
        {p->m_receiveTypeRadio, "Type"},
    };
    for (const Label& label : labels)
        EXPECT_EQ(label.window->GetLabel(), label.text) << label.window->GetName();

    EXPECT_EQ(Items(p->m_portChoice),
              U({"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "COM10"}));
    EXPECT_EQ(Items(p->m_baudChoice), U({"150", "300", "600", "1200", "2400", "4800", "9600", "19200"}));
    EXPECT_EQ(Items(p->m_byteSizeChoice), U({"7", "8"}));
    EXPECT_EQ(Items(p->m_parityChoice), U({"No", "Odd", "Even", "Mark", "Space"}));
    EXPECT_EQ(Items(p->m_stopBitsChoice), U({"1", "1.5", "2"}));
    EXPECT_EQ(Items(p->m_sendTypeRadio), U({"Text", "Hex"}));
    EXPECT_EQ(Items(p->m_lineEndRadio), U({"none", "\\r\\n", "Esc**CRLF"}));
    EXPECT_EQ(Items(p->m_receiveTypeRadio), U({"Text", "Hex"}));

    // Defaults with no settings file: COM1, baud index 3 (1200), 7 data bits, parity index 1
    // (Odd), 1 stop bit.
    EXPECT_EQ(Selections(p), (std::vector<int>{0, 3, 0, 1, 0}));
    EXPECT_EQ(p->m_sendTypeRadio->GetSelection(), 0);
    EXPECT_EQ(p->m_lineEndRadio->GetSelection(), 0);
    EXPECT_EQ(p->m_receiveTypeRadio->GetSelection(), 0);
    EXPECT_TRUE(p->m_autoReceiveCheck->GetValue());
    EXPECT_FALSE(p->m_autoPrintCheck->GetValue());
    EXPECT_FALSE(p->m_autoSaveCheck->GetValue());
    EXPECT_EQ(p->m_sendText->GetValue(), "");
    EXPECT_EQ(p->m_receiveText->GetValue(), "");
    EXPECT_EQ(p->m_intervalText->GetValue(), "1");
    EXPECT_TRUE(p->m_receiveText->IsMultiLine());
    EXPECT_FALSE(p->m_receiveText->IsEditable());
    EXPECT_EQ(p->m_sendMode, 0);
    EXPECT_EQ(p->m_lineEnd, 0);
    EXPECT_EQ(p->m_receiveMode, 0);
    EXPECT_EQ(p->m_frame, frame);

    // Every direct child except the disconnect button must be enabled, since nothing is connected
    // yet.
    wxWindowList children = p->GetChildren();
    for (wxWindow* child : children) {
        if (child != p->m_disconnectButton) {
            EXPECT_TRUE(child->IsEnabled()) << child->GetName() << " " << child->GetLabel();
        }
    }
    EXPECT_FALSE(p->m_disconnectButton->IsEnabled());

    EXPECT_EQ(frame->GetTitle(), "Kestrune V1.01");
    EXPECT_EQ(frame->m_statusBar->GetFieldsCount(), 1);
    EXPECT_EQ(frame->m_statusBar->GetStatusText(0), "");
    EXPECT_FALSE(frame->m_langDialog->IsShown());
    // The language dialog exists but has no entry chosen.
    EXPECT_EQ(frame->m_langDialog->m_langList->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(Items(frame->m_langDialog->m_langList), U({"English", "简体中文"}));
    // A missing settings file must not be logged as a warning or error.
    EXPECT_TRUE(LoggedMessages().empty());
}

TEST_F(PanelTest, SavedSelectionsAreAppliedAndStoredBack)
{
    struct Case {
        const char* what;
        Bytes file;
        std::vector<wxString> shown; // baud, data bits, parity, stop bits; "" = no selection
        Bytes storedAtClose;
    };
    // Byte 1 is baud, byte 2 data bits, byte 3 parity and byte 4 stop bits. An index outside a
    // choice's range shows no selection and is stored back as 0xFF. For example, baud 8 is one
    // past the eight items, so it shows "" and is stored as 0xFF; 0x80 reads as -128 and is also
    // stored as 0xFF.
    const Case cases[] = {
        {"all in range", {0, 6, 1, 0, 2}, U({"9600", "8", "No", "2"}), {0, 6, 1, 0, 2}},
        {"last items", {0, 7, 1, 4, 2}, U({"19200", "8", "Space", "2"}), {0, 7, 1, 4, 2}},
        {"baud one past the end", {0, 8, 1, 0, 2}, U({"", "8", "No", "2"}), {0, 0xFF, 1, 0, 2}},
        {"baud -1", {0, 0xFF, 0, 1, 0}, U({"", "7", "Odd", "1"}), {0, 0xFF, 0, 1, 0}},
        {"baud -128", {0, 0x80, 0, 1, 0}, U({"", "7", "Odd", "1"}), {0, 0xFF, 0, 1, 0}},
        {"parity 5, stop bits 3", {0, 3, 0, 5, 3}, U({"1200", "7", "", ""}), {0, 3, 0, 0xFF, 0xFF}},
        {"data bits 2", {0, 3, 2, 1, 0}, U({"1200", "", "Odd", "1"}), {0, 3, 0xFF, 1, 0}},
    };
    // The same folder serves every case, and each case overwrites the previous one's
    // config/config.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteSettings(c.file);
        myDocFrame* frame = OpenFrame();
        VorntalPanel* p = frame->m_panel;
        // Byte 0 is 0 in every case, and the port shows COM1.
        EXPECT_EQ(p->m_portChoice->GetStringSelection(), "COM1");
        const std::vector<wxString> shown = {
            p->m_baudChoice->GetStringSelection(), p->m_byteSizeChoice->GetStringSelection(),
            p->m_parityChoice->GetStringSelection(), p->m_stopBitsChoice->GetStringSelection()};
        EXPECT_EQ(shown, c.shown);
        CloseMainFrame(frame);
        EXPECT_EQ(ReadSettings(), c.storedAtClose);
    }
    // Out-of-range bytes are handled without logging anything.
    EXPECT_TRUE(LoggedMessages().empty());
}

TEST_F(PanelTest, StoringTakesTheUsersPicksButNotThePort)
{
    // config/ has to exist for the close to write config/config; the other tests get it from
    // WriteSettings.
    m_folder.makeDir("config");
    myDocFrame* frame = OpenFrame();
    VorntalPanel* p = frame->m_panel;
    // StoreSelections copies the current picks into the in-memory record that GetLineSelections
    // reads; fresh defaults give 3, 0, 1, 0.
    p->StoreSelections();
    int b, d, par, s;
    GetLineSelections(&b, &d, &par, &s);
    EXPECT_EQ((std::vector<int>{b, d, par, s}), (std::vector<int>{3, 0, 1, 0}));

    p->m_portChoice->SetSelection(4);
    p->m_baudChoice->SetStringSelection("19200");
    p->m_byteSizeChoice->SetStringSelection("8");
    p->m_parityChoice->SetStringSelection("Space");
    p->m_stopBitsChoice->SetStringSelection("1.5");
    CloseMainFrame(frame);
    // Port index 4 is not stored, so byte 0 stays 0; 19200 is baud index 7, 8 bits is index 1,
    // Space is index 4 and 1.5 is index 1.
    EXPECT_EQ(ReadSettings(), (Bytes{0, 7, 1, 4, 1}));
}

TEST_F(PanelTest, ALargerWindowGivesAllExtraRoomToTheReceiveBox)
{
    myDocFrame* frame = OpenFrame();
    VorntalPanel* p = frame->m_panel;
    // Depends on the four static boxes being children in creation order.
    std::vector<wxStaticBox*> groups; // Set, Send, Receive, balance, in creation order
    for (wxWindow* child : p->GetChildren()) {
        if (auto* box = dynamic_cast<wxStaticBox*>(child))
            groups.push_back(box);
    }
    ASSERT_EQ(groups.size(), 4u);
    wxStaticBox* setGroup = groups[0];
    wxStaticBox* sendGroup = groups[1];
    wxStaticBox* balanceGroup = groups[3];

    const wxSize panelBefore = p->GetSize();
    const wxSize receiveBefore = p->m_receiveText->GetSize();
    const wxRect setBefore = setGroup->GetRect();
    const wxSize sendBefore = sendGroup->GetSize();
    const wxSize balanceBefore = balanceGroup->GetSize();
    const wxRect clearBefore = p->m_clearButton->GetRect();

    frame->SetSize(frame->GetSize() + wxSize(218, 150));
    // Waits until the resize reaches both the panel and the receive box, because sizer layout runs
    // after the toolkit's size event.
    ASSERT_TRUE(PumpUntil(
        [&] { return p->GetSize() != panelBefore && p->m_receiveText->GetSize() != receiveBefore; }));
    // The window manager may not grant the full size, so this wait is not asserted and the growth
    // actually granted is used below.
    PumpUntil([&] { return p->GetSize() == panelBefore + wxSize(218, 150); }, 5000);
    const wxSize grown = p->GetSize() - panelBefore;
    ASSERT_GT(grown.x, 0);
    ASSERT_GT(grown.y, 0);

    // The receive box takes all the extra width and height; the other groups stretch in one
    // direction only, and the clear button only moves right.
    EXPECT_EQ(p->m_receiveText->GetSize(), receiveBefore + grown);
    EXPECT_EQ(setGroup->GetRect().GetWidth(), setBefore.GetWidth());
    EXPECT_EQ(setGroup->GetRect().GetHeight(), setBefore.GetHeight() + grown.y);
    EXPECT_EQ(sendGroup->GetSize(), sendBefore + wxSize(grown.x, 0));
    EXPECT_EQ(balanceGroup->GetSize(), balanceBefore + wxSize(grown.x, 0));
    EXPECT_EQ(p->m_clearButton->GetSize(), clearBefore.GetSize());
    EXPECT_EQ(p->m_clearButton->GetPosition().x, clearBefore.x + grown.x);
}

TEST_F(PanelTest, SizerFlagsAndWidthsOfTheTable)
{
    myDocFrame* frame = OpenFrame();
    VorntalPanel* p = frame->m_panel;
    // The interval box has no border: it stands 5 pixels above its
    // neighbours, which have a border of 5 on every side.
    EXPECT_EQ(p->m_intervalText->GetPosition().y + 5, p->m_autoPrintCheck->GetPosition().y);
    // The same 5-pixel offset holds against the seconds label on that row.
    EXPECT_EQ(p->m_intervalText->GetPosition().y + 5, p->m_secondsLabel->GetPosition().y);
    // The receive box has no border: it touches the options column's border.
    EXPECT_EQ(p->m_receiveText->GetRect().GetRight() + 1 + 5, p->m_autoReceiveCheck->GetPosition().x);
    // Fixed widths are minimums; every label and choice is wide enough to
    // show its whole text (on GTK several need more than their width).
    for (wxWindow* label :
         {p->m_portLabel, p->m_baudLabel, p->m_byteSizeLabel, p->m_parityLabel, p->m_stopBitsLabel}) {
        // 55 here and 60 below are the fixed minimum widths.
        EXPECT_GE(label->GetSize().x, 55) << label->GetName();
        // GetBestSize is the width needed to show the whole text.
        EXPECT_GE(label->GetSize().x, label->GetBestSize().x) << static_cast<wxStaticText*>(label)->GetLabel();
    }
    for (wxChoice* choice : {p->m_portChoice, p->m_baudChoice, p->m_parityChoice}) {
        EXPECT_GE(choice->GetSize().x, 60);
        EXPECT_GE(choice->GetSize().x, choice->GetBestSize().x) << choice->GetStringSelection();
    }
    // The interval box shows at least three digits.
    EXPECT_GE(p->m_intervalText->GetSize().x, p->m_intervalText->GetTextExtent("000").x + 10);
    // The send box keeps exactly 200 and the reading label exactly 100, while the line-end radio
    // box may be wider than 260.
    EXPECT_EQ(p->m_sendText->GetSize().x, 200);
    EXPECT_GE(p->m_lineEndRadio->GetSize().x, 260);
    EXPECT_EQ(p->m_readingLabel->GetSize().x, 100);
    // Each label sits centred on its choice's row.
    const wxRect label = p->m_baudLabel->GetRect();
    const wxRect choice = p->m_baudChoice->GetRect();
    // Odd heights make the centres differ by rounding, hence the 1-pixel tolerance.
    EXPECT_NEAR(label.y + label.height / 2.0, choice.y + choice.height / 2.0, 1.0);
}

namespace
{

// Overrides the receive box's full handler only to count calls, which shows that the event reaches
// a virtual override.
class FullCountingPanel : public VorntalPanel
{
  public:
    using VorntalPanel::VorntalPanel;
    void OnReceiveFull(wxCommandEvent&) override { ++m_fullEvents; }
    int m_fullEvents = 0;
};

} // namespace

TEST_F(PanelTest, TextFullEventReachesADerivedPanelsOverride)
{
    myDocFrame* frame = OpenFrame();
    // Built with the inherited constructor, so any event binding comes from the base class itself.
    FullCountingPanel* panel = new FullCountingPanel(frame);
    // wxEVT_COMMAND_TEXT_MAXLEN is what a text control sends when it hits its length limit;
    // sending it directly means no text has to be filled in.
    wxCommandEvent full(wxEVT_COMMAND_TEXT_MAXLEN, panel->m_receiveText->GetId());
    full.SetEventObject(panel->m_receiveText);
    panel->m_receiveText->HandleWindowEvent(full);
    EXPECT_EQ(panel->m_fullEvents, 1);
    // Deleted here, so only the original frame is left for TearDown.
    delete panel;
}
