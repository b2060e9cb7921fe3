// The real program's window, connected through its own panel to the balance
// simulator, measured in one run of two equal phases with the data flowing:
//  - CPU of the whole process (GUI thread, receive loop, toolkit threads)
//    while connected, from getrusage, and how fast the receive box grew (to
//    show the data did arrive); where it goes: how often the receive loop,
//    the GUI thread and all other threads were put on a CPU (each wake-up of
//    a sleeping thread counts one) and the loop's CPU time per wake-up;
//  - then the GUI's event latency: every 10 ms a thread posts a CallAfter
//    with its time; the delay until the GUI thread runs it is what any event
//    (a click, a redraw) waits behind the receive display's work;
//  - peak memory (VmHWM) of the process at the end.
// Prints one "key=value" line and asserts nothing. Run on a display:
//
//   tests/with_display.sh build/tests/bench/connected_run/connected_bench
//       --sim build/tests/sim/balance_sim --mode idle|text|hex [--seconds 60] [--probe-ms 10]
// (one command line)
//
// idle: the simulator sends nothing; text and hex: it streams 16-byte
// balance lines at 1,000 bytes a second and the box shows them in that mode.
// The window is made by the program's own start-up (VorntalApp::OnInit);
// "COM1" is the link config/COM1 beside this binary, pointed at the
// simulator's terminal. data.xls would land in a temporary working folder.

#include "tests/bench/proc_status.h"
#include "app/doc_frame.h"
#include "app/vorntal_app.h"
#include "link/exe_dir.h"
#include "panel/vorntal_panel.h"

#include <wx/wx.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

VorntalApp& wxGetApp() { return *static_cast<VorntalApp*>(wxApp::GetInstance()); }

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
    std::string sim;
    std::string mode = "idle";
    int seconds = 60;
    int probeMs = 10;
};
Options g_opt;

double CpuSeconds(int who)
{
    rusage u;
    getrusage(who, &u);
    return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The simulator as a child process; the constructor returns once its link
// exists (it prints the terminal's path after making the link).
class Simulator {
public:
    Simulator(const std::string& link, bool stream)
    {
        int out[2];
        if (pipe(out) != 0) {
            std::perror("pipe");
            std::exit(1);
        }
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::vector<const char*> args = {g_opt.sim.c_str(), "--link", link.c_str()};
            if (stream) {
                args.push_back("--stream");
                args.push_back("1000");
                args.push_back("--values");
                args.push_back("123.56,-0.1,~5,2000.5,H");
            }
            args.push_back(nullptr);
            execv(args[0], const_cast<char* const*>(args.data()));
            std::perror("balance_sim");
            _exit(127);
        }
        close(out[1]);
        char c = 0;
        while (read(out[0], &c, 1) == 1 && c != '\n') {
        }
        close(out[0]);
        if (c != '\n') {
            std::fprintf(stderr, "connected_bench: the simulator did not start\n");
            std::exit(1);
        }
    }
    ~Simulator()
    {
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
    }

private:
    pid_t m_pid = -1;
};

// Runs f on the GUI thread and waits for it.
void OnGui(const std::function<void()>& f)
{
    std::promise<void> done;
    wxTheApp->CallAfter([&] {
        f();
        done.set_value();
    });
    done.get_future().wait();
}

void Click(wxButton* button)
{
    wxCommandEvent ev(wxEVT_COMMAND_BUTTON_CLICKED, button->GetId());
    ev.SetEventObject(button);
    button->HandleWindowEvent(ev);
}

struct Latency {
    double mean = 0, p99 = 0, max = 0;
    std::size_t samples = 0;
};

Latency Summarise(std::vector<double> ms)
{
    Latency l;
    if (ms.empty())
        return l;
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms)
        sum += v;
    l.mean = sum / ms.size();
    l.p99 = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    l.max = ms.back();
    l.samples = ms.size();
    return l;
}

// What the threads did between two looks at them.
struct Wakeups {
    ThreadRun loop;   // the receive loop
    ThreadRun gui;    // the GUI (main) thread
    ThreadRun others; // every other thread of the program and the toolkit
};

Wakeups CountWakeups(const std::map<int, ThreadRun>& beforeConnect, const std::map<int, ThreadRun>& before,
                     const std::map<int, ThreadRun>& after, int benchThread)
{
    Wakeups w;
    int loop = 0;
    std::map<int, ThreadRun> delta;
    for (const auto& t : after) {
        ThreadRun d = t.second;
        const auto b = before.find(t.first);
        if (b != before.end()) {
            d.cpuNs -= b->second.cpuNs;
            d.runs -= b->second.runs;
        }
        delta[t.first] = d;
        if (beforeConnect.count(t.first) == 0 && (loop == 0 || d.runs > delta[loop].runs))
            loop = t.first;
    }
    for (const auto& t : delta) {
        if (t.first == benchThread)
            continue; // this driver, asleep for the whole phase
        ThreadRun& into = t.first == loop ? w.loop : t.first == getpid() ? w.gui : w.others;
        into.cpuNs += t.second.cpuNs;
        into.runs += t.second.runs;
    }
    return w;
}

