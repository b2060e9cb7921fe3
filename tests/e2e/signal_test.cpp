// Ctrl+C (SIGINT), kill (SIGTERM) and a logout (SIGHUP) end the real program
// as File -> Exit does: the settings changed in the session are saved, an
// open connection is closed, and the program ends normally (exit code 0,
// which it reaches only through OnExit).

#include <csignal>

#include "tests/e2e/e2e_support.h"

namespace e2e
{
namespace
{

class Signals : public ::testing::TestWithParam<std::tuple<int, bool>>
{
};

TEST_P(Signals, EndTheProgramAsFileExitDoes)
{
    const int sig = std::get<0>(GetParam());
    const bool connected = std::get<1>(GetParam());
    const WindowLayout layout = MeasureLayout(0);
    guitest::TempFolder run, cwd, logs;
    CopyProgram(run);
    std::unique_ptr<Balance> balance;
    if (connected) {
        balance.reset(new Balance(run.file("config/COM1"), logs.path(), {"--values", "1.5"}));
        ASSERT_FALSE(balance->device().empty()) << "simulator did not start";
    }
    const std::string out = logs.file("program.out");
    Program p(run.path(), cwd.path(), out);
    ASSERT_TRUE(p.windowFound());
    ASSERT_EQ(p.size(), layout.frameSize);
    if (connected) {
        p.ClickAt(layout, "connect");
        ASSERT_TRUE(WaitFor([&] { return p.HoldsDevice(balance->device()); }));
    }
    // One notch of the wheel over the baud-rate choice: 1200 to 2400. The
    // settings file is written only when the program ends.
    // The signal must come after the program took the notch: its text
    // ("1200" drawn over by "2400") is awaited on the screen.
    const wxPoint baud = p.origin() + layout["baud"];
    const wxRect text(baud.x - 30, baud.y - 8, 40, 16);
    const std::string before = ScreenPixels(text);
    Shell("xdotool mousemove " + std::to_string(baud.x) + " " + std::to_string(baud.y) + " click 5");
    ASSERT_TRUE(WaitFor([&] { return ScreenPixels(text) != before; })) << "the baud rate did not change";
    EXPECT_FALSE(run.exists("config/config"));

    ASSERT_TRUE(p.process().Signal(sig));
    EXPECT_EQ(p.process().Wait(30000), 0) << "the program did not end normally after signal " << sig;
    EXPECT_EQ(run.readFile("config/config"), (guitest::Bytes{0, 4, 0, 1, 0}));
    if (connected) {
        EXPECT_TRUE(WaitFor([&] { return !p.HoldsDevice(balance->device()); }));
    }
    const std::string said = Shell("cat " + Quote(out));
    EXPECT_EQ(said.find("CRITICAL"), std::string::npos) << said;
    EXPECT_EQ(said.find("assert"), std::string::npos) << said;
}

// Started under nohup (SIGHUP ignored), a logout leaves the program
// running; SIGTERM still ends it.
TEST(SignalsIgnoredAtStart, StayIgnored)
{
    const WindowLayout layout = MeasureLayout(0);
    guitest::TempFolder run, cwd, logs;
    CopyProgram(run);
    Program p(run.path(), cwd.path(), logs.file("program.out"), {SIGHUP});
    ASSERT_TRUE(p.windowFound());
    ASSERT_TRUE(p.process().Signal(SIGHUP));
    // The window still answers: a click on Auto save shows its tick.
    const wxPoint box = p.origin() + layout["auto_save"];
    const wxRect tick(box.x - 40, box.y - 10, 80, 20);
    const std::string before = ScreenPixels(tick);
    p.ClickAt(layout, "auto_save");
    EXPECT_TRUE(WaitFor([&] { return ScreenPixels(tick) != before; })) << "the window no longer answers";
    EXPECT_TRUE(p.process().Running());
    EXPECT_FALSE(run.exists("config/config"));
    ASSERT_TRUE(p.process().Signal(SIGTERM)) << "the program ended on SIGHUP";
    EXPECT_EQ(p.process().Wait(30000), 0);
    EXPECT_EQ(run.readFile("config/config"), (guitest::Bytes{0, 3, 0, 1, 0}));
}

std::string Name(const ::testing::TestParamInfo<std::tuple<int, bool>>& info)
{
    const int sig = std::get<0>(info.param);
    const std::string name = sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : "SIGHUP";
    return name + (std::get<1>(info.param) ? "Connected" : "Idle");
}

INSTANTIATE_TEST_SUITE_P(EachSignal, Signals,
                         ::testing::Combine(::testing::Values(SIGINT, SIGTERM, SIGHUP), ::testing::Bool()), Name);

} // namespace
} // namespace e2e
