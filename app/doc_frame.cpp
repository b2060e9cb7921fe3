#include "app/doc_frame.h"

#include <dlfcn.h>

#include <algorithm>

#include "app/lang_dialog.h"
#include "app/translate.h"
#include "app/vorntal_app.h"
#include "link/settings.h"
#include "panel/vorntal_panel.h"

myDocFrame::myDocFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                       const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style, "frame")
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    m_currentPage = nullptr;
    m_panel = nullptr;
    m_statusBar = nullptr;
    m_sizer = nullptr;
    m_langDialog = nullptr;

    BuildContents();

    // The settings were read at start-up already; the panel only takes the
    // saved selections when the file is still readable now.
    if (LoadSettings() == 0)
        m_panel->ApplySavedSelections();

    Connect(wxID_ANY, wxID_ANY, wxEVT_CLOSE_WINDOW, wxCloseEventHandler(myDocFrame::OnClose), nullptr, this);
    Bind(wxEVT_SHOW, &myDocFrame::OnShown, this);
}

myDocFrame::~myDocFrame()
{
    Disconnect(wxID_ANY, wxID_ANY, wxEVT_CLOSE_WINDOW, wxCloseEventHandler(myDocFrame::OnClose), nullptr,
               this);
    Disconnect(ID_MENU_EXIT, wxID_ANY, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(myDocFrame::OnExit),
               nullptr, this);
    Disconnect(ID_MENU_TOOL, wxID_ANY, wxEVT_COMMAND_MENU_SELECTED,
               wxCommandEventHandler(myDocFrame::OnShowTool), nullptr, this);
    Disconnect(ID_MENU_LANGUAGE, wxID_ANY, wxEVT_COMMAND_MENU_SELECTED,
               wxCommandEventHandler(myDocFrame::OnLanguageSelection), nullptr, this);
}

void myDocFrame::BuildContents()
{
    if (m_panel != nullptr) {
        // The panel's destructor ends an open connection first, so no
        // receive thread outlives it.
        delete m_panel;
        m_currentPage = nullptr;
    }
    m_panel = new VorntalPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);

    wxMenuBar* oldMenuBar = GetMenuBar();

    wxMenuBar* menuBar = new wxMenuBar(0);
    wxMenu* fileMenu = new wxMenu(0);
    wxMenu* toolMenu = new wxMenu(0);
    wxMenu* optionsMenu = new wxMenu(0);
    wxMenu* aboutMenu = new wxMenu(0);
    fileMenu->Append(new wxMenuItem(fileMenu, ID_MENU_EXIT, Tr("Exit"), wxEmptyString, wxITEM_NORMAL));
    toolMenu->Append(new wxMenuItem(toolMenu, ID_MENU_TOOL, Tr("Vorntal"), wxEmptyString, wxITEM_NORMAL));
    optionsMenu->Append(new wxMenuItem(optionsMenu, ID_MENU_LANGUAGE, Tr("Language Selection"), wxEmptyString,
                                       wxITEM_NORMAL));
    aboutMenu->Append(
        new wxMenuItem(aboutMenu, wxID_ANY, Tr("Web: www.example.org"), wxEmptyString, wxITEM_NORMAL));
    aboutMenu->Append(
        new wxMenuItem(aboutMenu, wxID_ANY, Tr("Mail: support@example.org"), wxEmptyString, wxITEM_NORMAL));
    aboutMenu->Append(
        new wxMenuItem(aboutMenu, wxID_ANY, Tr("Messenger: 000000000"), wxEmptyString, wxITEM_NORMAL));

    // A rebuild adds these again without removing the earlier ones; none of
    // the handlers skips the event, so each command still runs once.
    Connect(ID_MENU_EXIT, wxID_ANY, wxEVT_COMMAND_MENU_SELECTED, wxCommandEventHandler(myDocFrame::OnExit),
            nullptr, this);
    Connect(ID_MENU_TOOL, wxID_ANY, wxEVT_COMMAND_MENU_SELECTED,
            wxCommandEventHandler(myDocFrame::OnShowTool), nullptr, this);
    Connect(ID_MENU_LANGUAGE, wxID_ANY, wxEVT_COMMAND_MENU_SELECTED,
            wxCommandEventHandler(myDocFrame::OnLanguageSelection), nullptr, this);

    menuBar->Append(fileMenu, Tr("File"));
    menuBar->Append(toolMenu, Tr("Tool"));
    menuBar->Append(optionsMenu, Tr("Options"));
    menuBar->Append(aboutMenu, Tr("About"));
    SetMenuBar(menuBar); // only detaches the old one
    delete oldMenuBar;

    // Destroying the status bar also clears the frame's own record of it,
    // without which CreateStatusBar would make nothing.
    if (m_statusBar != nullptr)
        m_statusBar->Destroy();
    m_statusBar = CreateStatusBar(1, wxST_SIZEGRIP, wxID_ANY, "status_line");

    Centre(wxBOTH);

    m_sizer = new wxBoxSizer(wxVERTICAL);
    m_panel->Show(false);
    // No wxALIGN_CENTER_VERTICAL: in a vertical sizer, and beside wxEXPAND,
    // it does nothing, and wxWidgets 3.2 asserts on such ignored flags
    // (an assert dialog in the program).
    m_sizer->Add(m_panel, 1, wxEXPAND | wxALL, 0);
    SetSizer(m_sizer, true);
    ShowPage(m_panel);
    Layout();

    // A top-level window's Destroy only schedules the deletion for idle
    // time: when this runs inside the old dialog's own OK handler, the
    // dialog outlives that handler and the toolkit's handling of the click.
    if (m_langDialog != nullptr)
        m_langDialog->Destroy();
    m_langDialog = new LangDialog(this, wxID_ANY, Tr("Language Selection"), wxDefaultPosition,
                                  wxSize(193, 103), wxDEFAULT_DIALOG_STYLE);
}

