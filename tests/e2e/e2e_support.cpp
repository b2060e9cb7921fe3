/*
 * Helpers for the end-to-end tests, shared by the test process and the programs it drives.
 * MeasureLayout builds the main window in this process and records each control's centre relative
 * to the window's corner, plus the status line's pixels. A Program, started in a run folder
 * prepared by CopyProgram, then adds those offsets to its own window origin (found with xdotool)
 * and clicks and types there. Process forks and reaps the children, and it is what Balance and
 * Program use to run the simulator and the program. WaitFor polls without pumping because the
 * program under test is another process, and Balance reads the simulator's log files back.
 */
#include "tests/e2e/e2e_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <X11/Xlib.h>
#include <wx/radiobox.h>

#include "app/lang_dialog.h"
#include "panel/vorntal_panel.h"

namespace e2e
{

namespace
{

using Clock = std::chrono::steady_clock;

// Integer halves: a rect at x=10 with width 5 gives x=12.
wxPoint Middle(const wxRect& r) { return wxPoint(r.x + r.width / 2, r.y + r.height / 2); }

// Centre of the hits' bounding box, not their average: hits (10,4) and (20,8) give (15,6). With no
// hits it returns (-1,-1).
wxPoint ItemCentre(const std::vector<wxPoint>& hits)
{
    if (hits.empty())
        return wxPoint(-1, -1);
    int minX = hits[0].x, maxX = minX, minY = hits[0].y, maxY = minY;
    for (const wxPoint& p : hits) {
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y);
        maxY = std::max(maxY, p.y);
    }
    return wxPoint((minX + maxX) / 2, (minY + maxY) / 2);
}

// wxRadioBox on GTK exposes its buttons only through GetItemFromPoint.
wxPoint RadioItemOnScreen(wxRadioBox* radio, int item)
{
    // Probes each screen pixel of the box, which is width × height calls. GetBottom and GetRight
    // are the last pixel, so the loops stop one short of them.
    const wxRect r = radio->GetScreenRect();
    std::vector<wxPoint> hits;
    for (int y = r.y; y < r.GetBottom(); ++y)
        for (int x = r.x; x < r.GetRight(); ++x)
            if (radio->GetItemFromPoint(wxPoint(x, y)) == item)
                hits.emplace_back(x, y);
    return ItemCentre(hits);
}

wxPoint ListRowOnScreen(wxListBox* list, int row)
{
    // Only the middle column is probed, in client coordinates, so a row scrolled out of view
    // yields no hits.
    const wxSize size = list->GetClientSize();
    std::vector<wxPoint> hits;
    for (int y = 0; y < size.y; ++y)
        if (list->HitTest(wxPoint(size.x / 2, y)) == row)
            hits.emplace_back(size.x / 2, y);
    if (hits.empty())
        return wxPoint(-1, -1);
    // The row's centre is found in client coordinates and then turned into screen coordinates.
    return list->ClientToScreen(ItemCentre(hits));
}

} // namespace

// A missing key records a non-fatal gtest failure and returns (0,0), so the test goes on and the
// click lands at the window's corner.
wxPoint WindowLayout::operator[](const std::string& key) const
{
    auto it = at.find(key);
    if (it == at.end()) {
        ADD_FAILURE() << "no position for " << key;
        return wxPoint(0, 0);
    }
    return it->second;
}

