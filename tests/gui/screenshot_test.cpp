// Pictures of the window in both languages, for looking at by eye; they
// land in <build>/screenshots (copies are kept in docs/).
#include <gtest/gtest.h>

#include <filesystem>

#include "app/lang_dialog.h"
#include "tests/gui/gui_support.h"

using namespace guitest;

// Takes four pictures, the window and the language dialog, first in English and then, after the
// list's second entry is chosen and confirmed, in Chinese, saving each as a PNG under the
// screenshot directory.
TEST_F(MainWindowTest, ScreenshotsInBothLanguages)
{
    std::filesystem::create_directories(KESTRUNE_TEST_SCREENSHOT_DIR);
    const std::string dir = KESTRUNE_TEST_SCREENSHOT_DIR;
    myDocFrame* frame = OpenFrame();
    // The 400 ms pumps give the window time to draw before each capture.
    PumpFor(400);
    EXPECT_TRUE(SaveScreenshot(frame, dir + "/window-en.png"));

    SelectMenu(frame, ID_MENU_LANGUAGE);
    LangDialog* dialog = frame->m_langDialog;
    ASSERT_TRUE(PumpUntil([&] { return dialog->IsShown(); }));
        SettleWindowSystem();
    PumpFor(400);
    EXPECT_TRUE(SaveScreenshot(dialog, dir + "/dialog-en.png"));
    // Index 1 of the language list is the entry after which the window is saved as window-cn.png.
    dialog->m_langList->SetSelection(1);
    Click(dialog->m_okButton);
    PumpFor(400);
    EXPECT_TRUE(SaveScreenshot(frame, dir + "/window-cn.png"));
    SelectMenu(frame, ID_MENU_LANGUAGE);
    ASSERT_TRUE(PumpUntil([&] { return frame->m_langDialog->IsShown(); }));
        SettleWindowSystem();
    PumpFor(400);
    EXPECT_TRUE(SaveScreenshot(frame->m_langDialog, dir + "/dialog-cn.png"));
    // Only the Chinese window's file is checked for size; zero bytes would mean nothing was
    // written.
    EXPECT_TRUE(std::filesystem::file_size(dir + "/window-cn.png") > 0);
}
