#include "panel/vorntal_panel.h"

#include <string>

// ShowReceived and ShowReading run on the receive thread, which may touch no
// control: they copy their bytes (the port's read buffer and the reading
// buffer are reused by the next cycle) and queue the work on the panel.
// CallAfter keeps the order of the calls, and a panel that is destroyed
// drops what is still queued for it.

void VorntalPanel::OnReceiveType(wxCommandEvent&)
{
    m_receiveMode = m_receiveTypeRadio->GetSelection();
}

void VorntalPanel::OnClear(wxCommandEvent&)
{
    m_receiveText->Clear();
    m_lineGuard.Reset();
}

void VorntalPanel::OnReceiveFull(wxCommandEvent&)
{
    m_receiveText->Clear();
    m_lineGuard.Reset();
}

void VorntalPanel::ShowReceived(const unsigned char* chunk, int n)
{
    if (chunk == nullptr || n <= 0)
        return;
    std::string bytes(reinterpret_cast<const char*>(chunk), static_cast<std::size_t>(n));
    CallAfter([this, bytes]() { AppendReceivedNow(bytes); });
}

void VorntalPanel::ShowReading(const char* reading)
{
    if (reading == nullptr)
        return;
    std::string bytes(reading);
    CallAfter([this, bytes]() { m_readingLabel->SetLabel(wxString::FromUTF8(bytes.data(), bytes.size())); });
}

void VorntalPanel::AppendReceivedNow(const std::string& bytes)
{
    // "Auto Receive", the mode and the " 0x" translation are all taken here,
    // on the GUI thread: a language change replaces the locale on this thread.
    if (!m_autoReceiveCheck->IsChecked())
        return;
    const wxString piece = m_lineGuard.Next(ReceivedPiece(reinterpret_cast<const unsigned char*>(bytes.data()),
                                                          static_cast<int>(bytes.size()), m_receiveMode,
                                                          wxGetTranslation(wxS(" 0x"))));
    if (!piece.empty())
        m_receiveText->AppendText(piece);
}
