#include "link/settings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// Any settings file: loading never fails, and what loads saves back as the
// first five bytes of the file.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/kestrune-fuzz-settings-XXXXXX";
        std::string d = mkdtemp(tmpl);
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
    if (LoadSettings() != 0)
        std::abort();
    SaveSettings();
    unsigned char back[6] = {};
    f = std::fopen(file.c_str(), "rb");
    const size_t got = std::fread(back, 1, sizeof back, f);
    std::fclose(f);
    if (got != 5)
        std::abort();
    for (size_t i = 0; i < 5; ++i)
        if (back[i] != (i < size ? data[i] : 0))
            std::abort();
    return 0;
}
