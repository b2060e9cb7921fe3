#include "link/settings.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t kPathSize = 544;  // terminating NUL included
constexpr char kSuffix[] = "//config//config";

SettingsRecord g_record;  // zero until loaded
char g_settingsPath[kPathSize];

}  // namespace

void SetLanguageSetting(int language) { g_record.language = static_cast<signed char>(language); }

int GetLanguageSetting() { return g_record.language; }

void SetLineSelections(int baud, int dataBits, int parity, int stopBits)
{
    g_record.baudIndex = static_cast<signed char>(baud);
    g_record.dataBitsIndex = static_cast<signed char>(dataBits);
    g_record.parityIndex = static_cast<signed char>(parity);
    g_record.stopBitsIndex = static_cast<signed char>(stopBits);
}

void GetLineSelections(int* baud, int* dataBits, int* parity, int* stopBits)
{
    *baud = g_record.baudIndex;
    *dataBits = g_record.dataBitsIndex;
    *parity = g_record.parityIndex;
    *stopBits = g_record.stopBitsIndex;
}

void SetSettingsPath(const char* directory)
{
    g_settingsPath[0] = '\0';
    if (directory == nullptr)
        return;
    const std::size_t dirLen = std::strlen(directory);
    if (dirLen + sizeof kSuffix > kPathSize)
        return;  // would not fit whole: no path at all beats a truncated one
    std::memcpy(g_settingsPath, directory, dirLen);
    std::memcpy(g_settingsPath + dirLen, kSuffix, sizeof kSuffix);
}

int LoadSettings()
{
    std::FILE* file = g_settingsPath[0] ? std::fopen(g_settingsPath, "rb") : nullptr;
    if (file == nullptr)
        return 1;
    // Read into a scratch copy so that a short file replaces only the
    // leading fields it has.
    unsigned char bytes[sizeof g_record];
    const std::size_t got = std::fread(bytes, 1, sizeof bytes, file);
    std::memcpy(&g_record, bytes, got);
    std::fclose(file);
    return 0;
}

void SaveSettings()
{
    std::FILE* file = g_settingsPath[0] ? std::fopen(g_settingsPath, "wb") : nullptr;
    if (file == nullptr)
        return;
    std::fwrite(&g_record, 1, sizeof g_record, file);
    std::fclose(file);
}
