// Start-up time of the real program: the executable is copied into a fresh
// temporary run folder (with the built catalog in config/, no settings file)
// and started there; the time runs until the X server maps a top-level
// window titled "Kestrune V1.01". At that moment the CPU time of all the
// process's threads is taken too. Then, with the window up for another
// second, the process's peak memory (VmHWM) is read, and it is ended.
// Prints one "key=value" line and asserts nothing. Run on a display:
//
//   tests/with_display.sh build/tests/bench/startup_bench build/run/kestrune [RUNS]
//
// One start before the counted ones warms the display: the first GTK program
// on a display loads an OpenGL library to choose its visuals (unless, like
// this program, it turns GDK's OpenGL off) and leaves its choice on the root
// window for the next ones (until the server resets, which Xvfb does when
// its last client leaves: this bench stays connected throughout). Its time
// is printed apart, as first_ms.
//
// The map is seen as a MapNotify on the root window (SubstructureNotify), the
// same moment xdotool's --onlyvisible search would first find it, but without
// its polling interval.

#include "tests/bench/proc_status.h"
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
const char kTitle[] = "Kestrune V1.01";

bool CopyFile(const std::string& from, const std::string& to, mode_t mode)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    if (!in || !out)
        return false;
    out << in.rdbuf();
    out.close();
    return chmod(to.c_str(), mode) == 0;
}

bool HasTitle(Display* display, Window w)
{
    char* name = nullptr;
    bool match = false;
    if (XFetchName(display, w, &name) && name != nullptr) {
        match = std::strcmp(name, kTitle) == 0;
        XFree(name);
    }
    return match;
}

int IgnoreXError(Display*, XErrorEvent*) { return 0; } // a window may be gone by the time we ask

// CPU time of all threads of a running process so far, ended ones included.
double ProcessCpuMs(pid_t pid)
{
    clockid_t clock;
    timespec t;
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &t) != 0)
        return -1;
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct Run {
    double ms = -1;
    double cpuMs = -1; // all threads, until the map
    long vmhwmKb = -1;
};

Run StartOnce(Display* display, const std::string& program, const std::string& catalog)
{
    Run run;
    char folder[] = "/tmp/kestrune-startup-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return run;
    const std::string dir = folder;
    mkdir((dir + "/config").c_str(), 0755);
    const std::string exe = dir + "/kestrune";
    if (!CopyFile(program, exe, 0755)) {
        std::fprintf(stderr, "startup_bench: cannot copy %s\n", program.c_str());
        return run;
    }
    if (!catalog.empty())
        CopyFile(catalog, dir + "/config/cn.mo", 0644);

    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True); // nothing from an earlier run is left in the queue

    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder) != 0)
            _exit(127);
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto deadline = start + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        if (XPending(display) == 0) {
            pollfd p{ConnectionNumber(display), POLLIN, 0};
            poll(&p, 1, 100);
            continue;
        }
        XEvent ev;
        XNextEvent(display, &ev);
        if (ev.type == MapNotify && HasTitle(display, ev.xmap.window)) {
            run.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            run.cpuMs = ProcessCpuMs(pid);
            break;
        }
    }
    XSelectInput(display, DefaultRootWindow(display), NoEventMask);
    usleep(1000 * 1000);
    run.vmhwmKb = ProcStatusKb("/proc/" + std::to_string(pid) + "/status", "VmHWM");
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    for (const char* f : {"/config/cn.mo", "/config/config", "/kestrune"})
        unlink((dir + f).c_str());
    rmdir((dir + "/config").c_str());
    rmdir(folder);
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: startup_bench PROGRAM [RUNS]\n");
        return 2;
    }
    const std::string program = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10;
    std::string catalog = program.substr(0, program.rfind('/') + 1) + "config/cn.mo";
    if (access(catalog.c_str(), R_OK) != 0)
        catalog.clear();

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "startup_bench: no display\n");
        return 1;
    }
    XSetErrorHandler(IgnoreXError);
    const Run first = StartOnce(display, program, catalog);
    std::vector<double> times, cpuTimes;
    long peak = 0;
    for (int i = 0; i < runs; ++i) {
        const Run r = StartOnce(display, program, catalog);
        if (r.ms < 0) {
            std::fprintf(stderr, "startup_bench: no window titled \"%s\" within 60 s\n", kTitle);
            continue;
        }
        times.push_back(r.ms);
        cpuTimes.push_back(r.cpuMs);
        peak = std::max(peak, r.vmhwmKb);
    }
    XCloseDisplay(display);
    if (times.empty())
        return 1;
    std::sort(times.begin(), times.end());
    std::sort(cpuTimes.begin(), cpuTimes.end());
    std::printf("runs=%zu startup_median_ms=%.1f startup_min_ms=%.1f startup_max_ms=%.1f cpu_median_ms=%.1f "
                "first_ms=%.1f vmhwm_kb=%ld\n",
                times.size(), times[times.size() / 2], times.front(), times.back(), cpuTimes[cpuTimes.size() / 2],
                first.ms, peak);
    return 0;
}
