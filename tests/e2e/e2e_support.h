#pragma once
// End-to-end helpers: the real program started from a run folder of its own,
// the balance simulator behind its config/COM1, and a user's hands through
// the X server (xdotool clicks and keys, xclip for the clipboard).
//
// Where to click comes from this test process: it builds the same main
// window (682 x 500, same toolkit, fonts and display) and measures each
// control's centre relative to the window's origin. Without a window manager
// the program's window has no decorations, so its origin from xdotool plus
// that offset is the control on screen.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include <wx/gdicmn.h>

#include "tests/gui/gui_support.h"

namespace e2e
{

// Centres of the controls a user touches, relative to the window's (or for
// "dialog.*" keys the language dialog's) top-left corner; status is the
// status line's rectangle. The status line's pixels as the measured window
// drew them, empty and showing "Disconnected!": the program's window, drawn,
// shows the same.
struct WindowLayout {
    std::map<std::string, wxPoint> at;
    wxRect status;
    wxSize frameSize;
    wxSize dialogSize;
    std::string statusEmpty;
    std::string statusDisconnected;
    wxPoint operator[](const std::string& key) const;
};
// Measures the main window built in-process in language (0 English,
// 1 Simplified Chinese); the probe window is gone again on return.
WindowLayout MeasureLayout(int language);

// A child process with its output in a file.
class Process
{
  public:
    Process() = default;
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts argv[0] with cwd as working directory; stdout and stderr go to
    // outPath. Signals start at their defaults, except ignored ones (as
    // nohup leaves SIGHUP).
    bool Start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& outPath,
               const std::vector<int>& ignored = {});
    pid_t pid() const { return m_pid; }
    bool Running();
    // Sends sig to the child while it runs; false when it has ended (its
    // pid is then no longer ours to signal).
    bool Signal(int sig);
    // Waits up to timeoutMs for the exit; the exit code, or -1 (still
    // running) or 128 + signal.
    int Wait(int timeoutMs);
    // SIGTERM, then SIGKILL after a while; waits for the exit.
    void Stop();

  private:
    pid_t m_pid = -1;
    int m_status = -1;
};

// Raw pixels of a rectangle of the screen.
std::string ScreenPixels(const wxRect& r);

// Turns the display's key repeat on or off; whether it was on before.
bool SetKeyRepeat(bool on);

// Runs a shell command; its standard output, and its exit code in *rc.
std::string Shell(const std::string& command, int* rc = nullptr);
std::string Quote(const std::string& s);

// Polls cond (without pumping: the program under test is another process)
// every stepMs until it holds or timeoutMs passed.
bool WaitFor(const std::function<bool()>& cond, int timeoutMs = 30000, int stepMs = 100);

// The balance simulator on a pseudo-terminal, linked from <run>/config/COM1.
class Balance
{
  public:
    Balance(const std::string& linkPath, const std::string& logDir, const std::vector<std::string>& options);
    const std::string& device() const { return m_device; }
    // Every byte the program sent, with the time the simulator read it.
    struct Byte {
        long long ms;
        unsigned char value;
    };
    std::vector<Byte> Received() const;
    std::string ReceivedBytes() const;
    // Times (ms) at which ESC "P" CR LF arrived.
    std::vector<long long> PrintCommandTimes() const;
    // The print lines sent so far, without CR LF.
    std::vector<std::string> SentLines() const;

  private:
    Process m_process;
    std::string m_logPath, m_sentPath, m_device;
};

// The program copied with config/cn.mo into a fresh run folder and started
// with another fresh folder as working directory (where data.xls lands).
class Program
{
  public:
    // runDir: folder with the executable already copied (CopyProgram);
    // the window is awaited.
    Program(const std::string& runDir, const std::string& cwd, const std::string& outPath,
            const std::vector<int>& ignoredSignals = {});
    ~Program();

    Process& process() { return m_process; }
    const wxPoint& origin() const { return m_origin; }
    const wxSize& size() const { return m_size; }
    bool windowFound() const { return m_window != 0; }
    // Still has a visible main window.
    bool WindowShown() const;

    void Click(const wxPoint& offset) const;
    void ClickAt(const WindowLayout& layout, const std::string& key) const { Click(layout[key]); }
    // Keys (xdotool key names) to the window under the pointer.
    void Keys(const std::string& keys) const;
    void Type(const std::string& text) const;
    // Opens the n-th menu of the menu bar (0 = File) from the keyboard
    // (F10, then right), then chooses its first command.
    void ChooseFirstCommandOfMenu(const WindowLayout& layout, int n) const;
    // The language dialog's top-left corner once it is shown.
    bool FindDialog(const std::string& title, wxPoint* origin) const;
    // The receive box's text through select all and copy.
    std::string ReceiveBoxText(const WindowLayout& layout) const;
    // Raw pixels of the status line's rectangle.
    std::string StatusPixels(const WindowLayout& layout) const;
    // True while the process holds a descriptor of device (after links).
    bool HoldsDevice(const std::string& device) const;

  private:
    Process m_process;
    unsigned long m_window = 0;
    wxPoint m_origin;
    wxSize m_size;
};

// Copies the built executable and config/cn.mo into runDir.
void CopyProgram(const guitest::TempFolder& run);

// Reading cells below the header of data.xls, read by Debian's python3 with
// xlrd: "number <repr>" or "text <value>" each; empty when unreadable.
std::vector<std::string> SavedReadings(const std::string& xlsPath);
// What the receive loop collects from a print line: + - . and digits.
std::string ReadingOf(const std::string& line);
// True when cell (from SavedReadings) holds reading.
bool CellMatches(const std::string& cell, const std::string& reading);

std::string Hex(const std::string& bytes);

} // namespace e2e
