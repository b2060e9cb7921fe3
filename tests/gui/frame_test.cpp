// The main frame and the language dialog: language changes and what they
// rebuild, Cancel and the close box, the menus, closing.
#include <gtest/gtest.h>

#include "app/lang_dialog.h"
#include "link/settings.h"
#include "panel/vorntal_panel.h"
#include "tests/gui/gui_support.h"

using namespace guitest;

namespace
{

// Reads the literal as UTF-8, so the Chinese expectations below hold whatever the current locale
// is.
wxString U(const char* text)
{
    return wxString::FromUTF8(text);
}

// Builds on MainWindowTest with a helper that runs a whole language change through the dialog and
// another that flattens the menu bar for comparison.
class FrameTest : public MainWindowTest
{
  protected:
    // Opens the dialog from the Options menu, picks a list row (-1: none)
    // and presses OK; waits until the old dialog is gone.
    void ChooseLanguage(myDocFrame* frame, int row)
    {
        SelectMenu(frame, ID_MENU_LANGUAGE);
        LangDialog* dialog = frame->m_langDialog;
        ASSERT_TRUE(PumpUntil([&] { return dialog->IsShown(); }));
        SettleWindowSystem();
        // Showing it chooses nothing by itself.
        EXPECT_EQ(dialog->m_langList->GetSelection(), wxNOT_FOUND);
        if (row >= 0)
            dialog->m_langList->SetSelection(row);
        // The weak reference becomes null when the dialog is destroyed, so the wait below can
        // watch it go without touching freed memory.
        wxWeakRef<LangDialog> oldDialog(dialog);
        Click(dialog->m_okButton);
        // The old dialog outlives its own handler and goes at idle time.
        ASSERT_TRUE(oldDialog);
        EXPECT_FALSE(oldDialog->IsShown());
        ASSERT_TRUE(PumpUntil([&] { return !oldDialog; }));
        // A replacement dialog must exist, hidden and with no row chosen, ready for the next
        // change.
        EXPECT_NE(frame->m_langDialog, nullptr);
        EXPECT_FALSE(frame->m_langDialog->IsShown());
        EXPECT_EQ(frame->m_langDialog->m_langList->GetSelection(), wxNOT_FOUND);
    }

    // Each menu's label is followed by its items' labels, menu by menu; the expected list in the
    // Chinese test depends on this order.
    static std::vector<wxString> MenuTexts(myDocFrame* frame)
    {
        std::vector<wxString> texts;
        wxMenuBar* bar = frame->GetMenuBar();
        for (size_t m = 0; m < bar->GetMenuCount(); ++m) {
            texts.push_back(bar->GetMenuLabelText(m));
            for (wxMenuItem* item : bar->GetMenu(m)->GetMenuItems())
                texts.push_back(item->GetItemLabelText());
        }
        return texts;
    }
};

} // namespace

TEST_F(FrameTest, OkWithChineseRebuildsEverythingFromTheBuiltCatalog)
{
    // The bytes are the language, then the baud, byte size, parity and stop-bit selections; baud 6
    // is the 9600 entry checked next.
    WriteSettings({0, 6, 1, 0, 2});
    myDocFrame* frame = OpenFrame();
    ASSERT_EQ(frame->m_panel->m_baudChoice->GetStringSelection(), "9600");
    // A status text set now lets the test see that the rebuild clears it.
    frame->ShowStatus("Connected!");
    // Held weakly so the test can confirm that the old panel is destroyed, not kept.
    wxWeakRef<VorntalPanel> oldPanel(frame->m_panel);
    const wxPoint movedTo(3, 4);
    // Moved so that the re-centring after the rebuild can be told apart.
    frame->Move(movedTo);

    ChooseLanguage(frame, 1);

    EXPECT_FALSE(oldPanel);
    VorntalPanel* p = frame->m_panel;
    EXPECT_EQ(frame->GetTitle(), "Kestrune V1.01");
    EXPECT_EQ(frame->m_statusBar->GetStatusText(0), "");
    EXPECT_EQ(MenuTexts(frame),
              (std::vector<wxString>{U("文件"), U("退出"), U("工具"), U("Vorntal"), U("选项"), U("语言选择"),
                                     U("关于"), U("网址：www.example.org"), U("邮箱：support@example.org"),
                                     U("即时通讯：000000000")}));
    EXPECT_EQ(p->m_portLabel->GetLabel(), U("端口："));
    EXPECT_EQ(p->m_connectButton->GetLabel(), U("连接"));
    EXPECT_EQ(p->m_disconnectButton->GetLabel(), U("断开"));
    EXPECT_EQ(p->m_sendTypeRadio->GetString(1), U("十六进制"));
    EXPECT_EQ(p->m_autoPrintCheck->GetLabel(), U("自动打印 "));
    EXPECT_EQ(p->m_parityChoice->GetString(1), U("奇"));
    EXPECT_EQ(frame->m_langDialog->GetTitle(), U("语言选择"));
    EXPECT_EQ(frame->m_langDialog->m_okButton->GetLabel(), U("确定"));
    EXPECT_EQ(frame->m_langDialog->m_cancelButton->GetLabel(), U("取消"));
    // The rebuilt panel shows the initial selections, not the saved ones.
    EXPECT_EQ(p->m_baudChoice->GetStringSelection(), "1200");
    EXPECT_EQ(p->m_byteSizeChoice->GetStringSelection(), "7");
    EXPECT_EQ(p->m_stopBitsChoice->GetStringSelection(), "1");
    EXPECT_EQ(p->m_parityChoice->GetSelection(), 1);
    EXPECT_FALSE(p->m_disconnectButton->IsEnabled());
    // Centred again, away from where the user had moved it.
    EXPECT_NE(frame->GetPosition(), movedTo);
    EXPECT_EQ(GetLanguageSetting(), 1);
    EXPECT_EQ(ReadSettings(), (Bytes{0, 6, 1, 0, 2})); // written only at close

    // The status texts of the handlers come from the catalog too.
    EXPECT_EQ(wxGetTranslation("Connected!"), U("已连接！"));
    // Pieces of received data stay as they are under the Chinese catalog.
    EXPECT_EQ(wxGetTranslation(" 0x"), " 0x");
    EXPECT_EQ(wxGetTranslation("\r\n"), "\r\n");

    CloseMainFrame(frame);
    // At close the file gets language 1 and the rebuilt panel's initial selections 3, 0, 1, 0, not
    // the 6, 1, 0, 2 loaded at start.
    EXPECT_EQ(ReadSettings(), (Bytes{1, 3, 0, 1, 0}));
    EXPECT_TRUE(LoggedMessages().empty());
}