WindowLayout MeasureLayout(int language)
{
    WindowLayout layout;
    guitest::TempFolder folder;
    // The language is set before the frame is built so that labels, and with them the control
    // positions, match the program's. It is put back to 0 at the end.
    guitest::TestApp().SetLanguage(language);
    myDocFrame* frame = guitest::OpenMainFrame(folder.path());
    guitest::PumpFor(300);
    // Every "at" entry is relative to this corner, the same origin Program reads from xdotool.
    const wxPoint o = frame->GetScreenPosition();
    layout.frameSize = frame->GetSize();
    VorntalPanel* p = frame->m_panel;
    auto put = [&](const std::string& key, wxWindow* w) { layout.at[key] = Middle(w->GetScreenRect()) - o; };
    put("connect", p->m_connectButton);
    put("baud", p->m_baudChoice);
    put("disconnect", p->m_disconnectButton);
    put("send_text", p->m_sendText);
    put("send", p->m_sendButton);
    put("receive_box", p->m_receiveText);
    put("clear", p->m_clearButton);
    put("auto_print", p->m_autoPrintCheck);
    put("interval", p->m_intervalText);
    put("auto_save", p->m_autoSaveCheck);
    // The send and receive type boxes have two items each, and the line end box has three.
    for (int i = 0; i < 2; ++i) {
        layout.at["send_type." + std::to_string(i)] = RadioItemOnScreen(p->m_sendTypeRadio, i) - o;
        layout.at["receive_type." + std::to_string(i)] = RadioItemOnScreen(p->m_receiveTypeRadio, i) - o;
    }
    for (int i = 0; i < 3; ++i)
        layout.at["line_end." + std::to_string(i)] = RadioItemOnScreen(p->m_lineEndRadio, i) - o;
    // The first menu's title sits at the menu bar's left end; the others are
    // reached from it with the arrow keys.
    const wxRect bar = frame->GetMenuBar()->GetScreenRect();
    // A point 12 px into the bar, level with its middle, where the first menu title is taken to
    // lie.
    layout.at["menu.first"] = wxPoint(bar.x + 12, bar.y + bar.height / 2) - o;

    wxRect field;
    // Field 0 comes in status bar client coordinates and is moved to screen coordinates, then made
    // relative to o.
    frame->m_statusBar->GetFieldRect(0, field);
    field.SetPosition(frame->m_statusBar->ClientToScreen(field.GetPosition()) - o);
    // Leave out the size grip at the right end.
    field.width = std::min(field.width, 300);
    layout.status = field;
    // Update draws what is pending at once; the second call first waits
    // until the server has done the first one's drawing.
    auto drawnStatus = [&] {
        frame->Update();
        frame->Update();
        // ScreenPixels takes screen coordinates, so o is added back.
        return ScreenPixels(wxRect(o + field.GetPosition(), field.GetSize()));
    };
    layout.statusEmpty = drawnStatus();
    frame->ShowStatus(wxGetTranslation(wxS("Disconnected!")));
    layout.statusDisconnected = drawnStatus();
    // The status text is emptied again after both states are captured.
    frame->ShowStatus(wxString());

    LangDialog* dialog = frame->m_langDialog;
    dialog->Show(true);
    // Offsets are read only once the dialog is on screen and has had 300 ms more.
    guitest::PumpUntil([&] { return dialog->IsShownOnScreen(); });
    guitest::PumpFor(300);
    // The dialog keys are relative to the dialog's own corner, which FindDialog reports for the
    // program's dialog.
    const wxPoint d = dialog->GetScreenPosition();
    layout.dialogSize = dialog->GetSize();
    for (int i = 0; i < 2; ++i)
        layout.at["dialog.lang." + std::to_string(i)] = ListRowOnScreen(dialog->m_langList, i) - d;
    layout.at["dialog.ok"] = Middle(dialog->m_okButton->GetScreenRect()) - d;
    dialog->Show(false);

    guitest::DestroyMainFrame(frame);
    guitest::TestApp().SetLanguage(0);
    // For reading a failed run: where each click goes.
    std::printf("layout %d: frame %dx%d, dialog %dx%d\n", language, layout.frameSize.x, layout.frameSize.y,
                layout.dialogSize.x, layout.dialogSize.y);
    for (const auto& item : layout.at)
        std::printf("  %s at %d,%d\n", item.first.c_str(), item.second.x, item.second.y);
    // Lets the destroyed frame's pending events run before returning.
    guitest::PumpFor(200);
    return layout;
}

// ---------------------------------------------------------------------------
// Processes

Process::~Process() { Stop(); }

