// Where the catalog is looked for and what a language change loads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app/catalog.h"
#include "app/translate.h"
#include "tests/gui/gui_support.h"

using namespace guitest;

namespace
{

// Thirty bytes of plain text: the search test needs only a file that exists, and loading it as a
// catalog fails, which the warning test relies on.
const Bytes kNotACatalog = {'n', 'o', 't', ' ', 'a', ' ', 'c', 'a', 't', 'a', 'l', 'o', 'g', ' ', 'f',
                            'i', 'l', 'e', ' ', 'a', 't', ' ', 'a', 'l', 'l', '.', '.', '.', '.', '\n'};

class CatalogTest : public ::testing::Test
{
  protected:
    void SetUp() override { ClearLog(); }
    // Puts back the catalog directory read when the fixture was built, and language 0, so a test
    // that points elsewhere or switches language leaves the next one unaffected.
    void TearDown() override
    {
        TestApp().UseCatalogDir(m_savedDir);
        TestApp().SetLanguage(0);
    }
    wxString m_savedDir = TestApp().CatalogDir();
    TempFolder m_folder;
};

} // namespace

TEST_F(CatalogTest, FirstExistingRegularFileInTheFixedOrderWins)
{
    struct Case {
        const char* what;
        std::vector<std::string> files; // under the run folder
        std::vector<std::string> dirs;
        // An empty string means no file is expected; it is compared against an empty wxString
        // below.
        const char* expected; // relative; "" = none
        std::vector<std::string> fifos = {};
    };
    const Case cases[] = {
        {"nothing anywhere", {}, {}, ""},
        {"only beside the executable", {"cn.mo"}, {}, "cn.mo"},
        {"config before the executable's directory", {"config/cn.mo", "cn.mo"}, {}, "config/cn.mo"},
        {"LC_MESSAGES before config",
         {"config/LC_MESSAGES/cn.mo", "config/cn.mo", "cn.mo"},
         {},
         "config/LC_MESSAGES/cn.mo"},
        {"a directory named cn.mo is no file",
         {"cn.mo"},
         {"config/LC_MESSAGES/cn.mo", "config/cn.mo"},
         "cn.mo"},
        // Opening one would wait for a writer: no window at start-up.
        {"a FIFO named cn.mo is no file", {"cn.mo"}, {"config/LC_MESSAGES"}, "cn.mo",
         {"config/LC_MESSAGES/cn.mo", "config/cn.mo"}},
        {"language subdirectories are not searched",
         {"config/zh_CN/LC_MESSAGES/cn.mo", "config/zh_CN/cn.mo"},
         {},
         ""},
    };
    // Unknown directories search nothing, rather than from "/".
    EXPECT_EQ(FindCatalogFile("", ""), wxString());
    // A fresh run folder for each case keeps one case's files out of the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempFolder run;
        for (const std::string& d : c.dirs)
            run.makeDir(d);
        for (const std::string& f : c.files)
            run.writeFile(f, kNotACatalog);
        // FIFOs are made after the directories, so one can sit inside a directory made above, as
        // config/LC_MESSAGES does in the FIFO case.
        for (const std::string& f : c.fifos)
            ASSERT_EQ(mkfifo(run.file(f).c_str(), 0644), 0) << f;
        // The config directory is passed first and the executable's directory second.
        const wxString found = FindCatalogFile(run.file("config"), run.path());
        EXPECT_EQ(found, *c.expected ? wxString(run.file(c.expected)) : wxString());
    }
}

TEST_F(CatalogTest, AnInvalidFirstCandidateGivesEnglishAndOneWarning)
{
    // The junk file is found first, so the valid catalog beside the executable is never tried and
    // the text stays English.
    m_folder.writeFile("config/cn.mo", kNotACatalog);
    m_folder.copyFile(BuiltCatalog(), "cn.mo");
    TestApp().UseCatalogDir(m_folder.file("config"));
    TestApp().SetLanguage(1);
    EXPECT_EQ(Tr("connect"), "connect");
    // The toolkit warns ("Invalid message catalog." and the line naming the
    // file); the file is read once, so it is named once.
    const std::vector<std::string> log = LoggedMessages();
    const std::string expected = "'" + m_folder.file("config/cn.mo") + "' is not a valid message catalog.";
    int naming = 0;
    for (const std::string& line : log) {
        // Every captured line must be a warning; rfind at position 0 checks only the prefix.
        EXPECT_EQ(line.rfind("warning: ", 0), 0u) << line;
        naming += line.find(expected) != std::string::npos;
    }
    EXPECT_EQ(naming, 1);
}

TEST_F(CatalogTest, OnlyLanguageOneLooksForACatalog)
{
    m_folder.writeFile("config/cn.mo", kNotACatalog);
    TestApp().UseCatalogDir(m_folder.file("config"));
    // Every value but 1, negative and large ones included, leaves text untranslated and logs
    // nothing, though an invalid catalog lies where language 1 would look.
    for (int language : {0, 2, 127, -1}) {
        SCOPED_TRACE(language);
        TestApp().SetLanguage(language);
        EXPECT_EQ(Tr("connect"), "connect");
    }
    EXPECT_TRUE(LoggedMessages().empty());
}

TEST_F(CatalogTest, TheBuiltCatalogTranslatesAndLeavesThePiecesAlone)
{
    m_folder.copyFile(BuiltCatalog(), "config/LC_MESSAGES/cn.mo");
    TestApp().UseCatalogDir(m_folder.file("config"));
    TestApp().SetLanguage(1);
    EXPECT_EQ(Tr("Language Selection"), wxString::FromUTF8("语言选择"));
    EXPECT_EQ(Tr("简体中文"), wxString::FromUTF8("简体中文"));
    // Line endings, control bytes, the hex prefix, numbers and the empty string pass through
    // unchanged with the catalog loaded.
    EXPECT_EQ(Tr("\r\n"), "\r\n");
    EXPECT_EQ(Tr("\x1b"), "\x1b");
    EXPECT_EQ(Tr(" 0x"), " 0x");
    EXPECT_EQ(Tr("9600"), "9600");
    EXPECT_EQ(Tr(""), "");
    EXPECT_EQ(Tr("a text nobody translated"), "a text nobody translated");
    EXPECT_TRUE(LoggedMessages().empty());
}