TEST_F(FrameTest, CancelAndTheCloseBoxOnlyHideTheDialog)
{
    WriteSettings({0, 6, 1, 0, 2});
    myDocFrame* frame = OpenFrame();
    VorntalPanel* panel = frame->m_panel;
    wxMenuBar* menuBar = frame->GetMenuBar();
    LangDialog* dialog = frame->m_langDialog;

    // Both ways of dismissing run against the same dialog object; each must leave the dialog,
    // panel, menu bar and language as they were.
    for (bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "Cancel");
        SelectMenu(frame, ID_MENU_LANGUAGE);
        ASSERT_TRUE(PumpUntil([&] { return dialog->IsShown(); }));
        SettleWindowSystem();
        // A row is chosen but never confirmed, so it must not apply.
        dialog->m_langList->SetSelection(1);
        if (closeBox)
            dialog->Close(false);
        else
            Click(dialog->m_cancelButton);
        SettleWindowSystem();
        ASSERT_TRUE(PumpUntil([&] { return !dialog->IsShown(); }));
        // Further pumping lets anything queued for idle time run before the checks, so a late
        // rebuild would be caught.
        PumpFor(50);
        EXPECT_EQ(frame->m_langDialog, dialog);
        EXPECT_EQ(frame->m_panel, panel);
        EXPECT_EQ(frame->GetMenuBar(), menuBar);
        EXPECT_EQ(panel->m_connectButton->GetLabel(), "connect");
        EXPECT_EQ(panel->m_baudChoice->GetStringSelection(), "9600");
        EXPECT_EQ(GetLanguageSetting(), 0);
        // Shown again, it keeps the selection.
        SelectMenu(frame, ID_MENU_LANGUAGE);
        ASSERT_TRUE(PumpUntil([&] { return dialog->IsShown(); }));
        SettleWindowSystem();
        EXPECT_EQ(dialog->m_langList->GetSelection(), 1);
        // Asking again while it is shown makes no second dialog.
        SelectMenu(frame, ID_MENU_LANGUAGE);
        EXPECT_EQ(frame->m_langDialog, dialog);
        Click(dialog->m_cancelButton);
        SettleWindowSystem();
        ASSERT_TRUE(PumpUntil([&] { return !dialog->IsShown(); }));
    }
    CloseMainFrame(frame);
    // The saved file equals the loaded one: nothing from the dismissed dialog reached the
    // settings.
    EXPECT_EQ(ReadSettings(), (Bytes{0, 6, 1, 0, 2}));
}

