// The real program, copied into a run folder whose config/COM1 leads to the
// balance simulator, driven by clicks and keys through the X server.

#include <algorithm>
#include <chrono>
#include <sys/stat.h>
#include <thread>

#include "tests/e2e/e2e_support.h"

namespace e2e
{
namespace
{

// While these tests run, keys held down never repeat: a key whose release
// comes late (xdotool held up on a busy machine) would type itself again or
// move a menu past the wanted entry. The display gets its setting back.
class KeyRepeatOff : public ::testing::Environment
{
  public:
    void SetUp() override { m_wasOn = SetKeyRepeat(false); }
    void TearDown() override
    {
        if (m_wasOn)
            SetKeyRepeat(true);
    }

  private:
    bool m_wasOn = false;
};
::testing::Environment* const g_keyRepeatOff = ::testing::AddGlobalTestEnvironment(new KeyRepeatOff);

const WindowLayout& English()
{
    static const WindowLayout layout = MeasureLayout(0);
    return layout;
}

const WindowLayout& Chinese()
{
    static const WindowLayout layout = MeasureLayout(1);
    return layout;
}

std::string Joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& l : lines)
        all += l + "\r\n";
    return all;
}

// count distinct values, so that each saved reading points at one sent line;
// signs alternate and the widths vary.
std::string DistinctValues(int count)
{
    std::string list;
    for (int i = 1; i <= count; ++i) {
        const int hundredths = i * 37;
        list += (list.empty() ? "" : ",") + std::string(i % 2 ? "-" : "") + std::to_string(hundredths / 100) + "." +
                std::to_string(hundredths % 100 / 10) + std::to_string(hundredths % 10);
    }
    return list;
}

// Where the saved cells sit among the sent readings: each cell is the next
// line's reading, except that the first may be the tail of a line whose
// start went by before the connect. -1 when they do not line up.
long FirstSentLineOf(const std::vector<std::string>& cells, const std::vector<std::string>& sent)
{
    if (cells.empty())
        return -1;
    for (std::size_t start = 0; start + cells.size() <= sent.size(); ++start) {
        const std::string& first = sent[start];
        bool tail = false;
        for (std::size_t cut = 0; cut < first.size() && !tail; ++cut)
            tail = CellMatches(cells[0], first.substr(cut));
        if (!tail)
            continue;
        std::size_t i = 1;
        while (i < cells.size() && CellMatches(cells[i], sent[start + i]))
            ++i;
        if (i == cells.size())
            return static_cast<long>(start);
    }
    return -1;
}

