#include "link/rec_thread.h"

// Receive loop; the body lands with the receive work.
MyTestRecThread::MyTestRecThread(VorntalPanel* panel)
    : wxThread(wxTHREAD_DETACHED), m_running(0), m_printTicks(0), m_autoSave(0), m_panel(panel)
{
}
MyTestRecThread::~MyTestRecThread() = default;
wxThread::ExitCode MyTestRecThread::Entry() { return nullptr; }
void CollectReadingChars(const unsigned char*, int) {}
