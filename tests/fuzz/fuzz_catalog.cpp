#include "app/catalog.h"
#include "tests/fuzz/fuzz_check.h"

#include <cstdint>
#include <cstdio>
#include <string>

#include <wx/init.h>
#include <wx/log.h>

// Any "cn.mo": found and loaded as a language change does, then asked for
// translations, plural ones included (a catalog's Plural-Forms header is an
// expression that the toolkit parses and evaluates).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string dir = [] {
        static wxInitializer init;
        // A bad catalog is expected here; its warnings would only slow the run.
        wxLog::EnableLogging(false);
        return FuzzTempDir("/tmp/kestrune-fuzz-catalog-XXXXXX");
    }();
    const std::string file = dir + "/cn.mo";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    const wxString found = FindCatalogFile(wxString::FromUTF8(dir), wxString::FromUTF8(dir));
    FUZZ_CHECK(found == wxString::FromUTF8(file), "FindCatalogFile did not find cn.mo");
    wxTranslations translations;
    translations.SetLanguage("zh_CN");
    translations.SetLoader(new FoundCatalogLoader(found));
    translations.AddCatalog("cn.mo");
    static const char* const kTexts[] = {"Connected!", " 0x", "Kestrune V1.01", "", "\x1b", "%d file"};
    for (const char* text : kTexts) {
        const wxString s = wxString::FromUTF8(text);
        if (const wxString* t = translations.GetTranslatedString(s, "cn.mo"))
            (void)t->length();
        for (unsigned n : {0u, 1u, 2u, 5u, 11u, 100u, 4294967295u})
            if (const wxString* t = translations.GetTranslatedString(s, n, "cn.mo"))
                (void)t->length();
    }
    (void)translations.GetHeaderValue("Plural-Forms", "cn.mo").length();
    return 0;
}
