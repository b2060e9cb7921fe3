#pragma once
// The modeless language dialog: "English" or "简体中文", OK and Cancel.

#include <wx/wx.h>

class myDocFrame;

class LangDialog : public wxDialog
{
  public:
    // Created hidden; the frame shows it from its Options menu.
    LangDialog(myDocFrame* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
               const wxSize& size, long style);
    ~LangDialog() override;

    // Hides the dialog and applies the selected list index (0 English,
    // 1 Simplified Chinese, -1 none) through the frame.
    void OnOK(wxCommandEvent& event);
    // Only hides the dialog; the list keeps its selection.
    virtual void OnCancel(wxCommandEvent& event);

    wxListBox* m_langList;
    wxButton* m_okButton;
    wxButton* m_cancelButton;
    myDocFrame* m_frame;
};
