/*
 * Implements the GUI test helpers: pumping the event loop against a deadline, capturing wxLog
 * lines, scratch folders under /tmp, opening and tearing down the main frame, synthetic button and
 * menu events, and a start-up check in a child process. Log lines collect in a file-local vector,
 * and LoggedMessages and ClearLog flush wxLog before touching it. The frame helpers pair PumpUntil
 * with a wxWeakRef, which goes null only once the toolkit really deletes the window.
 * RunStartupInFolder runs a copy of this binary with --startup-child, whose RunStartupChild prints
 * child.key=value lines that the parent parses into a StartupReport.
 */
#include "tests/gui/gui_support.h"

#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/wait.h>

#include <wx/weakref.h>

#include "app/lang_dialog.h"
#include "app/translate.h"
#include "link/settings.h"
#include "panel/vorntal_panel.h"

namespace fs = std::filesystem;

namespace guitest
{

namespace
{

// Filled by RecordLogMessage in arrival order; duplicates are kept.
std::vector<std::string> g_logged;

} // namespace

GuiTestApp& TestApp()
{
    // The cast is unchecked, so this holds only because the binary's wxApp instance is a
    // GuiTestApp.
    return *static_cast<GuiTestApp*>(wxApp::GetInstance());
}

// Called by the capturing log target in gui_main.cpp.
void RecordLogMessage(const std::string& line)
{
    g_logged.push_back(line);
}

std::vector<std::string> LoggedMessages()
{
    // Flushing first hands buffered wxLog records to the capture target, so messages logged just
    // before the call are in the copy.
    wxLog::FlushActive();
    return g_logged;
}

void ClearLog()
{
    wxLog::FlushActive();
    // Flushing before clearing keeps older buffered messages from arriving later and looking as if
    // they were logged after the clear.
    g_logged.clear();
}

bool PumpUntil(const std::function<bool()>& cond, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Events are handled before the first check, so even a condition that is already true
        // costs one Yield; true lets nested Yield calls pass without an error.
        wxTheApp->Yield(true);
        if (cond())
            return true;
        // The deadline is checked after cond, so a condition that turns true on the last pump
        // still succeeds; with timeoutMs 0 the loop runs once.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        wxMilliSleep(5);
    }
}

void SettleWindowSystem()
{
    // GDK is loaded with the toolkit; looked up at run time so the tests need
    // no GTK development headers.
    using GetDisplay = void* (*)();
    using Sync = void (*)(void*);
    // Static, so each symbol is looked up once per process; if either is missing, every round is a
    // plain Yield.
    static const GetDisplay getDisplay =
        reinterpret_cast<GetDisplay>(dlsym(RTLD_DEFAULT, "gdk_display_get_default"));
    static const Sync sync = reinterpret_cast<Sync>(dlsym(RTLD_DEFAULT, "gdk_display_sync"));
    // Three rounds, because handling one batch of replies can issue new requests that need another
    // sync and pump.
    for (int round = 0; round < 3; ++round) {
        if (getDisplay != nullptr && sync != nullptr && getDisplay() != nullptr)
            sync(getDisplay());
        wxTheApp->Yield(true);
    }
}

void PumpFor(int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The extra 1000 ms keeps PumpUntil's own deadline from ending the wait before ms have passed.
    PumpUntil([&] { return std::chrono::steady_clock::now() >= end; }, ms + 1000);
}

TempFolder::TempFolder()
{
    // mkdtemp replaces the trailing XXXXXX in place; if it fails, m_path stays empty.
    char tmpl[] = "/tmp/kestrune-gui-XXXXXX";
    if (mkdtemp(tmpl) != nullptr)
        m_path = tmpl;
}

TempFolder::~TempFolder()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!m_path.empty())
        fs::remove_all(m_path, ignored);
}

void TempFolder::makeDir(const std::string& relative) const
{
    fs::create_directories(file(relative));
}

