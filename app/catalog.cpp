#include "app/catalog.h"

#include <cstdint>
#include <cstring>
#include <sys/stat.h>
#include <wx/file.h>
#include <wx/log.h>

namespace
{

bool IsRegularFile(const wxString& path)
{
    struct stat st;
    return stat(path.utf8_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Far beyond any catalog of this program; a bigger file is not read.
constexpr wxFileOffset kMaxCatalogSize = wxFileOffset(16) << 20;

std::uint32_t Word(const unsigned char* p, bool swapped)
{
    return swapped ? std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3]
                   : std::uint32_t(p[3]) << 24 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// A table of count (length, offset) pairs at tableAt whose strings all lie
// in the file with their NUL.
bool TableInFile(const unsigned char* data, std::size_t size, bool swapped, std::uint32_t tableAt,
                 std::uint32_t count)
{
    if (std::uint64_t(tableAt) + std::uint64_t(count) * 8 > size)
        return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t len = Word(data + tableAt + 8 * std::size_t(i), swapped);
        const std::uint64_t at = Word(data + tableAt + 8 * std::size_t(i) + 4, swapped);
        if (at + len >= size || data[at + len] != 0)
            return false;
    }
    return true;
}

} // namespace

bool IsWellFormedCatalog(const unsigned char* data, std::size_t size)
{
    // Header: magic, revision, string count, offsets of the original and
    // the translated table (GNU gettext MO format).
    if (data == nullptr || size <= 28)
        return false;
    const bool swapped = Word(data, false) != 0x950412deu;
    if (swapped && Word(data, true) != 0x950412deu)
        return false;
    // The toolkit reads the first entry of each table (the catalog header)
    // even when the count is 0.
    std::uint32_t count = Word(data + 8, swapped);
    if (count == 0)
        count = 1;
    const std::uint32_t original = Word(data + 12, swapped);
    // Without the header entry (an empty first original string) the toolkit
    // keeps no plural rule and a plural lookup dereferences null.
    return TableInFile(data, size, swapped, original, count) &&
           TableInFile(data, size, swapped, Word(data + 16, swapped), count) &&
           Word(data + original, swapped) == 0;
}

namespace
{

// The program shows no plural texts, and the toolkit's parser accepts some
// malformed Plural-Forms expressions, then dereferences a missing operand
// when a plural is asked for (wxWidgets 3.2.2). So the key is made
// unrecognisable in the header and the toolkit's default rule serves.
void HidePluralForms(unsigned char* data, std::size_t size)
{
    const bool swapped = Word(data, false) != 0x950412deu;
    const std::uint32_t translated = Word(data + 16, swapped);
    const std::size_t len = Word(data + translated, swapped);
    unsigned char* header = data + Word(data + translated + 4, swapped);
    static const char kKey[] = "Plural-Forms:";
    const std::size_t keyLen = sizeof kKey - 1;
    for (std::size_t i = 0; i + keyLen <= len && header + i + keyLen <= data + size; ++i)
        if (std::memcmp(header + i, kKey, keyLen) == 0)
            header[i] = 'X';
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
    // wxWidgets 3.2.2 trusts the offsets in the file: a table or a string
    // outside it, or a string without its NUL, is read out of bounds, and a
    // header entry pointing past the end crashes it (strstr on null). So the
    // file is checked here and the toolkit gets only the checked bytes.
    wxFile file;
    if (!file.Open(m_path)) // logs "can't open file '…'"
        return nullptr;
    const wxFileOffset length = file.Length();
    wxCharBuffer data(length > 0 && length <= kMaxCatalogSize ? std::size_t(length) : 0);
    const bool read = length > 0 && length <= kMaxCatalogSize &&
                      file.Read(data.data(), data.length()) == static_cast<ssize_t>(data.length());
    if (!read || !IsWellFormedCatalog(reinterpret_cast<const unsigned char*>(data.data()), data.length())) {
        wxLogWarning("'%s' is not a valid message catalog.", m_path);
        return nullptr;
    }
    HidePluralForms(reinterpret_cast<unsigned char*>(data.data()), data.length());
    return wxMsgCatalog::CreateFromData(data, domain);
}

wxArrayString FoundCatalogLoader::GetAvailableTranslations(const wxString&) const
{
    wxArrayString languages;
    languages.Add("zh_CN");
    return languages;
}
