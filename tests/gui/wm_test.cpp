// The window under a window manager (openbox on Xvfb, run by
// with_display.sh --wm): 682 x 500 is the frame's outer size, the title bar
// takes part of it, and still no group is cut off by the status line and
// GTK prints no warning at start-up.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "panel/vorntal_panel.h"
#include "tests/gui/gui_support.h"

using namespace guitest;

namespace
{

// Runs a shell command through popen and returns its standard output, or an empty string if the
// pipe cannot be opened; the exit status is not looked at.
std::string Shell(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    pclose(pipe);
    return out;
}

// The screen's pixels in r, 3 bytes each.
struct Pixels {
    wxRect r;
    std::string rgb;
    unsigned long at(int x, int y) const
    {
        // Byte offset of a screen point: for r at (10,20) with width 100, the point (12,21) gives
        // 3 * (1 * 100 + 2) = 306.
        const size_t i = 3 * (static_cast<size_t>(y - r.y) * r.width + (x - r.x));
        // Packs the pixel as 0xRRGGBB; a point past the data, or left of or above r, where the
        // size_t offset wraps to a huge value, gives 0xFFFFFFFF, which no 24-bit colour equals.
        return i + 2 < rgb.size() ? (static_cast<unsigned char>(rgb[i]) << 16 |
                                     static_cast<unsigned char>(rgb[i + 1]) << 8 | static_cast<unsigned char>(rgb[i + 2]))
                                  : 0xFFFFFFFFul;
    }
};

Pixels ScreenArea(const wxRect& r)
{
    char geometry[64];
    std::snprintf(geometry, sizeof geometry, "%dx%d+%d+%d", r.width, r.height, r.x, r.y);
    // Crops the root window to r with ImageMagick's import, as raw 8-bit RGB on standard output;
    // +repage drops the crop offset, for example "682x500+0+20".
    return {r, Shell(std::string("import -window root -crop ") + geometry + " +repage -depth 8 rgb:- 2>/dev/null")};
}

// Where the groups' frames and the status line are, relative to the client
// area's top-left corner.
struct Layout {
    std::map<std::string, wxRect> groups;
    wxRect status;
    wxSize client;
};

Layout Measure(myDocFrame* frame)
{
    Layout layout;
    // The client area's top-left on screen, moved up by the menu bar's height; layout rectangles
    // are relative to this point.
    const wxPoint origin = frame->ClientToScreen(wxPoint(0, 0)) - wxPoint(0, frame->GetMenuBar()->GetSize().y);
    // Only children named "groupBox" are taken, keyed by their UTF-8 label, so two groups with one
    // label would share an entry.
    for (wxWindow* child : frame->m_panel->GetChildren())
        if (child->GetName() == "groupBox")
            layout.groups[child->GetLabel().utf8_str().data()] = wxRect(child->GetScreenPosition() - origin, child->GetSize());
    layout.status = wxRect(frame->m_statusBar->GetScreenPosition() - origin, frame->m_statusBar->GetSize());
    // Kept to compare with the client window of the separately started program.
    layout.client = frame->GetClientSize();
    return layout;
}

// A group's lower edge, drawn: one of its last rows is a line of one colour
// across the group (not the status line's background) above the status line.
void ExpectLowerEdgeShown(const Pixels& screen, const wxPoint& origin, const Layout& layout, const std::string& group)
{
    SCOPED_TRACE(group);
    ASSERT_EQ(layout.groups.count(group), 1u);
    const wxRect box(layout.groups.at(group).GetPosition() + origin, layout.groups.at(group).GetSize());
    const wxRect status(layout.status.GetPosition() + origin, layout.status.GetSize());
    // The group's bottom row must lie above the status line's top row.
    EXPECT_LT(box.GetBottom(), status.GetTop()) << "the status line lies over the group";
    // The status line's colour is sampled at its centre, so a row of that colour does not count as
    // the edge.
    const unsigned long statusColour = screen.at(status.x + status.width / 2, status.y + status.height / 2);
    bool line = false;
    // Tries the group's last three rows; a row is the edge when one colour other than the status
    // colour covers at least 90% of it, 8 px in from each side; for a 200 px group that is 184
    // pixels, so 166 of one colour.
    for (int y = box.GetBottom(); y > box.GetBottom() - 3 && !line; --y) {
        std::map<unsigned long, int> counts;
        const int left = box.x + 8, right = box.GetRight() - 8;
        for (int x = left; x <= right; ++x)
            ++counts[screen.at(x, y)];
        for (const auto& c : counts)
            line = line || (c.first != statusColour && c.second * 10 >= (right - left + 1) * 9);
    }
    EXPECT_TRUE(line) << "no lower edge drawn at rows " << box.GetBottom() - 2 << ".." << box.GetBottom();
}

void ExpectNothingCutOff(myDocFrame* frame)
{
    // Checks that the panel is at least the sizer's minimum and that every child lies wholly
    // inside the panel on screen.
    VorntalPanel* panel = frame->m_panel;
    const wxSize minimum = frame->m_sizer->GetMinSize();
    EXPECT_GE(panel->GetSize().x, minimum.x);
    EXPECT_GE(panel->GetSize().y, minimum.y);
    const wxRect inside = panel->GetScreenRect();
    for (wxWindow* child : panel->GetChildren())
        EXPECT_TRUE(inside.Contains(child->GetScreenRect()))
            << child->GetName() << " \"" << child->GetLabel() << "\" reaches out of the panel";
}

// Waits until the window manager has framed the window: its outer size is
// then what the program asked for, and the client area is smaller.
bool WaitForFrame(myDocFrame* frame)
{
    // Framed means shown on screen, outer size 682 x 500, and client, menu bar and status line
    // together shorter than 500, so decorations took part of the height.
    const bool framed = PumpUntil([&] {
        return frame->IsShownOnScreen() && frame->GetSize() == wxSize(682, 500) &&
               frame->GetClientSize().y + frame->GetMenuBar()->GetSize().y + frame->m_statusBar->GetSize().y < 500;
    });
    // A further 400 ms lets the window finish drawing.
    PumpFor(400);
    return framed;
}

} // namespace

