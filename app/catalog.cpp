#include "app/catalog.h"

#include <sys/stat.h>

namespace
{

bool IsRegularFile(const wxString& path)
{
    struct stat st;
    return stat(path.utf8_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

wxString FindCatalogFile(const wxString& catalogDir, const wxString& exeDir)
{
    if (catalogDir.empty() || exeDir.empty())
        return wxString(); // no run folder known: never search from "/"
    const wxString candidates[] = {
        catalogDir + "/LC_MESSAGES/cn.mo",
        catalogDir + "/cn.mo",
        exeDir + "/cn.mo",
    };
    for (const wxString& path : candidates) {
        if (IsRegularFile(path))
            return path;
    }
    return wxString();
}

wxMsgCatalog* FoundCatalogLoader::LoadCatalog(const wxString& domain, const wxString&)
{
    if (m_tried || m_path.empty())
        return nullptr;
    m_tried = true;
    // Logs "'…' is not a valid message catalog." or "can't open file '…'"
    // itself when the file is bad.
    return wxMsgCatalog::CreateFromFile(m_path, domain);
}

wxArrayString FoundCatalogLoader::GetAvailableTranslations(const wxString&) const
{
    wxArrayString languages;
    languages.Add("zh_CN");
    return languages;
}
