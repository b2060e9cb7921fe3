/*
 * Writes the fuzz input as the settings file under a one-time temporary folder, zeroes the
 * in-memory language and line selections, then loads and saves at once. It checks that the saved
 * file is exactly five bytes: the input's first five, padded with zeros when the input is shorter.
 */
#include "link/settings.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Any settings file: loading never fails, and what loads saves back as the
// first five bytes of the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string dir = [] {
        std::string d = FuzzTempDir("/tmp/kestrune-fuzz-settings-XXXXXX");
        mkdir((d + "/config").c_str(), 0700);
        return d;
    }();
    const std::string file = dir + "/config/config";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    SetSettingsPath(dir.c_str());
    SetLanguageSetting(0);
    SetLineSelections(0, 0, 0, 0);
    FUZZ_CHECK(LoadSettings() == 0, "LoadSettings failed");
    SaveSettings();
    // Six bytes of room, so a saved file longer than five bytes shows up in got.
    unsigned char back[6] = {};
    f = std::fopen(file.c_str(), "rb");
    const size_t got = std::fread(back, 1, sizeof back, f);
    std::fclose(f);
    FUZZ_CHECK(got == 5, "the saved settings file is not 5 bytes");
    for (size_t i = 0; i < 5; ++i)
        FUZZ_CHECK(back[i] == (i < size ? data[i] : 0), "the saved settings differ from the loaded file");
    return 0;
}
