// The real program while another process holds the lock on data.xls for a
// minute (any program that can open the file can): connect, the print
// commands, a language change and File -> Exit all answer promptly; the
// readings are held, and at the exit each one is on standard error.

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "excel/excel.h"
#include "tests/e2e/e2e_support.h"
#include "tests/lock_holder.h"

namespace e2e
{
namespace
{

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

const WindowLayout& EnglishLayout()
{
    static const WindowLayout layout = MeasureLayout(0);
    return layout;
}

const WindowLayout& ChineseLayout()
{
    static const WindowLayout layout = MeasureLayout(1);
    return layout;
}

// A generous bound that still tells "answers" from "waits for the lock".
constexpr long long kPromptMs = 5000;

class LockedFile : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_run.path().empty());
        CopyProgram(m_run);
        EnglishLayout();
        ChineseLayout();
    }
    void TearDown() override
    {
        m_program.reset();
        m_balance.reset();
        const std::string out = Shell("cat " + Quote(m_out));
        EXPECT_EQ(out.find("CRITICAL"), std::string::npos) << out;
        EXPECT_EQ(out.find("assert"), std::string::npos) << out;
    }

    guitest::TempFolder m_run, m_cwd, m_logs;
    std::unique_ptr<Balance> m_balance;
    std::unique_ptr<Program> m_program;
    std::string m_out;
};

TEST_F(LockedFile, ConnectPrintLanguageAndExitAnswerWhileAnotherProcessHoldsDataXls)
{
    // data.xls of ours with one reading, then locked by another process.
    const std::string xls = m_cwd.file("data.xls");
    ASSERT_EQ(ExcelOpen(xls.c_str()), 0);
    ASSERT_EQ(ExcelWrite("1.5"), 0);
    ExcelClose();
    const std::string before = Shell("cat " + Quote(xls) + " | md5sum");
    LockHolder holder(xls);
    ASSERT_TRUE(holder.Locked());

    m_balance.reset(new Balance(m_run.file("config/COM1"), m_logs.path(), {"--values", "12.34,-0.1"}));
    ASSERT_FALSE(m_balance->device().empty()) << "simulator did not start";
    m_out = m_logs.file("program.out");
    m_program.reset(new Program(m_run.path(), m_cwd.path(), m_out));
    Program& p = *m_program;
    ASSERT_TRUE(p.windowFound());
    ASSERT_EQ(p.size(), EnglishLayout().frameSize);
    auto printed = [&] { return m_balance->PrintCommandTimes().size(); };

    // Connect: the loop starts (its first print command is due after the
    // 1 s interval) instead of waiting for the lock.
    p.ClickAt(EnglishLayout(), "auto_print");
    p.ClickAt(EnglishLayout(), "auto_save");
    Clock::time_point start = Clock::now();
    p.ClickAt(EnglishLayout(), "connect");
    ASSERT_TRUE(WaitFor([&] { return printed() >= 1; }, 60000, 20));
    const long long connectMs = MsSince(start);

    // The print commands keep their rhythm (every 1.1 s) while every
    // reading meets the lock.
    ASSERT_TRUE(WaitFor([&] { return printed() >= 7; }, 60000, 100));
    const std::vector<long long> times = m_balance->PrintCommandTimes();
    long long longest = 0;
    for (std::size_t i = 1; i < times.size(); ++i)
        longest = std::max(longest, times[i] - times[i - 1]);
    EXPECT_LT(longest, 3000) << "a gap between print commands";
    EXPECT_EQ(Shell("cat " + Quote(xls) + " | md5sum"), before) << "data.xls changed while locked";

    // A language change ends the connection at once.
    p.ChooseFirstCommandOfMenu(EnglishLayout(), 2);
    wxPoint dialog;
    ASSERT_TRUE(p.FindDialog("Language Selection", &dialog));
    p.Click(dialog - p.origin() + EnglishLayout()["dialog.lang.1"]);
    start = Clock::now();
    p.Click(dialog - p.origin() + EnglishLayout()["dialog.ok"]);
    ASSERT_TRUE(WaitFor([&] { return !p.HoldsDevice(m_balance->device()); }, 60000, 20));
    const long long languageMs = MsSince(start);

    // The print commands stopped with it (as in the language test, this
    // also gives the rebuilt Chinese panel time to come up).
    const std::size_t before2 = printed();
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_EQ(printed(), before2);

    // Connected again in Chinese, then File -> Exit: the program ends
    // within the bound, after its last bounded try to save.
    p.ClickAt(ChineseLayout(), "auto_print");
    p.ClickAt(ChineseLayout(), "auto_save");
    start = Clock::now();
    p.ClickAt(ChineseLayout(), "connect");
    ASSERT_TRUE(WaitFor([&] { return printed() >= before2 + 1; }, 60000, 20));
    const long long reconnectMs = MsSince(start);
    ASSERT_TRUE(WaitFor([&] { return printed() >= before2 + 3; }, 60000, 100));
    p.ChooseFirstCommandOfMenu(ChineseLayout(), 0);
    start = Clock::now();
    const int exitCode = p.process().Wait(60000);
    const long long exitMs = MsSince(start);
    std::printf("[ figures  ] lock held elsewhere: connect to first print command %lld ms (interval 1 s), "
                "longest gap between print commands %lld ms, language change %lld ms, connect again %lld ms, "
                "exit %lld ms (key press to process end)\n",
                connectMs, longest, languageMs, reconnectMs, exitMs);
    EXPECT_EQ(exitCode, 0);
    EXPECT_LT(connectMs, 1000 + kPromptMs);
    EXPECT_LT(languageMs, kPromptMs);
    EXPECT_LT(reconnectMs, 1000 + kPromptMs);
    EXPECT_LT(exitMs, kPromptMs);

    // Every reading the program took in is on standard error, none in the
    // file: all the balance sent but the answer to the last print command
    // of each connection, which the disconnect may have left unread.
    const std::string out = Shell("cat " + Quote(m_out));
    std::size_t notSaved = 0;
    for (std::size_t at = out.find("kestrune: not saved to data.xls: "); at != std::string::npos;
         at = out.find("kestrune: not saved to data.xls: ", at + 1))
        ++notSaved;
    const std::size_t sent = m_balance->SentLines().size();
    EXPECT_GE(notSaved + 2, sent) << out;
    EXPECT_LE(notSaved, sent) << out;
    EXPECT_GE(notSaved, 7u) << out;
    EXPECT_NE(out.find("locked by another program"), std::string::npos) << out;
    EXPECT_EQ(Shell("cat " + Quote(xls) + " | md5sum"), before);
}

} // namespace
} // namespace e2e
