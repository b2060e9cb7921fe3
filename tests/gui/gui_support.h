#pragma once
// Helpers for the GUI tests: pumping the real toolkit until something holds,
// temporary run folders with their own config/, the main window as start-up
// makes it, and start-up itself run in a separate process from such a folder.
//
// The test binary's application object is a GuiTestApp (a VorntalApp), so
// wxGetApp() and myDocFrame::ApplyLanguage work as in the program; its
// catalog directory is the build's run/config, which holds the built cn.mo.
// wxLog goes to a capturing target (never a modal dialog) and wx asserts
// fail the running test.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/weakref.h>
#include <wx/wx.h>

#include "app/doc_frame.h"
#include "app/vorntal_app.h"

namespace guitest
{

class GuiTestApp : public VorntalApp
{
  public:
    void UseCatalogDir(const wxString& dir) { m_catalogDir = dir; }
    const wxString& CatalogDir() const { return m_catalogDir; }
    myDocFrame* StartedFrame() const { return m_frame; }
};
GuiTestApp& TestApp();

// Pumps the event loop (native events, pending events, idle time with its
// deferred deletions) until cond() holds or timeoutMs has passed.
bool PumpUntil(const std::function<bool()>& cond, int timeoutMs = 30000);
// Waits until the X server has handled every request made so far and the
// toolkit has handled the events it sent back. wxGTK flags a top-level
// window shown whenever its map notification arrives, so a window shown and
// hidden faster than any user could (before that notification) is flagged
// shown again afterwards; tests settle after showing a window.
void SettleWindowSystem();
// Pumps for ms milliseconds; only for letting the screen settle before a
// screenshot, never as a substitute for PumpUntil.
void PumpFor(int ms);

// Warnings and errors logged through wxLog since the last ClearLog, each as
// "warning: text" or "error: text".
std::vector<std::string> LoggedMessages();
void ClearLog();

using Bytes = std::vector<unsigned char>;

// A fresh folder under /tmp, removed with everything in it at destruction.
class TempFolder
{
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string file(const std::string& relative) const { return m_path + "/" + relative; }
    void makeDir(const std::string& relative) const;
    void writeFile(const std::string& relative, const Bytes& bytes) const;
    void copyFile(const std::string& from, const std::string& relative) const;
    bool exists(const std::string& relative) const;
    Bytes readFile(const std::string& relative) const;
    // Every entry below the folder, as relative paths, sorted.
    std::vector<std::string> list() const;

  private:
    std::string m_path;
};

// The built catalog (run/config/cn.mo of the build).
std::string BuiltCatalog();

// The main window as start-up makes it (translated title, 682 x 500, the
// frame style), shown, with the settings path set to runDir. Uses the current
// language; the settings record is loaded by the frame as in the program.
myDocFrame* OpenMainFrame(const std::string& runDir);
// Closes the window as its close box does (settings stored and written) and
// waits until the toolkit has destroyed it.
void CloseMainFrame(myDocFrame* frame);
// Destroys the window without its close handling; waits until it is gone.
void DestroyMainFrame(myDocFrame* frame);

// Delivers a click on button as the toolkit does after a real click.
void Click(wxButton* button);
// Chooses the menu command id of frame.
void SelectMenu(wxFrame* frame, int id);

// Start-up in a process of its own: this test binary is copied into runDir
// (next to runDir/config, if the test made one) and started with cwd as its
// working directory. The child runs VorntalApp::OnInit, reports what the
// window shows as key=value lines, closes the window as the close box does
// and exits. Keys: title, connect, file_menu, port, baud, data_bits, parity,
// stop_bits, status, dialog_shown, icon ("16x16"), log (one line per logged
// message). A child still running after two minutes is ended (exit code 124).
struct StartupReport {
    int exitCode = -1;
    std::map<std::string, std::vector<std::string>> values;
    std::string output;
    std::string value(const std::string& key) const;
};
StartupReport RunStartupInFolder(const std::string& runDir, const std::string& cwd);

// Base for tests of the main window: a fresh run folder (without config/
// until the test makes one), English, the settings record zeroed, the log
// cleared. OpenFrame() makes the window for that folder; a window still
// open at the end is destroyed without writing settings.
class MainWindowTest : public ::testing::Test
{
  protected:
    void SetUp() override;
    void TearDown() override;
    myDocFrame* OpenFrame();
    // Writes the 5-byte settings file of the run folder.
    void WriteSettings(const Bytes& record) const { m_folder.writeFile("config/config", record); }
    Bytes ReadSettings() const { return m_folder.readFile("config/config"); }

    TempFolder m_folder;
    wxWeakRef<myDocFrame> m_frame;
};

// Entry of the child process above (called from main).
int RunStartupChild();

// Saves a screenshot of window's screen area (ImageMagick's import).
bool SaveScreenshot(wxWindow* window, const std::string& pngPath);

} // namespace guitest