class EndToEnd : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_run.path().empty());
        CopyProgram(m_run);
        // Measured before anything of the program is on the screen.
        English();
        Chinese();
    }

    void StartBalance(const std::vector<std::string>& options)
    {
        m_balance.reset(new Balance(m_run.file("config/COM1"), m_logs.path(), options));
        ASSERT_FALSE(m_balance->device().empty()) << "simulator did not start";
    }

    Program& Start(const std::string& outName = "program.out")
    {
        m_outputs.push_back(m_logs.file(outName));
        m_programs.emplace_back(new Program(m_run.path(), m_cwd.path(), m_outputs.back()));
        Program& p = *m_programs.back();
        EXPECT_TRUE(p.windowFound()) << "no window of the program";
        // The measured offsets hold only for a window of the measured size.
        EXPECT_EQ(p.size(), English().frameSize);
        return p;
    }

    void TearDown() override
    {
        if (HasFailure()) {
            // What the screen showed, for the run's artifacts.
            const std::string dir = KESTRUNE_TEST_SCREENSHOT_DIR;
            const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
            Shell("mkdir -p " + Quote(dir) + " && import -window root " + Quote(dir + "/e2e-" + name + ".png"));
        }
        m_programs.clear();
        m_balance.reset();
        // Complaints of the toolkit or our own asserts in the program's output.
        for (const std::string& path : m_outputs) {
            const std::string out = Shell("cat " + Quote(path));
            EXPECT_EQ(out.find("CRITICAL"), std::string::npos) << out;
            EXPECT_EQ(out.find("assert"), std::string::npos) << out;
        }
    }

    // Exit through the File menu (the first menu) and wait for a clean end.
    void CloseThroughFileMenu(Program& p, const WindowLayout& layout)
    {
        p.ChooseFirstCommandOfMenu(layout, 0);
        EXPECT_EQ(p.process().Wait(30000), 0) << "program did not exit cleanly";
    }

    std::size_t PrintCount() const { return m_balance->PrintCommandTimes().size(); }

    // The readings of the lines the balance sent; each line is lineLength
    // characters with its CR LF.
    std::vector<std::string> SentReadings(std::size_t lineLength) const
    {
        std::vector<std::string> readings;
        for (const std::string& line : m_balance->SentLines()) {
            EXPECT_EQ(line.size() + 2, lineLength) << line;
            readings.push_back(ReadingOf(line));
        }
        return readings;
    }

    // Two print commands in one send: the balance answers both in one
    // write, the program reads both lines as one chunk (one " 0x" in the
    // hex display) and saves two rows, in order.
    void TwoLinesInOneChunk(const std::vector<std::string>& format, std::size_t lineLength)
    {
        std::vector<std::string> options{"--values", "12.34,-0.1"};
        options.insert(options.end(), format.begin(), format.end());
        StartBalance(options);
        Program& p = Start();
        p.ClickAt(English(), "auto_save");
        p.ClickAt(English(), "receive_type.1");
        p.ClickAt(English(), "connect");
        ASSERT_TRUE(WaitFor([&] { return p.HoldsDevice(m_balance->device()); }));
        p.ClickAt(English(), "send_type.1");
        p.ClickAt(English(), "send_text");
        p.Type("1b501b50");
        p.ClickAt(English(), "send");

        const std::string xls = m_cwd.file("data.xls");
        ASSERT_TRUE(WaitFor([&] { return SavedReadings(xls).size() >= 2; }, 60000, 300))
            << "data.xls has " << SavedReadings(xls).size() << " readings";
        p.ClickAt(English(), "disconnect");
        ASSERT_TRUE(WaitFor([&] { return !p.HoldsDevice(m_balance->device()); }));

        const std::vector<std::string> sent = m_balance->SentLines();
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(p.ReceiveBoxText(English()), " 0x" + Hex(Joined(sent)));
        const std::vector<std::string> readings = SentReadings(lineLength);
        EXPECT_EQ(readings, (std::vector<std::string>{"+12.34", "-0.1"}));
        const std::vector<std::string> cells = SavedReadings(xls);
        ASSERT_EQ(cells.size(), 2u);
        EXPECT_TRUE(CellMatches(cells[0], "+12.34")) << cells[0];
        EXPECT_TRUE(CellMatches(cells[1], "-0.1")) << cells[1];
        CloseThroughFileMenu(p, English());
    }

    // A balance that prints on its own at 1,000 bytes/s, faster than the
    // program takes them in: many lines share a read and lines are cut
    // across reads. Every line becomes its own row, in order, and nothing
    // else is saved.
    void ContinuousStream(const std::vector<std::string>& format, std::size_t lineLength)
    {
        std::vector<std::string> options{"--stream", "1000", "--values", DistinctValues(5000)};
        options.insert(options.end(), format.begin(), format.end());
        StartBalance(options);
        Program& p = Start();
        p.ClickAt(English(), "auto_save");
        p.ClickAt(English(), "connect");

        const std::string xls = m_cwd.file("data.xls");
        const std::size_t wanted = 150;
        ASSERT_TRUE(WaitFor([&] { return SavedReadings(xls).size() >= wanted; }, 90000, 300))
            << "data.xls has " << SavedReadings(xls).size() << " readings";
        p.ClickAt(English(), "disconnect");
        ASSERT_TRUE(WaitFor([&] { return !p.HoldsDevice(m_balance->device()); }));

        // The balance logs each line before it goes out, so every saved
        // reading is among these.
        const std::vector<std::string> cells = SavedReadings(xls);
        const std::vector<std::string> sent = SentReadings(lineLength);
        ASSERT_GE(cells.size(), wanted);
        const long start = FirstSentLineOf(cells, sent);
        if (start < 0) {
            std::string both;
            for (std::size_t i = 0; i < std::max(cells.size(), sent.size()) && i < 400; ++i)
                both += std::to_string(i) + ": " + (i < cells.size() ? cells[i] : "-") + " | " +
                        (i < sent.size() ? sent[i] : "-") + "\n";
            ADD_FAILURE() << "saved readings are not the sent lines in order (cell | sent):\n" << both;
        }
        CloseThroughFileMenu(p, English());
    }

    guitest::TempFolder m_run, m_cwd, m_logs;
    std::unique_ptr<Balance> m_balance;
    std::vector<std::unique_ptr<Program>> m_programs;
    std::vector<std::string> m_outputs;
};

