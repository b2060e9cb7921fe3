#include "app/lang_dialog.h"

#include "app/doc_frame.h"
#include "app/translate.h"

LangDialog::LangDialog(myDocFrame* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                       const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style, "dialog")
{
    SetSizeHints(wxDefaultSize, wxDefaultSize);
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));

    wxBoxSizer* rowSizer = new wxBoxSizer(wxHORIZONTAL);

    m_langList = new wxListBox(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                               wxDefaultValidator, "listBox");
    m_langList->Append(Tr("English"));
    m_langList->Append(Tr("简体中文"));
    rowSizer->Add(m_langList, 0, wxALL, 5);

    wxBoxSizer* buttonColumn = new wxBoxSizer(wxVERTICAL);
    m_okButton = new wxButton(this, wxID_ANY, Tr("OK"), wxDefaultPosition, wxDefaultSize, 0,
                              wxDefaultValidator, "button");
    buttonColumn->Add(m_okButton, 0, wxALL, 5);
    m_cancelButton = new wxButton(this, wxID_ANY, Tr("Cancel"), wxDefaultPosition, wxDefaultSize, 0,
                                  wxDefaultValidator, "button");
    buttonColumn->Add(m_cancelButton, 0, wxALL, 5);
    rowSizer->Add(buttonColumn, 1, wxEXPAND, 5);

    SetSizer(rowSizer, true);
    Layout();
    Centre(wxBOTH);

    m_okButton->Connect(wxID_ANY, wxID_ANY, wxEVT_COMMAND_BUTTON_CLICKED,
                        wxCommandEventHandler(LangDialog::OnOK), nullptr, this);
    m_cancelButton->Connect(wxID_ANY, wxID_ANY, wxEVT_COMMAND_BUTTON_CLICKED,
                            wxCommandEventHandler(LangDialog::OnCancel), nullptr, this);

    m_frame = parent;

    // GTK gives a window shown without a focus widget focus on the first
    // child of its tab order, and a single-selection GtkTreeView that gains
    // focus selects its first row: every showing would choose "English"
    // before the user picks anything. With the list last in the tab order,
    // OK takes the focus and the list keeps no selection (or the user's).
    m_langList->MoveAfterInTabOrder(m_cancelButton);
}

LangDialog::~LangDialog()
{
    m_okButton->Disconnect(wxID_ANY, wxID_ANY, wxEVT_COMMAND_BUTTON_CLICKED,
                           wxCommandEventHandler(LangDialog::OnOK), nullptr, this);
    m_cancelButton->Disconnect(wxID_ANY, wxID_ANY, wxEVT_COMMAND_BUTTON_CLICKED,
                               wxCommandEventHandler(LangDialog::OnCancel), nullptr, this);
}

void LangDialog::OnOK(wxCommandEvent&)
{
    // For a dialog shown without a modal loop, Close becomes the cancel
    // command, which hides it.
    Close(false);
    const int language = m_langList->GetSelection();
    m_frame->ApplyLanguage(language);
}

void LangDialog::OnCancel(wxCommandEvent&)
{
    Close(false);
}