bool myDocFrame::Show(bool show)
{
    // Under a window manager wxGTK 3.2 realises the window before its first
    // show with the toolkit's placeholder allocation of 1 x 1 and maps it
    // with that allocation once the decorations are known: the menu bar is
    // then laid out in 1 pixel and GTK prints "gtk_distribute_natural_
    // allocation: assertion 'extra_space >= 0' failed". An allocation of the
    // frame's own size in its place is what GTK lays out instead; the real
    // one follows at once. GTK is reached at run time, as the toolkit
    // already loaded it, so building needs no GTK headers.
    using GetRealized = int (*)(void*);
    using SetAllocation = void (*)(void*, const int*);
    static const GetRealized getRealized =
        reinterpret_cast<GetRealized>(dlsym(RTLD_DEFAULT, "gtk_widget_get_realized"));
    static const SetAllocation setAllocation =
        reinterpret_cast<SetAllocation>(dlsym(RTLD_DEFAULT, "gtk_widget_set_allocation"));
    void* widget = GetHandle();
    if (show && !IsShown() && widget != nullptr && getRealized != nullptr && setAllocation != nullptr &&
        !getRealized(widget)) {
        const wxSize size = GetSize();
        const int allocation[4] = {0, 0, size.x, size.y}; // a GdkRectangle
        setAllocation(widget, allocation);
    }
    return wxFrame::Show(show);
}

void myDocFrame::OnShown(wxShowEvent& event)
{
    // Under a window manager this comes once the decorations are known and
    // the frame has its final size.
    if (event.IsShown())
        GrowClientToPanelMinimum();
    event.Skip();
}

void myDocFrame::GrowClientToPanelMinimum()
{
    // 682 x 500 is the frame's outer size: a title bar takes part of it.
    // The panel's minimum is what its controls need (some wider than their
    // fixed widths on GTK); a client area short of it grows to it, as the
    // widths do, rather than cut off the groups' lower edges.
    const wxSize client = GetClientSize();
    const wxSize minimum = m_sizer->GetMinSize();
    if (client.x >= minimum.x && client.y >= minimum.y)
        return;
    SetClientSize(wxSize(std::max(client.x, minimum.x), std::max(client.y, minimum.y)));
}

void myDocFrame::ShowPage(wxWindow* page)
{
    if (m_currentPage != nullptr)
        m_currentPage->Show(false);
    m_currentPage = page;
    m_currentPage->Show(true);
    Layout();
}

void myDocFrame::ShowStatus(const wxString& text)
{
    m_statusBar->SetStatusText(text, 0);
}

void myDocFrame::ApplyLanguage(int language)
{
    wxGetApp().SetLanguage(language);
    SetLanguageSetting(language);
    BuildContents();
    GrowClientToPanelMinimum();
}

void myDocFrame::OnExit(wxCommandEvent&)
{
    Close(false);
}

void myDocFrame::OnShowTool(wxCommandEvent&)
{
    ShowPage(m_panel);
}

void myDocFrame::OnLanguageSelection(wxCommandEvent&)
{
    m_langDialog->Show(true);
}

void myDocFrame::OnClose(wxCloseEvent& event)
{
    m_panel->StoreSelections();
    SaveSettings();
    event.Skip(); // the toolkit then destroys the frame; never vetoed
}
