// Receive box benchmark: the GUI thread's time per shown chunk, as the
// receive loop delivers them (up to 100 bytes, about 10 a second), with 0, 1,
// 5 and 10 MB already in the box; and, to choose the line bound, the cost of
// one append against the length of the line it lands on. Prints figures and
// asserts nothing. Run it on a display (tests/with_display.sh works):
//
//   tests/with_display.sh build/tests/bench/receive_box_bench [--no-sweep]

#include "app/doc_frame.h"
#include "app/vorntal_app.h"
#include "panel/vorntal_panel.h"

#include <wx/wx.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

VorntalApp& wxGetApp() { return *static_cast<VorntalApp*>(wxApp::GetInstance()); }

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
    double mean, p95;
};

Figures Summarise(std::vector<double> ms)
{
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms)
        sum += v;
    return {sum / ms.size(), ms[ms.size() * 95 / 100]};
}

// What a device sends, cut into the loop's chunks of up to 100 bytes.
std::string Chunk(int kind, int i)
{
    if (kind == 0) {
        // A balance: 16-character lines, CR LF.
        char line[32];
        std::snprintf(line, sizeof line, "+ %8.2f g  \r\n", i * 0.01);
        std::string s;
        while (s.size() + 16 <= 96)
            s += line;
        return s;
    }
    return std::string(100, static_cast<char>('a' + i % 26)); // no line ends
}

// Fills the box up to `chars` characters with what the panel itself makes of
// the device's data: short lines, or lines of the bound's length.
void Prefill(wxTextCtrl* box, std::size_t chars, std::size_t lineLength)
{
    const wxString line = wxString('x', lineLength - 1) + "\n";
    wxString block;
    while (block.length() < 256 * 1024)
        block += line;
    while (box->GetLastPosition() < static_cast<long>(chars))
        box->AppendText(block);
}

// GUI-thread time of showing `count` chunks: the hand-over is queued as the
// receive thread would queue it, then the queued work runs and is timed.
Figures TimeChunks(VorntalPanel* panel, int kind, int count)
{
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const std::string c = Chunk(kind, i);
        panel->ShowReceived(reinterpret_cast<const unsigned char*>(c.data()), static_cast<int>(c.size()));
        const auto t0 = Clock::now();
        wxTheApp->ProcessPendingEvents();
        ms.push_back(Ms(Clock::now() - t0));
        if (i % 20 == 0)
            wxTheApp->Yield(true); // let the view lay out and draw, as between real chunks
    }
    return Summarise(ms);
}

void LineLengthSweep(wxFrame* frame)
{
    std::printf("\nOne append of 100 characters to a line already holding L characters\n");
    std::printf("(multi-line, read-only box as the panel's; mean and 95th percentile of 100 appends)\n");
    std::printf("%10s %12s %12s\n", "L", "mean ms", "p95 ms");
    for (std::size_t len : {200u, 500u, 700u, 1000u, 1500u, 2000u, 5000u}) {
        auto* box = new wxTextCtrl(frame, wxID_ANY, "", wxDefaultPosition, wxSize(400, 300),
                                   wxTE_MULTILINE | wxTE_READONLY);
        frame->Layout();
        wxTheApp->Yield(true);
        std::vector<double> ms;
        box->AppendText(wxString('y', len - 100));
        for (int i = 0; i < 100; ++i) {
            box->Remove(box->GetLastPosition() - 100, box->GetLastPosition());
            const auto t0 = Clock::now();
            box->AppendText(wxString('z', 100));
            ms.push_back(Ms(Clock::now() - t0));
            if (i % 20 == 0)
                wxTheApp->Yield(true);
        }
        const Figures f = Summarise(ms);
        std::printf("%10zu %12.3f %12.3f\n", len, f.mean, f.p95);
        box->Destroy();
    }
}

} // namespace

int main(int argc, char** argv)
{
    wxApp::SetInstance(new VorntalApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "cannot start the toolkit (no display?)\n");
        return 1;
    }
    {
        auto* frame = new myDocFrame(nullptr, wxID_ANY, "Kestrune V1.01", wxDefaultPosition, wxSize(682, 500),
                                     wxDEFAULT_FRAME_STYLE);
        frame->Show();
        wxTheApp->Yield(true);
        VorntalPanel* panel = frame->m_panel;

        std::printf("Receive box: GUI-thread time per shown chunk (line bound %zu characters)\n",
                    ReceiveLineGuard::kMaxLine);
        std::printf("%-22s %8s %12s %12s\n", "data", "box MB", "mean ms", "p95 ms");
        const char* names[] = {"text, CR LF lines", "text, no line ends", "hex"};
        for (int mode = 0; mode < 3; ++mode) {
            const int kind = mode == 0 ? 0 : 1;
            wxCommandEvent none;
            panel->m_receiveMode = mode == 2 ? 1 : 0;
            const std::size_t lineLength = mode == 0 ? 16 : ReceiveLineGuard::kMaxLine;
            for (std::size_t mb : {0u, 1u, 5u, 10u}) {
                panel->OnClear(none); // the prefill ends with a line end, as the guard assumes
                Prefill(panel->m_receiveText, mb * 1000 * 1000, lineLength);
                const Figures f = TimeChunks(panel, kind, 200);
                std::printf("%-22s %8zu %12.3f %12.3f\n", names[mode], mb, f.mean, f.p95);
                std::fflush(stdout);
            }
        }
        if (argc < 2 || std::string(argv[1]) != "--no-sweep")
            LineLengthSweep(frame);
        frame->Destroy();
        wxTheApp->Yield(true);
    }
    wxEntryCleanup();
    return 0;
}