bool Process::Start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& outPath,
                    const std::vector<int>& ignored)
{
    // The pointers point into argv's strings, and the forked child has its own copy of them until
    // execv.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The status is reset so that a Wait before the new child ends does not report the previous
    // child's code.
    m_status = -1;
    m_pid = fork();
    // The parent returns true once fork succeeds. A failed chdir or exec shows only later, as exit
    // code 126 or 127.
    if (m_pid < 0)
        return false;
    if (m_pid == 0) {
        // The output is appended, so anything already in the file is kept.
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // Standard input is /dev/null, so reads from it get end of file at once.
        const int in = open("/dev/null", O_RDONLY);
        if (in >= 0)
            dup2(in, 0);
        // The program as a terminal would start it: signals at their
        // defaults, none blocked, whatever this process inherited.
        struct sigaction byDefault = {};
        byDefault.sa_handler = SIG_DFL;
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            sigaction(sig, &byDefault, nullptr);
        // Applied after the defaults, so a signal listed both above and in ignored ends up
        // ignored.
        for (int sig : ignored)
            signal(sig, SIG_IGN);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Descriptors 3 to 1023 inherited from the test are closed, so the child keeps only 0, 1
        // and 2 of them.
        for (int fd = 3; fd < 1024; ++fd)
            close(fd);
        if (chdir(cwd.c_str()) != 0)
            _exit(126);
        execv(args[0], args.data());
        _exit(127);
    }
    return true;
}

bool Process::Running()
{
    if (m_pid <= 0)
        return false;
    int status = 0;
    // WNOHANG: 0 means the child is still running.
    const pid_t r = waitpid(m_pid, &status, WNOHANG);
    if (r == 0)
        return true;
    // A kill by a signal maps to 128 + signal, so SIGTERM (15) gives 143. Any other waitpid result
    // also clears m_pid, but m_status then stays -1.
    if (r == m_pid)
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m_pid = -1;
    return false;
}

bool Process::Signal(int sig)
{
    // Running reaps an ended child first, so kill is sent only to a pid that has not been waited
    // for.
    return Running() && m_pid > 0 && kill(m_pid, sig) == 0;
}

int Process::Wait(int timeoutMs)
{
    WaitFor([&] { return !Running(); }, timeoutMs, 50);
    // -1 when the child still runs at the timeout. Otherwise this is the code Running stored.
    return m_pid > 0 ? -1 : m_status;
}

void Process::Stop()
{
    if (!Running())
        return;
    kill(m_pid, SIGTERM);
    // SIGTERM gets 5 s. Only if the child is still running then does SIGKILL follow, with another
    // 5 s.
    if (Wait(5000) == -1) {
        kill(m_pid, SIGKILL);
        Wait(5000);
    }
}

std::string ScreenPixels(const wxRect& r)
{
    char geometry[64];
    // Geometry as WxH+X+Y, for example 300x20+5+480.
    std::snprintf(geometry, sizeof geometry, "%dx%d+%d+%d", r.width, r.height, r.x, r.y);
    // ImageMagick's import crops the root window and writes raw 8-bit RGB, 3 bytes per pixel, so
    // the results compare as plain strings.
    return Shell(std::string("import -window root -crop ") + geometry + " +repage -depth 8 rgb:- 2>/dev/null");
}

bool SetKeyRepeat(bool on)
{
    // A keyboard setting of the server: it outlasts this connection.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        ADD_FAILURE() << "cannot open the display";
        return false;
    }
    XKeyboardState state;
    // The state is read before the change so the caller can restore it from the return value.
    XGetKeyboardControl(display, &state);
    if (on)
        XAutoRepeatOn(display);
    else
        XAutoRepeatOff(display);
    XCloseDisplay(display);
    return state.global_auto_repeat == AutoRepeatModeOn;
}

std::string Shell(const std::string& command, int* rc)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    // If popen fails, the output is empty and *rc is -1.
    if (pipe == nullptr) {
        if (rc)
            *rc = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    const int status = pclose(pipe);
    if (rc)
        *rc = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return out;
}

// Single quotes for sh. Each ' becomes '\'' so it closes, escapes and reopens: it's becomes
// 'it'\''s'.
std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