TEST_F(MainWindowTest, UnderAWindowManagerTheFrameKeepsItsSizeAndNothingIsCutOff)
{
    std::filesystem::create_directories(KESTRUNE_TEST_SCREENSHOT_DIR);
    // Language 0 is English and 1 Chinese; each gets a new frame, destroyed at the end of its
    // turn.
    for (int language : {0, 1}) {
        SCOPED_TRACE(language == 0 ? "English" : "Chinese");
        TestApp().SetLanguage(language);
        myDocFrame* frame = OpenFrame();
        ASSERT_TRUE(WaitForFrame(frame)) << "never framed: " << frame->GetSize().x << "x" << frame->GetSize().y;
        ExpectNothingCutOff(frame);
        const Layout layout = Measure(frame);
        // The same origin as in Measure, so adding it to the layout rectangles gives screen
        // positions.
        const wxPoint origin = frame->ClientToScreen(wxPoint(0, 0)) - wxPoint(0, frame->GetMenuBar()->GetSize().y);
        // The whole outer frame is captured, so every group and the status line fall inside the
        // pixels.
        const Pixels screen = ScreenArea(frame->GetScreenRect());
        for (const auto& group : layout.groups)
            ExpectLowerEdgeShown(screen, origin, layout, group.first);
        EXPECT_TRUE(SaveScreenshot(frame, std::string(KESTRUNE_TEST_SCREENSHOT_DIR) + "/window-wm-" +
                                              (language == 0 ? "en" : "cn") + ".png"));
        DestroyMainFrame(frame);
    }
}

// Where the panel needs more than the frame leaves it, the client area
// grows to the panel's minimum.
TEST_F(MainWindowTest, AClientAreaShortOfThePanelsMinimumGrows)
{
    myDocFrame* frame = OpenFrame();
    ASSERT_TRUE(WaitForFrame(frame));
    const wxSize before = frame->GetClientSize();
    // A minimum height of 420 for the receive box lifts the sizer's minimum above the current
    // client height, which the next assertion checks.
    frame->m_panel->m_receiveText->SetMinSize(wxSize(-1, 420));
    frame->m_panel->Layout();
    const wxSize minimum = frame->m_sizer->GetMinSize();
    ASSERT_GT(minimum.y, before.y);
    // The client area must grow to at least the minimum height while its width stays the same.
    frame->GrowClientToPanelMinimum();
    ASSERT_TRUE(PumpUntil([&] { return frame->GetClientSize().y >= minimum.y; }))
        << frame->GetClientSize().y << " < " << minimum.y;
    EXPECT_EQ(frame->GetClientSize().x, before.x);
    PumpFor(300);
    ExpectNothingCutOff(frame);
}

