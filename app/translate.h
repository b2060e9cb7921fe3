#pragma once
// The one translation call of the program's own texts.

#include <wx/string.h>
#include <wx/translation.h>

// Looks up a UTF-8 literal in the current catalog; without an entry the text
// itself comes back. The literal is decoded as UTF-8 explicitly because the
// process runs in the C locale (no wxLocale::Init), where a plain char*
// conversion would drop every non-ASCII text such as "简体中文".
// GUI thread only: a language change deletes the old catalog at once, so a
// lookup on another thread could read freed memory. Threads hand their
// texts untranslated to the GUI thread, which translates them when shown.
inline wxString Tr(const char* utf8)
{
    return wxGetTranslation(wxString::FromUTF8(utf8));
}