bool WaitFor(const std::function<bool()>& cond, int timeoutMs, int stepMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        // cond is checked before the deadline, so even timeoutMs 0 evaluates it once, and a sleep
        // that passes the deadline is followed by one last check.
        if (cond())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
}

// ---------------------------------------------------------------------------
// The balance

namespace
{

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace

Balance::Balance(const std::string& linkPath, const std::string& logDir, const std::vector<std::string>& options)
{
    m_logPath = logDir + "/sim.log";
    m_sentPath = logDir + "/sim.sent";
    const std::string outPath = logDir + "/sim.out";
    // The simulator writes what it read to --log and its print lines to --sent.
    std::vector<std::string> argv{BALANCE_SIM, "--link", linkPath, "--log", m_logPath, "--sent", m_sentPath};
    argv.insert(argv.end(), options.begin(), options.end());
    // The simulator runs in logDir, and its stdout goes to sim.out.
    m_process.Start(argv, logDir, outPath);
    // The first line is the device, printed once the link is in place.
    WaitFor([&] {
        const std::string out = ReadAll(outPath);
        const size_t nl = out.find('\n');
        if (nl == std::string::npos)
            return false;
        m_device = out.substr(0, nl);
        return true;
    });
}

std::vector<Balance::Byte> Balance::Received() const
{
    std::vector<Byte> bytes;
    std::istringstream in(ReadAll(m_logPath));
    std::string line;
    // Each log line is a millisecond time followed by hex bytes, so "1200 1b 50" gives two Bytes
    // at 1200. A line not starting with a number is skipped.
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long long ms;
        if (!(fields >> ms))
            continue;
        std::string hex;
        while (fields >> hex)
            bytes.push_back({ms, static_cast<unsigned char>(std::strtoul(hex.c_str(), nullptr, 16))});
    }
    return bytes;
}

std::string Balance::ReceivedBytes() const
{
    std::string s;
    for (const Byte& b : Received())
        s += static_cast<char>(b.value);
    return s;
}

std::vector<long long> Balance::PrintCommandTimes() const
{
    const std::vector<Byte> bytes = Received();
    std::vector<long long> times;
    // "i + 3 < size" keeps all four reads in range and cannot underflow on short logs. The time
    // recorded is the ESC byte's.
    for (size_t i = 0; i + 3 < bytes.size(); ++i)
        if (bytes[i].value == 0x1B && bytes[i + 1].value == 'P' && bytes[i + 2].value == '\r' &&
            bytes[i + 3].value == '\n')
            times.push_back(bytes[i].ms);
    return times;
}

