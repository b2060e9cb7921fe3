#pragma once
// The receive loop of one connection: every 100 ms it may send the balance
// print command, reads what has arrived, hands each chunk to the panel and
// picks numeric readings out of the data (link/reading.h).
//
// Protocol of the creator (GUI thread): new, set m_running = 1,
// m_printTicks and m_autoSave, then Create() and Run(). To stop: set
// m_running = 0 and never touch the object again; it finishes the cycle it
// is in and deletes itself.

#include <atomic>
#include <wx/thread.h>

#include "link/reading.h"

class VorntalPanel;

class MyTestRecThread : public wxThread {
public:
    explicit MyTestRecThread(VorntalPanel* panel);
    ~MyTestRecThread() override;

    wxMutex m_mutex;              // held by the loop for each cycle
    std::atomic<int> m_running;   // cleared by the GUI thread to end the loop
    int m_printTicks;             // print interval in 100 ms cycles; <= 0: none
    int m_autoSave;               // non-zero: each reading goes to ExcelWrite
    VorntalPanel* m_panel;        // not owned

protected:
    ExitCode Entry() override;
};

// Blocks until no receive loop runs, which takes at most the last cycle of
// a loop whose run flag has been cleared. A loop counts as running from the
// moment it first finds its run flag set until its last cycle is done, so
// after this returns, a loop whose flag was cleared before the call never
// touches the port, the panel or the loop state again. Call it on the GUI
// thread before opening the port anew and before a panel goes away.
void WaitForReceiveLoopEnd();