void Drive(myDocFrame* frame)
{
    const std::string link = ExecutableDirectory() + "/config/COM1";
    mkdir((ExecutableDirectory() + "/config").c_str(), 0755);
    const bool stream = g_opt.mode != "idle";
    Simulator sim(link, stream);

    VorntalPanel* panel = frame->m_panel;
    // The receive loop is the busiest of the threads that connecting starts
    // (the other is the port's writer).
    const std::map<int, ThreadRun> beforeConnect = ThreadRuns("/proc/self");
    bool connected = false;
    OnGui([&] {
        if (g_opt.mode == "hex") {
            panel->m_receiveTypeRadio->SetSelection(1);
            wxCommandEvent ev(wxEVT_COMMAND_RADIOBOX_SELECTED, panel->m_receiveTypeRadio->GetId());
            ev.SetInt(1);
            ev.SetEventObject(panel->m_receiveTypeRadio);
            panel->m_receiveTypeRadio->HandleWindowEvent(ev);
        }
        panel->m_portChoice->SetSelection(0); // COM1
        Click(panel->m_connectButton);
        connected = panel->m_disconnectButton->IsEnabled();
    });
    if (!connected) {
        std::fprintf(stderr, "connected_bench: the panel did not connect to %s\n", link.c_str());
        OnGui([&] { frame->Destroy(); });
        return;
    }
    std::this_thread::sleep_for(2s); // the loop and the stream settle

    // CPU first, alone: the probes below wake the GUI thread 100 times a
    // second and would cost more than the idle program itself.
    long boxBefore = 0, boxAfter = 0;
    OnGui([&] { boxBefore = panel->m_receiveText->GetLastPosition(); });
    const double cpuBefore = CpuSeconds(RUSAGE_SELF);
    const std::map<int, ThreadRun> runsBefore = ThreadRuns("/proc/self");
    auto start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(g_opt.seconds));
    OnGui([&] { boxAfter = panel->m_receiveText->GetLastPosition(); });
    const double cpuWall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpuBefore;
    const Wakeups wakeups =
        CountWakeups(beforeConnect, runsBefore, ThreadRuns("/proc/self"), static_cast<int>(syscall(SYS_gettid)));

    // Then the latency, as long again, with the data still flowing.
    std::mutex mutex;
    std::vector<double> delays;
    start = Clock::now();
    const auto end = start + std::chrono::seconds(g_opt.seconds);
    for (auto next = start; next < end; next += std::chrono::milliseconds(g_opt.probeMs)) {
        std::this_thread::sleep_until(next);
        const auto posted = Clock::now();
        wxTheApp->CallAfter([&mutex, &delays, posted] {
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - posted).count();
            std::lock_guard<std::mutex> lock(mutex);
            delays.push_back(ms);
        });
    }
    // The last probes are answered before this returns: CallAfter keeps order.
    OnGui([] {});

    OnGui([&] { Click(panel->m_disconnectButton); });
    Latency lat;
    {
        std::lock_guard<std::mutex> lock(mutex);
        lat = Summarise(delays);
    }
    std::printf("mode=%s seconds=%.1f cpu_percent=%.2f loop_wakeups_per_s=%.1f loop_us_per_wakeup=%.0f "
                "gui_wakeups_per_s=%.1f other_wakeups_per_s=%.1f latency_mean_ms=%.2f latency_p99_ms=%.2f "
                "latency_max_ms=%.2f samples=%zu box_chars_per_s=%.0f vmhwm_kb=%ld\n",
                g_opt.mode.c_str(), cpuWall, cpu * 100 / cpuWall, wakeups.loop.runs / cpuWall,
                wakeups.loop.runs > 0 ? wakeups.loop.cpuNs / 1e3 / wakeups.loop.runs : 0.0,
                wakeups.gui.runs / cpuWall, wakeups.others.runs / cpuWall, lat.mean, lat.p99, lat.max,
                lat.samples, (boxAfter - boxBefore) / cpuWall, ProcStatusKb("/proc/self/status", "VmHWM"));
    std::fflush(stdout);
    OnGui([&] { frame->Destroy(); });
}

class BenchApp : public VorntalApp {
public:
    bool OnInit() override
    {
        if (!VorntalApp::OnInit())
            return false;
        // Starts once the main loop runs with the window shown.
        CallAfter([this] { m_driver = std::thread(Drive, m_frame); });
        return true;
    }
    int OnExit() override
    {
        if (m_driver.joinable())
            m_driver.join();
        return VorntalApp::OnExit();
    }

private:
    std::thread m_driver;
};

bool ParseOptions(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--sim") {
            char* path = realpath(value, nullptr);
            g_opt.sim = path ? path : "";
            std::free(path);
            ++i;
        }
        else if (a == "--mode")
            g_opt.mode = value, ++i;
        else if (a == "--probe-ms")
            g_opt.probeMs = std::atoi(value), ++i;
        else if (a == "--seconds")
            g_opt.seconds = std::atoi(value), ++i;
        else
            return false;
    }
    return !g_opt.sim.empty() && g_opt.seconds > 0 &&
           (g_opt.mode == "idle" || g_opt.mode == "text" || g_opt.mode == "hex");
}

} // namespace

int main(int argc, char** argv)
{
    if (!ParseOptions(argc, argv)) {
        std::fprintf(stderr, "usage: connected_bench --sim BALANCE_SIM --mode idle|text|hex [--seconds N] [--probe-ms N]\n");
        return 2;
    }
    // data.xls is a name relative to the working directory.
    char folder[] = "/tmp/kestrune-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr || chdir(folder) != 0) {
        std::perror("working folder");
        return 1;
    }
    wxApp::SetInstance(new BenchApp);
    int one = 1;
    char* args[] = {argv[0], nullptr};
    const int rc = wxEntry(one, args);
    unlink((std::string(folder) + "/data.xls").c_str());
    rmdir(folder);
    return rc;
}
