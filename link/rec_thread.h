#pragma once
// The receive loop of one connection: every 100 ms it may send the balance
// print command, reads what has arrived, hands each chunk to the panel and
// picks numeric readings out of the data. (Interface; the loop lands in
// rec_thread.cpp.)

#include <atomic>
#include <wx/thread.h>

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

// Appends the reading characters (+ - . 0-9) among n bytes to the
// process-wide reading buffer (at most 19 characters).
void CollectReadingChars(const unsigned char* data, int n);