std::vector<std::string> Balance::SentLines() const
{
    std::vector<std::string> lines;
    std::istringstream in(ReadAll(m_sentPath));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// ---------------------------------------------------------------------------
// The program

void CopyProgram(const guitest::TempFolder& run)
{
    run.copyFile(KESTRUNE_TEST_PROGRAM, "kestrune");
    // The mode is set here, not left to the copy, so the copy can be started.
    chmod(run.file("kestrune").c_str(), 0755);
    run.makeDir("config");
    run.copyFile(guitest::BuiltCatalog(), "config/cn.mo");
}

Program::Program(const std::string& runDir, const std::string& cwd, const std::string& outPath,
                 const std::vector<int>& ignoredSignals)
{
    // The executable's folder and the working directory are separate, so files the program writes
    // land in cwd.
    m_process.Start({runDir + "/kestrune"}, cwd, outPath, ignoredSignals);
    const std::string search = "xdotool search --all --onlyvisible --pid " + std::to_string(m_process.pid()) +
                               " --name '^Kestrune V1.01$' 2>/dev/null";
    // The window is placed before it is mapped; wait until its place holds.
    std::string last;
    WaitFor(
        [&] {
            // strtoul reads the first id in the output, and gives 0 when nothing is found.
            const unsigned long id = std::strtoul(Shell(search).c_str(), nullptr, 10);
            if (id == 0)
                return false;
            const std::string geometry =
                Shell("xdotool getwindowgeometry --shell " + std::to_string(id) + " 2>/dev/null");
            // Stable means two polls 200 ms apart returned the same non-empty geometry. The wait
            // gives up after 60 s, leaving m_window 0, so windowFound is false.
            const bool stable = geometry == last && !geometry.empty();
            last = geometry;
            if (!stable)
                return false;
            int x = 0, y = 0, w = 0, h = 0;
            std::istringstream in(geometry);
            std::string kv;
            // xdotool's --shell output has one KEY=VALUE per word.
            while (in >> kv) {
                if (kv.rfind("X=", 0) == 0)
                    x = std::atoi(kv.c_str() + 2);
                else if (kv.rfind("Y=", 0) == 0)
                    y = std::atoi(kv.c_str() + 2);
                else if (kv.rfind("WIDTH=", 0) == 0)
                    w = std::atoi(kv.c_str() + 6);
                else if (kv.rfind("HEIGHT=", 0) == 0)
                    h = std::atoi(kv.c_str() + 7);
            }
            m_window = id;
            m_origin = wxPoint(x, y);
            m_size = wxSize(w, h);
            return true;
        },
        60000, 200);
}

Program::~Program() { m_process.Stop(); }

bool Program::WindowShown() const
{
    const std::string search = "xdotool search --all --onlyvisible --pid " + std::to_string(m_process.pid()) +
                                " --name '^Kestrune V1.01$' 2>/dev/null";
    return std::strtoul(Shell(search).c_str(), nullptr, 10) != 0;
}

void Program::Click(const wxPoint& offset) const
{
    // The layout offset plus the window origin, which holds because the window has no decorations.
    const wxPoint p = m_origin + offset;
    // No --sync: it waits for the pointer to move, which never happens when
    // it is already there. The server handles the move and the click in order.
    Shell("xdotool mousemove " + std::to_string(p.x) + " " + std::to_string(p.y) + " click 1");
}

// 60 ms between keys.
void Program::Keys(const std::string& keys) const { Shell("xdotool key --delay 60 " + keys); }

// "--" keeps text that starts with "-" from being read as an option.
void Program::Type(const std::string& text) const { Shell("xdotool type --delay 40 -- " + Quote(text)); }

void Program::ChooseFirstCommandOfMenu(const WindowLayout& layout, int n) const
{
    // Not a click on the menu's title: GTK closes a menu opened by a press
    // when the release comes more than half a second later, which a busy
    // machine can make of any click, and the keys below would then go to the
    // window. F10 opens the first menu whatever the timing. Keys go to the
    // window under the pointer.
    const wxPoint title = m_origin + layout["menu.first"];
    // The pointer goes to the title so that keys reach this window.
    Shell("xdotool mousemove " + std::to_string(title.x) + " " + std::to_string(title.y));
    // Counts the program's visible windows; an open menu adds one.
    const std::string visible =
        "xdotool search --onlyvisible --pid " + std::to_string(m_process.pid()) + " 2>/dev/null | wc -l";
    const int before = std::atoi(Shell(visible).c_str());
    Keys("F10");
    // Keys before the menu is up would go to the window instead of the menu.
    EXPECT_TRUE(WaitFor([&] { return std::atoi(Shell(visible).c_str()) > before; }, 60000, 50))
        << "the menu did not open";
    std::string keys;
    for (int i = 0; i < n; ++i)
        keys += "Right ";
    // n = 2 sends "Right Right Down Return".
    Keys(keys + "Down Return");
}

bool Program::FindDialog(const std::string& title, wxPoint* origin) const
{
    return WaitFor([&] {
        // The title is anchored and quoted, so only an exact match counts.
        const std::string id =
            Shell("xdotool search --all --onlyvisible --pid " + std::to_string(m_process.pid()) + " --name " +
                  Quote("^" + title + "$") + " 2>/dev/null");
        const unsigned long window = std::strtoul(id.c_str(), nullptr, 10);
        if (window == 0)
            return false;
        const std::string geometry =
            Shell("xdotool getwindowgeometry --shell " + std::to_string(window) + " 2>/dev/null");
        std::istringstream in(geometry);
        std::string kv;
        bool gotX = false, gotY = false;
        while (in >> kv) {
            if (kv.rfind("X=", 0) == 0)
                origin->x = std::atoi(kv.c_str() + 2), gotX = true;
            else if (kv.rfind("Y=", 0) == 0)
                origin->y = std::atoi(kv.c_str() + 2), gotY = true;
        }
        // true only when both X and Y were read. *origin may be written even on a false return.
        return gotX && gotY;
    });
}

std::string Program::ReceiveBoxText(const WindowLayout& layout) const
{
    // The click puts the focus in the receive box so that select all and copy act on it.
    ClickAt(layout, "receive_box");
    Keys("ctrl+a ctrl+c");
    // The program answers the clipboard request from its event loop.
    return Shell("timeout 10 xclip -o -selection clipboard 2>/dev/null");
}

std::string Program::StatusPixels(const WindowLayout& layout) const
{
    // The same rectangle MeasureLayout captured, so the result compares with statusEmpty and
    // statusDisconnected.
    return ScreenPixels(wxRect(m_origin + layout.status.GetPosition(), layout.status.GetSize()));
}

bool Program::HoldsDevice(const std::string& device) const
{
    const std::string fdDir = "/proc/" + std::to_string(m_process.pid()) + "/fd";
    const std::string out = Shell("ls -l " + fdDir + " 2>/dev/null");
    // ls -l lines end in "-> target". The trailing newline requires the whole target, so
    // /dev/pts/3 does not match /dev/pts/30.
    return out.find("-> " + device + "\n") != std::string::npos;
}

// ---------------------------------------------------------------------------
// Spreadsheet and text

std::vector<std::string> SavedReadings(const std::string& xlsPath)
{
    // Reads the first sheet, rows from 1 to skip the header, column 1 only. Numbers are printed
    // with repr, so their value is exact.
    static const char kScript[] = "import sys, xlrd\n"
                                  "s = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)\n"
                                  "for r in range(1, s.nrows):\n"
                                  "    c = s.cell(r, 1)\n"
                                  "    if c.ctype == xlrd.XL_CELL_NUMBER:\n"
                                  "        print('number', repr(c.value))\n"
                                  "    else:\n"
                                  "        print('text', c.value)\n";
    int rc = 0;
    const std::string out =
        Shell("/usr/bin/python3 -c " + Quote(kScript) + " " + Quote(xlsPath) + " 2>/dev/null", &rc);
    std::vector<std::string> cells;
    // A nonzero exit (no python3, no xlrd, unreadable file) gives an empty vector.
    if (rc != 0)
        return cells;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        cells.push_back(line);
    return cells;
}

std::string ReadingOf(const std::string& line)
{
    std::string r;
    // "ST,GS,+0012.50g" gives "+0012.50".
    for (char c : line)
        if (c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9'))
            r += c;
    return r;
}

bool CellMatches(const std::string& cell, const std::string& reading)
{
    // Number cells compare numerically: "number 12.5" matches reading "+0012.50". The reading must
    // parse in full, so "" or "1.2.3" fails.
    if (cell.rfind("number ", 0) == 0) {
        char* end = nullptr;
        const double expected = std::strtod(reading.c_str(), &end);
        if (end == reading.c_str() || *end != '\0')
            return false;
        const double value = std::strtod(cell.c_str() + 7, nullptr);
        return std::abs(value - expected) < 1e-9;
    }
    // Text cells must equal the reading exactly.
    return cell == "text " + reading;
}

std::string Hex(const std::string& bytes)
{
    std::string h;
    char buf[4];
    for (unsigned char c : bytes) {
        // Two lowercase hex digits per byte: "A\n" gives "410a". buf holds those two digits and
        // the terminator.
        std::snprintf(buf, sizeof buf, "%02x", c);
        h += buf;
    }
    return h;
}

} // namespace e2e