TEST_F(EndToEnd, AutoPrintAndSaveFillTheSpreadsheetAndTheReceiveBox)
{
    StartBalance({"--values", "12.34,-0.1,~7.5,H,1000.25"});
    Program& p = Start();
    p.ClickAt(English(), "auto_print");
    p.ClickAt(English(), "auto_save");
    p.ClickAt(English(), "connect");

    const std::string xls = m_cwd.file("data.xls");
    ASSERT_TRUE(WaitFor([&] { return SavedReadings(xls).size() >= 6; }, 90000, 500))
        << "data.xls has " << SavedReadings(xls).size() << " readings";

    // Each saved reading is the next line's, in order; the overload line gives none.
    // The file first: the simulator logs a line before it sends it, so every
    // saved reading's line is in the log read after it, however long the
    // file took to read.
    const std::vector<std::string> cells = SavedReadings(xls);
    std::vector<std::string> expected;
    for (const std::string& line : m_balance->SentLines())
        if (!ReadingOf(line).empty())
            expected.push_back(ReadingOf(line));
    ASSERT_LE(cells.size(), expected.size());
    for (std::size_t i = 0; i < cells.size(); ++i)
        EXPECT_TRUE(CellMatches(cells[i], expected[i])) << i << ": " << cells[i] << " for " << expected[i];

    // The interval is 1 s in cycles of 100 ms, and the counter restarts at 1.
    const std::vector<long long> times = m_balance->PrintCommandTimes();
    ASSERT_GE(times.size(), 6u);
    std::vector<long long> gaps;
    for (std::size_t i = 1; i < times.size(); ++i)
        gaps.push_back(times[i] - times[i - 1]);
    std::vector<long long> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_GE(sorted.front(), 950) << "print commands came too fast";
    EXPECT_GE(sorted[sorted.size() / 2], 1050);
    // Cycles stretch on a busy machine; the exact count of cycles is the
    // receive loop's own test.
    EXPECT_LE(sorted[sorted.size() / 2], 3000);
    // Nothing but print commands went out.
    const std::string sentToBalance = m_balance->ReceivedBytes();
    std::string commands;
    while (commands.size() < sentToBalance.size())
        commands += "\x1bP\r\n";
    EXPECT_EQ(Hex(sentToBalance), Hex(commands));

    // Text display: the lines as they came, whole and in order.
    std::string box;
    ASSERT_TRUE(WaitFor(
        [&] {
            box = p.ReceiveBoxText(English());
            return std::count(box.begin(), box.end(), '\n') >= 3;
        },
        30000, 300));
    const std::string all = Joined(m_balance->SentLines());
    EXPECT_EQ(all.compare(0, box.size(), box), 0) << "box:\n" << box << "\nsent:\n" << all;

    // Hex display after Clear: " 0x" and two lower-case digits a byte, for
    // each chunk; the chunks are whole lines here.
    p.ClickAt(English(), "receive_type.1");
    p.ClickAt(English(), "clear");
    ASSERT_TRUE(WaitFor(
        [&] {
            box = p.ReceiveBoxText(English());
            std::size_t pieces = 0;
            for (std::size_t at = box.find(" 0x"); at != std::string::npos; at = box.find(" 0x", at + 1))
                ++pieces;
            return pieces >= 2;
        },
        30000, 300));
    std::string decoded;
    std::size_t pos = 0;
    while (pos < box.size()) {
        ASSERT_EQ(box.compare(pos, 3, " 0x"), 0) << box;
        pos += 3;
        std::size_t end = box.find(' ', pos);
        if (end == std::string::npos)
            end = box.size();
        const std::string digits = box.substr(pos, end - pos);
        ASSERT_TRUE(!digits.empty() && digits.size() % 2 == 0 &&
                    digits.find_first_not_of("0123456789abcdef") == std::string::npos)
            << box;
        for (std::size_t i = 0; i < digits.size(); i += 2)
            decoded += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
        pos = end;
    }
    const std::string later = Joined(m_balance->SentLines());
    const std::size_t at = later.find(decoded);
    ASSERT_NE(at, std::string::npos) << Hex(decoded);
    EXPECT_TRUE(at == 0 || later[at - 1] == '\n');
    EXPECT_EQ(decoded.substr(decoded.size() - 2), "\r\n");

    // Closing while connected ends cleanly and writes the panel's selections.
    CloseThroughFileMenu(p, English());
    EXPECT_EQ(m_run.readFile("config/config"), (guitest::Bytes{0, 3, 0, 1, 0}));
    // The readings confirmed so far are all in the file.
    EXPECT_GE(SavedReadings(xls).size(), cells.size());
}

