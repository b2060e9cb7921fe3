#pragma once
// The application object: start-up and the interface language.

#include <wx/wx.h>

class myDocFrame;

class VorntalApp : public wxApp
{
  public:
    VorntalApp();
    ~VorntalApp() override;

    // Finds the executable's directory, loads the settings, sets up the
    // saved language and shows the main frame. Reads no command line.
    bool OnInit() override;
    // Replaces the locale: 1 is Simplified Chinese (catalog "cn.mo" when one
    // is found), every other value English.
    void SetLanguage(int lang);
    // After the last window is gone (and with it every receive loop): the
    // spreadsheet layer's last save.
    int OnExit() override;

  protected:
    wxLocale* m_locale;    // holder of the current language; never deleted at exit
    wxString m_catalogDir; // <executable's directory>/config
    myDocFrame* m_frame;   // owned by the toolkit
};

wxDECLARE_APP(VorntalApp);