// The program itself: no GTK warning, the same client area as measured
// here, and the groups' lower edges on the screen.
TEST_F(MainWindowTest, TheProgramUnderAWindowManagerStartsCleanly)
{
    // A frame opened in the test process gives the reference layout; it is destroyed before the
    // program starts.
    myDocFrame* probe = OpenFrame();
    ASSERT_TRUE(WaitForFrame(probe));
    const Layout layout = Measure(probe);
    DestroyMainFrame(probe);

    m_folder.copyFile(KESTRUNE_TEST_PROGRAM, "run/kestrune");
    m_folder.copyFile(BuiltCatalog(), "run/config/cn.mo");
    // The copied program is made executable.
    chmod(m_folder.file("run/kestrune").c_str(), 0755);
    const std::string out = m_folder.file("program.out");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's standard error, where GTK warnings appear, goes to program.out, and it runs
        // from the temporary root rather than its run folder; 126 if either step fails, 127 if
        // execl fails.
        if (freopen(out.c_str(), "w", stderr) == nullptr || chdir(m_folder.path().c_str()) != 0)
            _exit(126);
        const std::string exe = m_folder.file("run/kestrune");
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    unsigned long window = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (window == 0 && std::chrono::steady_clock::now() < deadline) {
        // xdotool prints the window's decimal id; with no match the output is empty, strtoul gives
        // 0 and the search repeats. --pid limits the search to the child.
        window = std::strtoul(Shell("xdotool search --onlyvisible --pid " + std::to_string(child) +
                                    " --name '^Kestrune V1.01$' 2>/dev/null")
                                  .c_str(),
                              nullptr, 10);
        if (window == 0)
            usleep(100 * 1000);
    }
    ASSERT_NE(window, 0u) << "no window of the program";
    // Its client window's place and size once the window manager is done.
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    wxPoint origin;
    wxSize size, last;
    // Reads the window's size and its position on the root every 100 ms until the size has stayed
    // the same over five reads in a row, or the deadline passes.
    for (int settled = 0; settled < 5 && std::chrono::steady_clock::now() < deadline;) {
        XWindowAttributes attributes;
        Window ignored;
        int x = 0, y = 0;
        if (XGetWindowAttributes(display, window, &attributes) &&
            XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &ignored)) {
            origin = wxPoint(x, y);
            size = wxSize(attributes.width, attributes.height);
        }
        // Any change in size sets the count back to zero.
        settled = size == last ? settled + 1 : 0;
        last = size;
        usleep(100 * 1000);
    }
    XCloseDisplay(display);
    const int statusBottom = layout.status.GetBottom() + 1;
    // The program's window should be as wide as the reference client area and reach from the
    // layout's origin down to the status line's last row, so its height is that row plus one.
    EXPECT_EQ(size, wxSize(layout.client.x, statusBottom));
    // The program's window starts at origin, so layout positions plus origin index these pixels
    // just as in the in-process test.
    const Pixels screen = ScreenArea(wxRect(origin, size));
    for (const auto& group : layout.groups)
        ExpectLowerEdgeShown(screen, origin, layout, group.first);
    // Captured with import through the shell, since the window belongs to another process.
    Shell("mkdir -p '" + std::string(KESTRUNE_TEST_SCREENSHOT_DIR) + "' && import -window root -crop " +
          std::to_string(size.x) + "x" + std::to_string(size.y) + "+" + std::to_string(origin.x) + "+" +
          std::to_string(origin.y) + " +repage '" + KESTRUNE_TEST_SCREENSHOT_DIR + "/program-wm.png'");

    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    // SIGTERM must end the program with a normal exit and status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::ifstream in(out);
    std::stringstream said;
    said << in.rdbuf();
    // Any GTK CRITICAL or WARNING on standard error fails the test.
    EXPECT_EQ(said.str().find("CRITICAL"), std::string::npos) << said.str();
    EXPECT_EQ(said.str().find("WARNING"), std::string::npos) << said.str();
}
