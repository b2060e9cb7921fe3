#pragma once
// The main window: the test panel, the menus, the status line and the
// hidden language dialog, all rebuilt at once when the language changes.

#include <wx/wx.h>

class VorntalPanel;
class LangDialog;

enum {
    ID_MENU_EXIT = 1000,
    ID_MENU_TOOL = 1001,
    ID_MENU_LANGUAGE = 1002,
};

class myDocFrame : public wxFrame
{
  public:
    myDocFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
               long style);
    ~myDocFrame() override;

    // Replaces panel, menu bar, status bar, sizer and language dialog by new
    // ones made in the current language. The title is left alone.
    void BuildContents();
    // Hides the current page, shows page and lays the frame out.
    void ShowPage(wxWindow* page);
    // Field 0 of the status bar; the caller translates the text.
    void ShowStatus(const wxString& text);
    // New locale for language, language into the settings record, rebuild.
    // The settings file is written only when the window closes.
    void ApplyLanguage(int language);
    // The first show also prepares the toolkit's window for a window
    // manager's decorations (see doc_frame.cpp).
    bool Show(bool show = true) override;
    // Grows the client area where it leaves the panel less than its
    // minimum (a title bar takes part of the frame's outer size).
    void GrowClientToPanelMinimum();

    void OnExit(wxCommandEvent& event);
    void OnShowTool(wxCommandEvent& event);
    void OnLanguageSelection(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnShown(wxShowEvent& event);

    wxStatusBar* m_statusBar;
    wxBoxSizer* m_sizer;
    wxWindow* m_currentPage;
    VorntalPanel* m_panel;
    LangDialog* m_langDialog;
};
