// Two programs started from one working folder, one reading a balance on
// COM1 and the other a balance on COM2, both with "Auto print " and "Auto
// save": their readings meet in the one data.xls, each program's complete
// and in its own order, none twice.

#include <algorithm>

#include "panel/vorntal_panel.h"
#include "tests/e2e/e2e_support.h"

namespace e2e
{
namespace
{

const WindowLayout& English()
{
    static const WindowLayout layout = MeasureLayout(0);
    return layout;
}

// Where the port choice sits in the main window, measured like the rest of
// the layout on a window built in this process.
wxPoint PortChoiceOffset()
{
    static const wxPoint offset = [] {
        guitest::TempFolder folder;
        guitest::TestApp().SetLanguage(0);
        myDocFrame* frame = guitest::OpenMainFrame(folder.path());
        guitest::PumpFor(300);
        const wxRect r = frame->m_panel->m_portChoice->GetScreenRect();
        const wxPoint at = wxPoint(r.x + r.width / 2, r.y + r.height / 2) - frame->GetScreenPosition();
        guitest::DestroyMainFrame(frame);
        guitest::PumpFor(200);
        return at;
    }();
    return offset;
}

// Values a balance prints: base + 0.01, base + 0.02, ... (distinct for each
// balance, and more than the test waits for).
std::vector<std::string> Values(int base)
{
    std::vector<std::string> values;
    for (int i = 1; i <= 60; ++i)
        values.push_back(std::to_string(base) + "." + (i < 10 ? "0" : "") + std::to_string(i));
    return values;
}

std::string Joined(const std::vector<std::string>& items, const char* sep)
{
    std::string all;
    for (const std::string& s : items)
        all += (all.empty() ? "" : sep) + s;
    return all;
}

class SharedFolder : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_run.path().empty());
        CopyProgram(m_run);
        English();
        PortChoiceOffset();
    }

    void TearDown() override
    {
        m_programs.clear();
        m_balances.clear();
        for (const std::string& path : m_outputs) {
            const std::string out = Shell("cat " + Quote(path));
            EXPECT_EQ(out.find("CRITICAL"), std::string::npos) << out;
            EXPECT_EQ(out.find("assert"), std::string::npos) << out;
            // Nothing about data.xls: no failed save, no other file.
            EXPECT_EQ(out.find("kestrune:"), std::string::npos) << out;
        }
    }

    // Opens the port choice and moves one item down: "COM2".
    void ChooseSecondPort(Program& p)
    {
        const std::string visible =
            "xdotool search --onlyvisible --pid " + std::to_string(p.process().pid()) + " 2>/dev/null | wc -l";
        const int before = std::atoi(Shell(visible).c_str());
        p.Click(PortChoiceOffset());
        EXPECT_TRUE(WaitFor([&] { return std::atoi(Shell(visible).c_str()) > before; }, 30000, 50))
            << "the port list did not open";
        p.Keys("Down Return");
        EXPECT_TRUE(WaitFor([&] { return std::atoi(Shell(visible).c_str()) == before; }, 30000, 50))
            << "the port list did not close";
    }

    guitest::TempFolder m_run, m_cwd, m_logs1, m_logs2;
    std::vector<std::unique_ptr<Balance>> m_balances;
    std::vector<std::unique_ptr<Program>> m_programs;
    std::vector<std::string> m_outputs;
};

TEST_F(SharedFolder, TwoProgramsOnTwoPortsSaveToOneFile)
{
    m_balances.emplace_back(new Balance(m_run.file("config/COM1"), m_logs1.path(), {"--values", Joined(Values(1), ",")}));
    m_balances.emplace_back(new Balance(m_run.file("config/COM2"), m_logs2.path(), {"--values", Joined(Values(2), ",")}));
    for (const auto& b : m_balances)
        ASSERT_FALSE(b->device().empty()) << "simulator did not start";

    for (int i = 0; i < 2; ++i) {
        m_outputs.push_back(m_logs1.file("program" + std::to_string(i + 1) + ".out"));
        m_programs.emplace_back(new Program(m_run.path(), m_cwd.path(), m_outputs.back()));
        Program& p = *m_programs.back();
        ASSERT_TRUE(p.windowFound()) << "no window of program " << i + 1;
        ASSERT_EQ(p.size(), English().frameSize);
        if (i == 1)
            ChooseSecondPort(p);
        p.ClickAt(English(), "auto_print");
        p.ClickAt(English(), "auto_save");
        p.ClickAt(English(), "connect");
        ASSERT_TRUE(WaitFor([&] { return p.HoldsDevice(m_balances[size_t(i)]->device()); }))
            << "program " << i + 1 << " is not on COM" << i + 1;
    }

    // Readings of program 1 are 1.xx, of program 2 are 2.xx.
    const std::string xls = m_cwd.file("data.xls");
    auto of = [](const std::vector<std::string>& all, int program) {
        std::vector<std::string> cells;
        for (const std::string& cell : all)
            if (cell.rfind("number " + std::to_string(program) + ".", 0) == 0)
                cells.push_back(cell);
        return cells;
    };
    const size_t kEach = 10;
    std::vector<std::string> seen;
    ASSERT_TRUE(WaitFor(
        [&] {
            seen = SavedReadings(xls);
            return of(seen, 1).size() >= kEach && of(seen, 2).size() >= kEach;
        },
        120000, 500))
        << "saved: " << of(seen, 1).size() << " and " << of(seen, 2).size();
    // Without a window manager the second window lies over the first: the
    // second ends first.
    for (int i = 1; i >= 0; --i) {
        Program& p = *m_programs[size_t(i)];
        p.ClickAt(English(), "disconnect");
        p.ChooseFirstCommandOfMenu(English(), 0);
        EXPECT_EQ(p.process().Wait(30000), 0) << "program " << i + 1 << " did not exit cleanly";
    }

    // Every cell is one of the two programs' readings; each program's are
    // the readings its balance sent, from the first on, in order, none
    // missing between and none twice.
    const std::vector<std::string> all = SavedReadings(xls);
    ASSERT_FALSE(all.empty()) << "xlrd cannot read " << xls;
    EXPECT_EQ(of(all, 1).size() + of(all, 2).size(), all.size()) << Joined(all, "\n");
    for (int program = 1; program <= 2; ++program) {
        SCOPED_TRACE("program " + std::to_string(program));
        std::vector<std::string> sent;
        for (const std::string& line : m_balances[size_t(program - 1)]->SentLines())
            if (!ReadingOf(line).empty())
                sent.push_back(ReadingOf(line));
        const std::vector<std::string> cells = of(all, program);
        ASSERT_GE(cells.size(), kEach);
        ASSERT_LE(cells.size(), sent.size());
        for (size_t i = 0; i < cells.size(); ++i)
            EXPECT_TRUE(CellMatches(cells[i], sent[i])) << i << ": " << cells[i] << " for " << sent[i];
    }
    EXPECT_TRUE(m_cwd.exists("data.xls"));
    EXPECT_FALSE(m_cwd.exists("data-1.xls"));
}

} // namespace
} // namespace e2e
