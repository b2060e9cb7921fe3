#include "panel/vorntal_panel.h"

#include "app/doc_frame.h"
#include "excel/excel.h"
#include "link/port.h"
#include "link/rec_thread.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cwchar>

namespace {

// wcstol as on a platform whose long has 32 bits: out of range gives the
// nearest limit (long has 64 bits here).
int LenientNumber(const wxString& text)
{
    const long value = std::wcstol(text.wc_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

// Seconds to 100 ms cycles. An interval whose count leaves the 32-bit range
// gives 0 (no print commands), as an interval beyond that range already does.
int PrintTicksFor(int seconds)
{
    const std::int64_t ticks = static_cast<std::int64_t>(seconds) * 10;
    if (ticks > INT_MAX || ticks < INT_MIN)
        return 0;
    return static_cast<int>(ticks);
}

} // namespace

void VorntalPanel::ShowStatusText(const wxString& text)
{
    if (m_frame != nullptr)
        m_frame->ShowStatus(text);
}

void VorntalPanel::OnConnect(wxCommandEvent&)
{
    // The loop of the last connection may still be in its last cycle: let
    // it end before the port is opened again, so it never reads or writes
    // the new connection's port and two loops never share the loop state.
    WaitForReceiveLoopEnd();

    if (!SerialOpen(m_portChoice->GetStringSelection().utf8_str())) {
        // The status line says only that; why goes to the terminal.
        std::fprintf(stderr, "kestrune: %s\n", SerialOpenFailure());
        ShowStatusText(wxGetTranslation(wxS("Disconnected!")));
        return;
    }
    m_connected = true;
    ShowStatusText(wxGetTranslation(wxS("Connected!")));
    m_disconnectButton->Enable(true);
    m_connectButton->Enable(false);

    const int baudRate = LenientNumber(m_baudChoice->GetStringSelection());
    const int dataBits = LenientNumber(m_byteSizeChoice->GetStringSelection());
    SerialConfigure(baudRate, dataBits, m_parityChoice->GetSelection(), m_stopBitsChoice->GetSelection());
    ExcelOpen("data.xls");

    m_autoPrintCheck->Enable(false);
    m_intervalText->Enable(false);
    m_autoSaveCheck->Enable(false);

    m_thread = new MyTestRecThread(this);
    m_threadStarted = false;
    m_printInterval = GetPrintInterval();
    m_autoSave = m_autoSaveCheck->IsChecked() ? 1 : 0;
    m_thread->m_running = 1;
    m_thread->m_printTicks = PrintTicksFor(m_printInterval);
    m_thread->m_autoSave = m_autoSave;
    if (m_thread->Create() != wxTHREAD_NO_ERROR) {
        ShowStatusText(wxGetTranslation(wxS("Can't Auto_receive!")));
        return;
    }
    m_thread->Run();
    m_threadStarted = true;
}

void VorntalPanel::OnDisconnect(wxCommandEvent&)
{
    SerialClose();
    ShowStatusText(wxGetTranslation(wxS("Disconnected!")));
    m_autoPrintCheck->Enable(true);
    m_intervalText->Enable(true);
    m_autoSaveCheck->Enable(true);
    StopReceiveThread();
    m_disconnectButton->Enable(false);
    m_connectButton->Enable(true);
}

int VorntalPanel::GetPrintInterval()
{
    if (!m_autoPrintCheck->IsChecked())
        return 0;
    long value = 0;
    // long has 64 bits here: the range check stands in for ToLong's own on
    // a 32-bit long.
    if (!m_intervalText->GetValue().ToLong(&value, 10) || value > INT_MAX || value < INT_MIN)
        return 0;
    return static_cast<int>(value);
}

void VorntalPanel::StopReceiveThread()
{
    m_connected = false;
    if (m_thread == nullptr)
        return;
    if (m_threadStarted) {
        // From here on the object belongs to its own thread, which deletes it.
        m_thread->m_running = 0;
    } else {
        // Never run, so nothing else will ever free it.
        delete m_thread;
    }
    m_thread = nullptr;
}

void VorntalPanel::EndConnectionBeforeDestroy()
{
    if (m_connected) {
        SerialClose();
        StopReceiveThread();
    }
    // Also after a disconnect just before: its loop may be in its last
    // cycle, about to hand a chunk to this panel.
    WaitForReceiveLoopEnd();
}
