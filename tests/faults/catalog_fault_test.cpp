// A damaged "cn.mo" at a language change: the toolkit's parser trusts the
// offsets in the file, so each of these crashed or read out of bounds
// before the loader checked the file. Now each gives English and the
// warning naming the file once; a bad Plural-Forms expression is ignored.

#include "fault_support.h"

#include "app/translate.h"

#include <cstdint>

namespace {

using guitest::Bytes;

// Reads the little-endian 32-bit word at byte offset at, which needs at + 3 inside b; the top byte
// is widened to 32 bits before its shift by 24, so a byte of 0x80 or more does not go through a
// signed int.
std::uint32_t Word(const Bytes& b, std::size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}
// Writes v back lowest byte first, so 0x7ffffff0 becomes the bytes f0 ff ff 7f.
void SetWord(Bytes& b, std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<unsigned char>(v >> (8 * i));
}

class CatalogFault : public guitest::MainWindowTest {
protected:
    void TearDown() override
    {
        // The app goes back to the built catalog and language 0 before the base TearDown, so a
        // damaged cn.mo left in m_folder is not what later tests load.
        TestApp().UseCatalogDir(wxString::FromUTF8(KESTRUNE_TEST_CONFIG_DIR));
        TestApp().SetLanguage(0);
        guitest::MainWindowTest::TearDown();
    }
    static guitest::GuiTestApp& TestApp() { return guitest::TestApp(); }
};

TEST_F(CatalogFault, DamagedCatalogGivesEnglishAndOneWarning)
{
    guitest::TempFolder src;
    src.copyFile(guitest::BuiltCatalog(), "cn.mo");
    const Bytes built = src.readFile("cn.mo");
    // The 28 bytes are the MO header; the words read below sit at offsets 8, 12 and 16 within it.
    ASSERT_GT(built.size(), 28u);
    // These are the string count and the offsets of the original and translated tables. Each table
    // entry is a length word followed by an offset word, so translated + 4 holds the offset of the
    // first translation and original + 12 the offset of the second original.
    const std::uint32_t count = Word(built, 8), original = Word(built, 12), translated = Word(built, 16);

    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
    };
    const Case cases[] = {
        {"header translation past the end", [&](Bytes& b) { SetWord(b, translated + 4, 0x7ffffff0); }},
        {"header translation length past the end", [&](Bytes& b) { SetWord(b, translated, 0x00ffffff); }},
        {"offset and length wrap around", [&](Bytes& b) { SetWord(b, original + 8 + 4, 0xffffffff); }},
        {"table past the end", [&](Bytes& b) { SetWord(b, 16, static_cast<std::uint32_t>(b.size()) - 4); }},
        {"more strings than the tables hold", [&](Bytes& b) { SetWord(b, 8, 0x10000000); }},
        {"last string without its NUL", [&](Bytes& b) { b.back() = 'x'; }},
        {"no header entry", [&](Bytes& b) { SetWord(b, original, 1); }},
        {"cut short", [&](Bytes& b) { b.resize(b.size() / 2); }},
        {"header only", [&](Bytes& b) { b.resize(28); }},
    };
    (void)count;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh copy of the built bytes, so the damage done by one case
        // does not carry into the next.
        Bytes damaged = built;
        c.damage(damaged);
        m_folder.writeFile("config/cn.mo", damaged);
        // The log is cleared first, so only the warnings of this language change are counted.
        guitest::ClearLog();
        TestApp().UseCatalogDir(wxString::FromUTF8(m_folder.file("config")));
        TestApp().SetLanguage(1);
        EXPECT_EQ(Tr("connect"), "connect");
        const std::string expected = "'" + m_folder.file("config/cn.mo") + "' is not a valid message catalog.";
        // Counts the lines that name this file: zero would mean no warning was given, and two
        // would mean it was repeated.
        int naming = 0;
        for (const std::string& line : guitest::LoggedMessages())
            naming += line.find(expected) != std::string::npos;
        EXPECT_EQ(naming, 1) << faults::Join(guitest::LoggedMessages());
        // Going back to language 0 means the next case's SetLanguage(1) is again a change that
        // loads the catalog.
        TestApp().SetLanguage(0);
    }
}

// The toolkit accepts some malformed Plural-Forms expressions and then
// crashes on a plural lookup; the expression is not handed over.
TEST_F(CatalogFault, MalformedPluralFormsIsIgnored)
{
    m_folder.writeFile("bad.po",
                       [] {
                           // The plural expression contains "n%10(>=20)", which is malformed.
                           const std::string po =
                               "msgid \"\"\nmsgstr \"\"\n\"Content-Type: text/plain; charset=UTF-8\\n\"\n"
                               "\"Plural-Forms: nplurals=3; plural=(n%10==1 ? 0 : n%10(>=20) ? 1 : 2);\\n\"\n\n"
                               "msgid \"connect\"\nmsgstr \"连接\"\n\n"
                               "msgid \"%d file\"\nmsgid_plural \"%d files\"\nmsgstr[0] \"a\"\nmsgstr[1] \"b\"\n"
                               "msgstr[2] \"c\"\n";
                           return Bytes(po.begin(), po.end());
                       }());
    const std::string cmd = "msgfmt -o '" + m_folder.file("config/cn.mo") + "' '" + m_folder.file("bad.po") + "'";
    m_folder.makeDir("config");
    // This is zero only when msgfmt exits with status 0, so the malformed expression still
    // compiles into a catalog.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    TestApp().UseCatalogDir(wxString::FromUTF8(m_folder.file("config")));
    TestApp().SetLanguage(1);
    EXPECT_EQ(Tr("connect"), wxString::FromUTF8("连接"));
    // Each count is looked up through the plural path; a non-empty result shows the lookup
    // returned for that count.
    for (unsigned n : {0u, 1u, 2u, 5u, 11u, 21u})
        EXPECT_FALSE(wxGetTranslation("%d file", "%d files", n).empty());
}

} // namespace