void TempFolder::writeFile(const std::string& relative, const Bytes& bytes) const
{
    // Parent directories are made first, so a nested path such as config/config works in a fresh
    // folder.
    fs::create_directories(fs::path(file(relative)).parent_path());
    // A temporary stream is closed at the end of the statement, so the bytes are written once the
    // call returns.
    std::ofstream(file(relative), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void TempFolder::copyFile(const std::string& from, const std::string& relative) const
{
    fs::create_directories(fs::path(file(relative)).parent_path());
    // An existing target is replaced; a source that cannot be copied makes copy_file throw
    // filesystem_error.
    fs::copy_file(from, file(relative), fs::copy_options::overwrite_existing);
}

bool TempFolder::exists(const std::string& relative) const
{
    return fs::exists(file(relative));
}

Bytes TempFolder::readFile(const std::string& relative) const
{
    std::ifstream in(file(relative), std::ios::binary);
    // istreambuf_iterator reads raw bytes without skipping whitespace; a file that cannot be
    // opened yields an empty vector.
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> TempFolder::list() const
{
    std::vector<std::string> entries;
    // Recursive, so both directories and files appear, for example config and config/config.
    for (const auto& entry : fs::recursive_directory_iterator(m_path))
        entries.push_back(fs::relative(entry.path(), m_path).string());
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::string BuiltCatalog()
{
    return std::string(KESTRUNE_TEST_CONFIG_DIR) + "/cn.mo";
}

myDocFrame* OpenMainFrame(const std::string& runDir)
{
    // Set before construction, because the frame loads the settings record while it is being
    // built.
    SetSettingsPath(runDir.c_str());
    myDocFrame* frame = new myDocFrame(nullptr, wxID_ANY, Tr("Kestrune V1.01"), wxDefaultPosition,
                                       wxSize(682, 500), wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL);
    frame->Show(true);
    // The result is not checked, so if the window is not shown within the default 30 s the frame
    // is still returned.
    PumpUntil([&] { return frame->IsShownOnScreen(); });
    return frame;
}

void CloseMainFrame(myDocFrame* frame)
{
    // The weak reference clears only when wx actually deletes the frame, which happens later in
    // idle time rather than inside Close or Destroy.
    wxWeakRef<myDocFrame> alive(frame);
    // Close(false) sends a close event that the handler may veto, as the close box does; after a
    // veto the wait lasts the whole default timeout.
    frame->Close(false);
    PumpUntil([&] { return !alive; });
}

void DestroyMainFrame(myDocFrame* frame)
{
    wxWeakRef<myDocFrame> alive(frame);
    frame->Destroy();
    PumpUntil([&] { return !alive; });
}

void Click(wxButton* button)
{
    // Built and dispatched directly, so there is no native click or focus change; handlers bound
    // on the button or its parents see an ordinary click event.
    wxCommandEvent event(wxEVT_COMMAND_BUTTON_CLICKED, button->GetId());
    event.SetEventObject(button);
    button->HandleWindowEvent(event);
}

void SelectMenu(wxFrame* frame, int id)
{
    wxCommandEvent event(wxEVT_COMMAND_MENU_SELECTED, id);
    event.SetEventObject(frame);
    frame->HandleWindowEvent(event);
}

void MainWindowTest::SetUp()
{
    // Both the app's language and the stored language setting go back to 0, English, so each test
    // starts untranslated.
    TestApp().SetLanguage(0);
    SetLanguageSetting(0);
    SetLineSelections(0, 0, 0, 0);
    ClearLog();
}

void MainWindowTest::TearDown()
{
    // A weak reference, so it is null if the test already closed or destroyed the window; only a
    // frame still open is destroyed.
    if (m_frame)
        DestroyMainFrame(m_frame);
    TestApp().SetLanguage(0);
}

myDocFrame* MainWindowTest::OpenFrame()
{
    m_frame = OpenMainFrame(m_folder.path());
    return m_frame;
}

std::string StartupReport::value(const std::string& key) const
{
    auto it = values.find(key);
    // Returns the first value for the key; a missing key or an empty list gives "<missing>", which
    // keeps failure messages readable.
    return it == values.end() || it->second.empty() ? std::string("<missing>") : it->second.front();
}

namespace
{

// Quotes for the shell: each embedded quote becomes '\'' (close, escaped quote, reopen), so it's
// becomes 'it'\''s'.
std::string Quote(const std::string& s)
{
    std::string quoted = "'";
    for (char c : s)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

} // namespace

StartupReport RunStartupInFolder(const std::string& runDir, const std::string& cwd)
{
    StartupReport report;
    const std::string exe = runDir + "/gui_tests";
    std::error_code error;
    fs::create_directories(runDir, error);
    // /proc/self/exe is the running binary; running the copy beside runDir/config makes start-up
    // see that folder's config.
    fs::copy_file("/proc/self/exe", exe, fs::copy_options::overwrite_existing, error);
    if (error) {
        report.output = "cannot copy the test binary: " + error.message();
        return report;
    }
    // A start-up that hangs ends as a failure, not as the whole run's time-out.
    const std::string command =
        "cd " + Quote(cwd) + " && exec timeout -k 10 120 " + Quote(exe) + " --startup-child 2>&1";
    // popen runs the command through the shell, and 2>&1 merges stderr into the pipe so the
    // child's diagnostics land in output too.
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return report;
    char buffer[4096];
    size_t got;
    // Reads until end of file, which comes when the child closes the pipe.
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        report.output.append(buffer, got);
    const int status = pclose(pipe);
    // A child ended by a signal gives -1; a child that timeout stops exits with 124.
    report.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;

    size_t start = 0;
    while (start < report.output.size()) {
        size_t end = report.output.find('\n', start);
        if (end == std::string::npos)
            end = report.output.size();
        const std::string line = report.output.substr(start, end - start);
        const size_t eq = line.find('=');
        // Only lines that start with child. and hold an = are kept; the key is the text between
        // the prefix and the first =. For example, child.baud=9600 gives values["baud"] =
        // {"9600"}, and repeated keys such as log append.
        if (eq != std::string::npos && line.compare(0, 6, "child.") == 0)
            report.values[line.substr(6, eq - 6)].push_back(line.substr(eq + 1));
        start = end + 1;
    }
    return report;
}

int RunStartupChild()
{
    auto say = [](const char* key, const wxString& value) {
        std::printf("child.%s=%s\n", key, static_cast<const char*>(value.utf8_str()));
    };
    GuiTestApp& app = TestApp();
    // Exit codes 2 and 3 tell the parent which start-up step failed.
    if (!app.OnInit())
        return 2;
    myDocFrame* frame = app.StartedFrame();
    if (frame == nullptr || !PumpUntil([&] { return frame->IsShownOnScreen(); }))
        return 3;
    VorntalPanel* panel = frame->m_panel;
    say("title", frame->GetTitle());
    say("connect", panel->m_connectButton->GetLabel());
    say("file_menu", frame->GetMenuBar()->GetMenuLabelText(0));
    say("port", panel->m_portChoice->GetStringSelection());
    say("baud", panel->m_baudChoice->GetStringSelection());
    say("data_bits", panel->m_byteSizeChoice->GetStringSelection());
    say("parity", panel->m_parityChoice->GetStringSelection());
    say("stop_bits", panel->m_stopBitsChoice->GetStringSelection());
    say("status", frame->m_statusBar->GetStatusText(0));
    say("dialog_shown", frame->m_langDialog->IsShown() ? "yes" : "no");
    const wxIconBundle& icons = frame->GetIcons();
    // An icon is reported only when the bundle holds exactly one; otherwise a default wxIcon,
    // which is not Ok, is reported as none.
    const wxIcon icon = icons.GetIconCount() == 1 ? icons.GetIconByIndex(0) : wxIcon();
    say("icon", icon.IsOk() ? wxString::Format("%dx%d", icon.GetWidth(), icon.GetHeight()) : wxString("none"));
    // Closing as the close box does makes the close-time settings write happen before the logged
    // messages are printed.
    CloseMainFrame(frame);
    for (const std::string& line : LoggedMessages())
        say("log", wxString::FromUTF8(line));
    // Flushed explicitly, because printf output to a pipe is fully buffered.
    std::fflush(stdout);
    return 0;
}

bool SaveScreenshot(wxWindow* window, const std::string& pngPath)
{
    const wxRect r = window->GetScreenRect();
    // import grabs the root window cropped to the window's screen rectangle; +repage drops the
    // crop offset from the saved PNG.
    const std::string command = "import -window root -crop " + std::to_string(r.width) + "x" +
                                std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
                                std::to_string(r.y) + " +repage " + Quote(pngPath);
    return std::system(command.c_str()) == 0;
}

} // namespace guitest
