// Entry of the GUI test binary: one toolkit application for all tests, run
// under tests/with_display.sh (a private Xvfb).
#include <cstring>

#include <gtest/gtest.h>

#include "tests/gui/gui_support.h"

VorntalApp& wxGetApp()
{
    return *static_cast<VorntalApp*>(wxApp::GetInstance());
}

namespace guitest
{
void RecordLogMessage(const std::string& line);
}

namespace
{

// Keeps warnings and errors for the tests and echoes them; a GUI program's
// default log target would open a modal dialog and hang the run.
class CapturingLog : public wxLog
{
  protected:
    void DoLogTextAtLevel(wxLogLevel level, const wxString& text) override
    {
        if (level > wxLOG_Warning)
            return;
        const std::string line = std::string(level == wxLOG_Warning ? "warning: " : "error: ") +
                                 static_cast<const char*>(text.utf8_str());
        std::fprintf(stderr, "[wxLog] %s\n", line.c_str());
        guitest::RecordLogMessage(line);
    }
};

bool g_inChild = false;

void FailOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg)
{
    const std::string text = std::string(file.utf8_str()) + ":" + std::to_string(line) + " " +
                             std::string(func.utf8_str()) + ": assert " + std::string(cond.utf8_str()) +
                             " failed: " + std::string(msg.utf8_str());
    if (g_inChild)
        std::printf("child.log=assert: %s\n", text.c_str());
    else
        ADD_FAILURE() << text;
}

} // namespace

int main(int argc, char** argv)
{
    g_inChild = argc >= 2 && std::strcmp(argv[1], "--startup-child") == 0;
    if (!g_inChild) {
        ::testing::InitGoogleTest(&argc, argv);
        if (::testing::GTEST_FLAG(list_tests))
            return RUN_ALL_TESTS();
    }

    wxApp::SetInstance(new guitest::GuiTestApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot start the toolkit (no display?)\n");
        return 1;
    }
    delete wxLog::SetActiveTarget(new CapturingLog);
    wxSetAssertHandler(FailOnAssert);

    int result;
    if (g_inChild) {
        result = guitest::RunStartupChild();
    } else {
        guitest::TestApp().UseCatalogDir(KESTRUNE_TEST_CONFIG_DIR);
        result = RUN_ALL_TESTS();
    }
    wxEntryCleanup();
    return result;
}
