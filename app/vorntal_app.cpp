#include "app/vorntal_app.h"

#include <csignal>
#include <cstdlib>
#include <string>

#include "app/aaaa.xpm"
#include "app/catalog.h"
#include "app/doc_frame.h"
#include "app/translate.h"
#include "excel/excel.h"
#include "link/exe_dir.h"
#include "link/settings.h"

namespace
{

// Called by the toolkit from its event loop on the GUI thread once one of
// these signals has arrived (its handler only notes the signal and wakes the
// loop through a pipe), so the window may be touched here. The program ends
// as by File -> Exit: the settings are saved, the connection is closed and
// the receive loops end before OnExit.
void CloseOnSignal(int)
{
    for (wxWindow* window : wxTopLevelWindows) {
        auto* frame = dynamic_cast<myDocFrame*>(window);
        if (frame == nullptr || frame->IsBeingDeleted())
            continue;
        wxCommandEvent exit(wxEVT_COMMAND_MENU_SELECTED, ID_MENU_EXIT);
        exit.SetEventObject(frame);
        frame->ProcessWindowEvent(exit);
        // The closed frame is deleted at idle time, and only then does the
        // loop end; with no window event to follow, nothing else would
        // bring that idle time.
        wxWakeUpIdle();
        return;
    }
}

} // namespace

VorntalApp::VorntalApp() : m_locale(nullptr), m_frame(nullptr)
{
    // The program draws nothing with OpenGL. Yet on a display where no GTK
    // program has run before, GDK loads the whole OpenGL stack only to choose
    // its visuals (about 50 MB under Xvfb's software rendering), which then
    // stays mapped: it slows that start and makes every wake-up of the
    // receive loop dearer. The toolkit reads this when it is initialised,
    // after this constructor; a value the user set stands.
    setenv("GDK_GL", "disable", 0);
}

VorntalApp::~VorntalApp() = default;

bool VorntalApp::OnInit()
{
    // wxApp::OnInit is not called: it would parse the command line.
    // Without the executable's own path there is no run folder: neither the
    // working directory nor "/" may stand in for it, so nothing is searched,
    // loaded or saved then.
    const std::string exeDir = ExecutableDirectory();
    if (!exeDir.empty())
        m_catalogDir = wxString::FromUTF8(exeDir) + "/config";
    SetSettingsPath(exeDir.empty() ? nullptr : exeDir.c_str());
    m_locale = nullptr;
    m_frame = nullptr;
    if (LoadSettings() != 0)
        SetLanguage(0);
    else
        SetLanguage(GetLanguageSetting());

    const wxString title = Tr("Kestrune V1.01");
    m_frame = new myDocFrame(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(682, 500),
                             wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL);
    m_frame->SetIcon(wxIcon(aaaa_xpm));
    m_frame->Show(true);

    // Ctrl+C in the terminal, a logout (SIGHUP) or kill end the program as
    // File -> Exit does. A signal ignored from the start (nohup, a
    // background job of a script) stays ignored.
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction current;
        if (sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        SetSignalHandler(sig, CloseOnSignal);
    }
    return true;
}

int VorntalApp::OnExit()
{
    ExcelClose();
    return wxApp::OnExit();
}

void VorntalApp::SetLanguage(int lang)
{
    delete m_locale;
    // Only a holder: wxLocale::Init is never called (it fails without a
    // zh_CN system locale), and an uninitialised wxLocale has no
    // wxTranslations of its own, so the catalog is installed below.
    m_locale = new wxLocale;
    // wxTranslations::Set deletes the previous catalogs at once; that is safe
    // because every lookup runs on the GUI thread, as this does (translate.h).
    wxLocale::AddCatalogLookupPathPrefix(m_catalogDir);
    if (lang != 1) {
        wxTranslations::Set(nullptr);
        return;
    }
    auto* translations = new wxTranslations;
    translations->SetLanguage("zh_CN");
    translations->SetLoader(
        new FoundCatalogLoader(FindCatalogFile(m_catalogDir, wxString::FromUTF8(ExecutableDirectory()))));
    wxTranslations::Set(translations);
    m_locale->AddCatalog("cn.mo");
}
