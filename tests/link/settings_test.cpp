#include "link/settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Bytes = std::vector<unsigned char>;

// A fresh run folder per test: <tmp>/ with an optional config/ inside.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kestrune-settings-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        SetLanguageSetting(0);
        SetLineSelections(0, 0, 0, 0);
    }
    void TearDown() override
    {
        std::remove(file().c_str());
        rmdir((dir_ + "/config").c_str());
        rmdir(dir_.c_str());
    }

    std::string file() const { return dir_ + "/config/config"; }
    void makeConfigDir() const { ASSERT_EQ(mkdir((dir_ + "/config").c_str(), 0755), 0); }
    void writeFile(const Bytes& bytes) const
    {
        makeConfigDir();
        std::ofstream(file(), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
    }
    Bytes readFile() const
    {
        std::ifstream in(file(), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static std::vector<int> record()
    {
        int b, d, p, s;
        GetLineSelections(&b, &d, &p, &s);
        return {GetLanguageSetting(), b, d, p, s};
    }

    std::string dir_;
};

struct LoadCase {
    const char* name;
    bool hasFile;
    Bytes contents;
    int expectedResult;
    std::vector<int> expectedRecord;  // starting from 9, 9, 9, 9, 9
};

TEST_F(SettingsFile, LoadTable)
{
    const std::vector<LoadCase> cases = {
        {"no file", false, {}, 1, {9, 9, 9, 9, 9}},
        {"empty file", true, {}, 0, {9, 9, 9, 9, 9}},
        {"three bytes", true, {1, 5, 1}, 0, {1, 5, 1, 9, 9}},
        {"five bytes", true, {1, 6, 1, 0, 2}, 0, {1, 6, 1, 0, 2}},
        {"seven bytes", true, {0, 3, 0, 1, 0, 42, 43}, 0, {0, 3, 0, 1, 0}},
        {"0xFF bytes", true, {0xFF, 0xFF, 0x80, 0x7F, 0xFE}, 0, {-1, -1, -128, 127, -2}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        if (c.hasFile)
            writeFile(c.contents);
        SetLanguageSetting(9);
        SetLineSelections(9, 9, 9, 9);
        SetSettingsPath(dir_.c_str());
        EXPECT_EQ(LoadSettings(), c.expectedResult);
        EXPECT_EQ(record(), c.expectedRecord);
    }
}

TEST_F(SettingsFile, NoFileAtStartLeavesZeroRecord)
{
    SetSettingsPath(dir_.c_str());
    EXPECT_EQ(LoadSettings(), 1);
    EXPECT_EQ(record(), (std::vector<int>{0, 0, 0, 0, 0}));
}

TEST_F(SettingsFile, SetterKeepsLowEightBits)
{
    SetLanguageSetting(200);
    EXPECT_EQ(GetLanguageSetting(), -56);
    SetLanguageSetting(257);
    EXPECT_EQ(GetLanguageSetting(), 1);
    SetLineSelections(-1, 256 + 7, 511, -129);
    EXPECT_EQ(record(), (std::vector<int>{1, -1, 7, -1, 127}));
}

TEST_F(SettingsFile, SaveWritesFiveBytesAndRoundTrips)
{
    writeFile({0, 0, 0, 0, 0, 42, 43});  // a long file shrinks to five bytes
    SetSettingsPath(dir_.c_str());
    SetLanguageSetting(1);
    SetLineSelections(-1, 1, 4, 2);
    SaveSettings();
    EXPECT_EQ(readFile(), (Bytes{1, 0xFF, 1, 4, 2}));

    SetLanguageSetting(0);
    SetLineSelections(0, 0, 0, 0);
    EXPECT_EQ(LoadSettings(), 0);
    EXPECT_EQ(record(), (std::vector<int>{1, -1, 1, 4, 2}));
}

TEST_F(SettingsFile, NoConfigDirectoryWritesNothing)
{
    SetSettingsPath(dir_.c_str());
    SaveSettings();
    struct stat st;
    EXPECT_NE(stat((dir_ + "/config").c_str(), &st), 0);
    EXPECT_NE(stat(file().c_str(), &st), 0);
}

TEST_F(SettingsFile, TrailingSlashInDirectoryStillNamesTheFile)
{
    writeFile({1, 2, 3, 4, 5});
    SetSettingsPath((dir_ + "/").c_str());
    EXPECT_EQ(LoadSettings(), 0);
    EXPECT_EQ(record(), (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(SettingsPath, NoPathLoadsNothingAndSavesNothing)
{
    SetSettingsPath(nullptr);
    SetLanguageSetting(1);
    EXPECT_EQ(LoadSettings(), 1);
    SaveSettings();
    EXPECT_EQ(GetLanguageSetting(), 1);
}

// A directory of exactly 527 bytes fills the path; one byte more must not be
// cut short into a path that names some other file.
TEST(SettingsPath, LongDirectories)
{
    char tmpl[] = "/tmp/kestrune-long-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    std::string base = tmpl;

    // Build a real directory tree whose path is exactly `length` bytes.
    auto makeDirOfLength = [&](std::size_t length) {
        std::string path = base;
        while (path.size() < length) {
            std::size_t room = length - path.size() - 1;  // minus the slash
            std::size_t part = std::min<std::size_t>(room, 200);
            if (part == 0) {
                path += "/";
                break;
            }
            path += "/" + std::string(part, 'd');
            mkdir(path.c_str(), 0755);
        }
        return path;
    };

    const std::string fits = makeDirOfLength(527);
    ASSERT_EQ(fits.size(), 527u);
    ASSERT_EQ(mkdir((fits + "/config").c_str(), 0755), 0);
    SetSettingsPath(fits.c_str());
    SetLanguageSetting(1);
    SetLineSelections(2, 1, 0, 2);
    SaveSettings();
    SetLanguageSetting(0);
    EXPECT_EQ(LoadSettings(), 0);
    EXPECT_EQ(GetLanguageSetting(), 1);

    // 528 bytes: the truncated path would be ".../config//confi" or similar;
    // plant such files and check none is read or written.
    const std::string tooLong = fits + "e";
    ASSERT_EQ(mkdir(tooLong.c_str(), 0755), 0);
    ASSERT_EQ(mkdir((tooLong + "/config").c_str(), 0755), 0);
    std::ofstream(tooLong + "/config/confi", std::ios::binary) << "\x01\x01\x01\x01\x01";
    SetSettingsPath(tooLong.c_str());
    SetLanguageSetting(0);
    EXPECT_EQ(LoadSettings(), 1);
    EXPECT_EQ(GetLanguageSetting(), 0);
    SaveSettings();
    struct stat st;
    EXPECT_NE(stat((tooLong + "/config/config").c_str(), &st), 0);
    std::ifstream planted(tooLong + "/config/confi", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(planted), {}), "\x01\x01\x01\x01\x01");

    std::system(("rm -rf " + base).c_str());
}

}  // namespace
