#include "panel/vorntal_panel.h"

#include "link/port.h"

#include <memory>

void VorntalPanel::OnSendType(wxCommandEvent&)
{
    const int sel = m_sendTypeRadio->GetSelection();
    m_lineEndRadio->Enable(sel != 1);
    m_sendMode = sel;
}

void VorntalPanel::OnLineEnd(wxCommandEvent&)
{
    m_lineEnd = m_lineEndRadio->GetSelection();
}

void VorntalPanel::OnSend(wxCommandEvent&)
{
    wxString text = m_sendText->GetValue();
    if (m_sendMode != 0) {
        int n = 0;
        std::unique_ptr<unsigned char[]> bytes(HexTextToBytes(text.utf8_str(), &n));
        SerialWrite(bytes.get(), n);
        ShowStatusText(n != 0 ? wxGetTranslation(wxS("send!")) : wxGetTranslation(wxS("err!")));
        return;
    }
    // The line-end pieces go through the catalog like every other text.
    if (m_lineEnd == 1) {
        text += wxGetTranslation(wxS("\r\n"));
    } else if (m_lineEnd == 2) {
        text = wxGetTranslation(wxS("\x1b")) + text + wxGetTranslation(wxS("\r\n"));
    }
    const wxScopedCharBuffer utf8 = text.utf8_str();
    // One write for the whole send: the port keeps each call's bytes together.
    SerialWrite(reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.length()));
}