TEST_F(EndToEnd, TwoLinesInOneChunkGiveTwoRows) { TwoLinesInOneChunk({}, 16); }

TEST_F(EndToEnd, TwoLinesInOneChunkGiveTwoRowsWithId) { TwoLinesInOneChunk({"--id"}, 22); }

TEST_F(EndToEnd, ContinuousStreamSavesEveryLine) { ContinuousStream({}, 16); }

TEST_F(EndToEnd, ContinuousStreamSavesEveryLineWithId) { ContinuousStream({"--id"}, 22); }

TEST_F(EndToEnd, SendsTextWithEachLineEndingAndHex)
{
    StartBalance({});
    Program& p = Start();
    p.ClickAt(English(), "connect");
    ASSERT_TRUE(WaitFor([&] { return p.HoldsDevice(m_balance->device()); }));

    std::string expected;
    auto sendAndExpect = [&](const std::string& bytes) {
        p.ClickAt(English(), "send");
        expected += bytes;
        EXPECT_TRUE(WaitFor([&] { return m_balance->ReceivedBytes() == expected; }))
            << "got " << Hex(m_balance->ReceivedBytes()) << ", want " << Hex(expected);
    };

    p.ClickAt(English(), "send_text");
    p.Type("hello 1");
    sendAndExpect("hello 1");
    p.ClickAt(English(), "line_end.1");
    sendAndExpect("hello 1\r\n");
    p.ClickAt(English(), "line_end.2");
    sendAndExpect("\x1bhello 1\r\n");

    // Hex: pairs of digits or letters in either case; no line ending.
    p.ClickAt(English(), "send_type.1");
    p.ClickAt(English(), "send_text");
    p.Keys("ctrl+a");
    p.Type("48454c4C4f0D0a");
    sendAndExpect("HELLO\r\n");
    // An odd count of digits sends nothing ("err!"): the next send follows directly.
    p.ClickAt(English(), "send_text");
    p.Keys("ctrl+a");
    p.Type("4g1");
    p.ClickAt(English(), "send");
    p.ClickAt(English(), "send_text");
    p.Keys("ctrl+a");
    p.Type("00ff7e");
    sendAndExpect(std::string("\x00\xff\x7e", 3));

    p.ClickAt(English(), "disconnect");
    EXPECT_TRUE(WaitFor([&] { return !p.HoldsDevice(m_balance->device()); }));
    CloseThroughFileMenu(p, English());
}

TEST_F(EndToEnd, ChineseWhileConnectedEndsTheConnectionAndTheProgramGoesOn)
{
    m_run.writeFile("config/config", {0, 6, 1, 2, 0});
    StartBalance({});
    Program& p = Start();
    p.ClickAt(English(), "auto_print");
    p.ClickAt(English(), "connect");
    ASSERT_TRUE(WaitFor([&] { return PrintCount() >= 2; }));

    p.ChooseFirstCommandOfMenu(English(), 2); // Options, "Language Selection"
    wxPoint dialog;
    ASSERT_TRUE(p.FindDialog("Language Selection", &dialog));
    p.Click(dialog - p.origin() + English()["dialog.lang.1"]);
    p.Click(dialog - p.origin() + English()["dialog.ok"]);

    // The connection ends as a disconnect would: the port is let go and the
    // print commands stop.
    ASSERT_TRUE(WaitFor([&] { return !p.HoldsDevice(m_balance->device()); }));
    const std::size_t printed = PrintCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_EQ(PrintCount(), printed);
    ASSERT_TRUE(p.process().Running());
    EXPECT_TRUE(p.WindowShown());

    // The rebuilt Chinese panel connects again.
    p.ClickAt(Chinese(), "auto_print");
    p.ClickAt(Chinese(), "connect");
    EXPECT_TRUE(WaitFor([&] { return PrintCount() >= printed + 2; }));

    // Closing while connected: the new language and the rebuilt panel's
    // initial selections.
    CloseThroughFileMenu(p, Chinese());
    EXPECT_EQ(m_run.readFile("config/config"), (guitest::Bytes{1, 3, 0, 1, 0}));
}