TEST_F(FrameTest, OkWithNothingSelectedGivesEnglishAndStoresMinusOne)
{
    // With a config directory present, closing writes the settings file.
    m_folder.makeDir("config");
    myDocFrame* frame = OpenFrame();
    ChooseLanguage(frame, 1);
    ASSERT_EQ(frame->m_panel->m_connectButton->GetLabel(), U("连接"));

    // Row -1 presses OK with no row selected at all.
    ChooseLanguage(frame, -1);
    EXPECT_EQ(frame->m_panel->m_connectButton->GetLabel(), "connect");
    EXPECT_EQ(frame->GetMenuBar()->GetMenuLabelText(0), "File");
    EXPECT_EQ(frame->m_langDialog->m_okButton->GetLabel(), "OK");
    EXPECT_EQ(GetLanguageSetting(), -1);
    CloseMainFrame(frame);
    // Language -1 is stored as the byte 0xFF, its low byte; the other four bytes are the rebuilt
    // panel's initial selections.
    EXPECT_EQ(ReadSettings(), (Bytes{0xFF, 3, 0, 1, 0}));
}

TEST_F(FrameTest, EnglishAfterChineseAndChineseTwiceInARow)
{
    m_folder.makeDir("config");
    myDocFrame* frame = OpenFrame();
    // Chinese twice in a row, back to English, then Chinese again; each pass rebuilds and keeps
    // the title.
    for (int row : {1, 1, 0, 1}) {
        ChooseLanguage(frame, row);
        EXPECT_EQ(frame->m_panel->m_clearButton->GetLabel(), row == 1 ? U("清空") : U("Clear"));
        EXPECT_EQ(frame->GetTitle(), "Kestrune V1.01");
    }
    // Menu commands still act after several rebuilds.
    wxWeakRef<VorntalPanel> panel(frame->m_panel);
    SelectMenu(frame, ID_MENU_TOOL);
    // The weak reference still holds: the Tool item did not replace the panel.
    EXPECT_TRUE(panel);
    EXPECT_TRUE(frame->m_panel->IsShown());
    SelectMenu(frame, ID_MENU_EXIT);
    // Exit takes effect through the event loop; the file is read back only once m_frame is empty.
    ASSERT_TRUE(PumpUntil([&] { return !m_frame; }));
    // The last choice was row 1, so the file starts with language 1.
    EXPECT_EQ(ReadSettings(), (Bytes{1, 3, 0, 1, 0}));
}

TEST_F(FrameTest, ToolMenuKeepsThePanelAndExitSavesLikeTheCloseBox)
{
    WriteSettings({0, 6, 1, 0, 2});
    myDocFrame* frame = OpenFrame();
    VorntalPanel* panel = frame->m_panel;
    panel->m_sendText->SetValue("hello");
    // Stop-bit selection 1 shows up as the last byte saved at exit.
    panel->m_stopBitsChoice->SetSelection(1);
    SelectMenu(frame, ID_MENU_TOOL);
    EXPECT_EQ(frame->m_panel, panel);
    EXPECT_EQ(frame->m_currentPage, panel);
    EXPECT_TRUE(panel->IsShown());
    EXPECT_EQ(panel->m_sendText->GetValue(), "hello");

    // An About item does nothing.
    wxMenu* about = frame->GetMenuBar()->GetMenu(3);
    ASSERT_EQ(about->GetMenuItemCount(), 3u);
    SelectMenu(frame, about->FindItemByPosition(0)->GetId());
    EXPECT_TRUE(m_frame);

    SelectMenu(frame, ID_MENU_EXIT);
    ASSERT_TRUE(PumpUntil([&] { return !m_frame; }));
    // Exit saves the loaded bytes except the stop bits changed above, just as closing the frame
    // does.
    EXPECT_EQ(ReadSettings(), (Bytes{0, 6, 1, 0, 1}));
}

TEST_F(FrameTest, WithoutConfigDirectoryNothingIsWrittenAndNothingReported)
{
    myDocFrame* frame = OpenFrame();
    ChooseLanguage(frame, 1);
    CloseMainFrame(frame);
    // Nothing at all appears in the folder, not even a config directory.
    EXPECT_TRUE(m_folder.list().empty());
    EXPECT_TRUE(LoggedMessages().empty());
}

TEST_F(FrameTest, ClosingWhileTheDialogIsShownAppliesNothing)
{
    m_folder.makeDir("config");
    myDocFrame* frame = OpenFrame();
    SelectMenu(frame, ID_MENU_LANGUAGE);
    wxWeakRef<LangDialog> dialog(frame->m_langDialog);
    ASSERT_TRUE(PumpUntil([&] { return dialog->IsShown(); }));
        SettleWindowSystem();
    dialog->m_langList->SetSelection(1);
    // The frame closes with a row selected but not confirmed.
    CloseMainFrame(frame);
    EXPECT_FALSE(dialog);
    // Language 0 is saved because the pending selection never applied; the other bytes are the
    // initial selections 3, 0, 1, 0.
    EXPECT_EQ(ReadSettings(), (Bytes{0, 3, 0, 1, 0}));
}
