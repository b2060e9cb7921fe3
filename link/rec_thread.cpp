#include "link/rec_thread.h"

#include "excel/excel.h"
#include "link/port.h"
#include "panel/vorntal_panel.h"

#include <condition_variable>
#include <mutex>

namespace {
// One loop at a time: the loop state in reading.cpp and the port are shared
// by all loops, and a detached thread cannot be joined.
std::mutex g_loopGateMutex;
std::condition_variable g_loopGateEnded;
int g_loopsRunning = 0;
} // namespace

MyTestRecThread::MyTestRecThread(VorntalPanel* panel)
    : wxThread(wxTHREAD_DETACHED), m_running(0), m_printTicks(0), m_autoSave(0), m_panel(panel)
{
}

MyTestRecThread::~MyTestRecThread() = default;

wxThread::ExitCode MyTestRecThread::Entry()
{
    {
        // Checking the flag under the gate's lock orders this start against
        // a WaitForReceiveLoopEnd that came after the flag was cleared: either
        // the waiter sees this loop, or this loop sees the cleared flag.
        std::lock_guard<std::mutex> lock(g_loopGateMutex);
        if (m_running.load() == 0)
            return nullptr;
        ++g_loopsRunning;
    }

    while (m_running.load() != 0) {
        const bool locked = m_mutex.Lock() == wxMUTEX_NO_ERROR;
        if (PrintCommandDue(m_printTicks))
            SerialWrite(kPrintCommand, sizeof kPrintCommand);
        wxThread::Sleep(100);
        int n = 0;
        const unsigned char* data = SerialRead(&n);
        if (data != nullptr && n > 0) {
            m_panel->ShowReceived(data, n);
            // Each LF ends a reading, so one chunk may complete several.
            int used = 0;
            for (int at = 0; at < n; at += used) {
                if (const char* reading = CollectReadingChars(data + at, n - at, &used)) {
                    m_panel->ShowReading(reading);
                    if (m_autoSave != 0)
                        ExcelWrite(reading);
                }
            }
        }
        if (locked)
            m_mutex.Unlock();
    }

    // Notified under the lock: once the waiter runs on, this thread touches
    // nothing of ours again (the toolkit then deletes the object).
    std::lock_guard<std::mutex> lock(g_loopGateMutex);
    --g_loopsRunning;
    g_loopGateEnded.notify_all();
    return nullptr;
}

void WaitForReceiveLoopEnd()
{
    std::unique_lock<std::mutex> lock(g_loopGateMutex);
    g_loopGateEnded.wait(lock, [] { return g_loopsRunning == 0; });
}