TEST_F(EndToEnd, SecondInstanceIsRefusedThePortAndTheFirstGoesOn)
{
    StartBalance({"--values", "2.5,-3.75"});
    Program& first = Start("first.out");
    first.ClickAt(English(), "auto_print");
    first.ClickAt(English(), "auto_save");
    first.ClickAt(English(), "connect");
    const std::string xls = m_cwd.file("data.xls");
    ASSERT_TRUE(WaitFor([&] { return SavedReadings(xls).size() >= 1; }, 60000, 300));

    guitest::TempFolder otherCwd;
    m_outputs.push_back(m_logs.file("second.out"));
    Program second(m_run.path(), otherCwd.path(), m_outputs.back());
    ASSERT_TRUE(second.windowFound());
    EXPECT_EQ(second.size(), English().frameSize);
    // Its window lies over the first one's, and until the second has drawn
    // it, its place still shows the first one's pixels.
    ASSERT_TRUE(WaitFor([&] { return second.StatusPixels(English()) == English().statusEmpty; }, 60000, 300))
        << "the second window was never drawn with an empty status line";
    second.ClickAt(English(), "connect");
    // What a disconnect shows: "Disconnected!".
    EXPECT_TRUE(
        WaitFor([&] { return second.StatusPixels(English()) == English().statusDisconnected; }, 60000, 300))
        << "the refused connect did not show the disconnect message";
    EXPECT_FALSE(second.HoldsDevice(m_balance->device()));
    EXPECT_FALSE(otherCwd.exists("data.xls"));
    // Why goes to its standard error: the port, its link and the system's reason.
    const std::string said = Shell("cat " + Quote(m_outputs.back()));
    EXPECT_NE(said.find("kestrune: COM1: cannot open " + m_run.file("config/COM1") + " -> " + m_balance->device() +
                        ": Device or resource busy (another program has it open)\n"),
              std::string::npos)
        << said;

    // The first still polls and saves.
    const std::size_t printed = PrintCount();
    const std::size_t saved = SavedReadings(xls).size();
    EXPECT_TRUE(WaitFor([&] { return PrintCount() >= printed + 2; }));
    EXPECT_TRUE(WaitFor([&] { return SavedReadings(xls).size() >= saved + 2; }, 30000, 300));

    CloseThroughFileMenu(second, English());

    // And still sends.
    first.ClickAt(English(), "send_text");
    first.Type("ping");
    first.ClickAt(English(), "send");
    EXPECT_TRUE(WaitFor([&] { return m_balance->ReceivedBytes().find("ping") != std::string::npos; }));

    first.ClickAt(English(), "disconnect");
    EXPECT_TRUE(WaitFor([&] { return first.StatusPixels(English()) == English().statusDisconnected; }));
    CloseThroughFileMenu(first, English());
}

// A FIFO in place of the settings file: the window comes up, and choosing
// Exit ends the program; the FIFO stays as it was. Reading or writing it
// would wait for a partner that never comes.
TEST_F(EndToEnd, AFifoAsTheSettingsFileHoldsUpNeitherTheStartNorTheExit)
{
    ASSERT_EQ(mkfifo(m_run.file("config/config").c_str(), 0644), 0);
    Program& p = Start();
    ASSERT_TRUE(p.windowFound());
    CloseThroughFileMenu(p, English());
    struct stat st;
    ASSERT_EQ(lstat(m_run.file("config/config").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

} // namespace
} // namespace e2e
