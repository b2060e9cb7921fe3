#pragma once
// Finding and loading the Simplified Chinese message catalog "cn.mo".

#include <cstddef>
#include <wx/arrstr.h>
#include <wx/string.h>
#include <wx/translation.h>

// The catalog file for a language change: the first of
//   <catalogDir>/LC_MESSAGES/cn.mo, <catalogDir>/cn.mo, <exeDir>/cn.mo
// that exists as a regular file (a directory of that name does not count);
// later candidates are never looked at. Empty when there is none, or when
// either directory is unknown (empty).
wxString FindCatalogFile(const wxString& catalogDir, const wxString& exeDir);

// A GNU MO file whose string tables and strings, each with its closing NUL,
// lie within its size bytes, and whose first original string is the empty
// one of the catalog header: what the toolkit's parser needs to stay in
// bounds and to keep a plural rule.
bool IsWellFormedCatalog(const unsigned char* data, std::size_t size);

// Hands the toolkit exactly the file found above: wxWidgets' own loader
// searches <prefix>/<lang>/[LC_MESSAGES/] only, so it would never see
// config/cn.mo. The file is read at most once, so an invalid one is warned
// about once even though wxTranslations asks again for the base language.
class FoundCatalogLoader : public wxTranslationsLoader
{
  public:
    explicit FoundCatalogLoader(const wxString& path) : m_path(path) {}

    wxMsgCatalog* LoadCatalog(const wxString& domain, const wxString& lang) override;
    // wxWidgets 3.2.3 and later only load languages listed here.
    wxArrayString GetAvailableTranslations(const wxString& domain) const override;

  private:
    wxString m_path;
    bool m_tried = false;
};
