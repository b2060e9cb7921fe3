#pragma once
// The main window of the GUI test fixture (gui_support.h) with a
// pseudo-terminal as COM1 and the run folder as working directory, for the
// receive, connect and send tests. "COM1" is the link config/COM1 beside the
// test binary, which the fixture points at the test's terminal.

#include "link/exe_dir.h"
#include "panel/vorntal_panel.h"
#include "tests/gui/gui_support.h"
#include "tests/link/pty.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

// Runs what is queued for the GUI thread now (the receive thread's
// hand-overs included).
inline void Drain()
{
    for (int i = 0; i < 3; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->Yield(true);
    }
}

class PanelTest : public guitest::MainWindowTest {
protected:
    void SetUp() override
    {
        guitest::MainWindowTest::SetUp();
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        m_oldDir = cwd;
        // "data.xls" is a name relative to the working directory.
        ASSERT_EQ(chdir(m_folder.path().c_str()), 0);
        OpenFrame();
    }

    void TearDown() override
    {
        guitest::MainWindowTest::TearDown(); // the panel ends an open connection first
        unlink(ComLink().c_str());
        if (chdir(m_oldDir.c_str()) != 0)
            ADD_FAILURE() << "chdir back";
    }

    myDocFrame* Frame() const { return m_frame.get(); }
    VorntalPanel* Panel() const { return m_frame->m_panel; }
    wxString Status() const { return m_frame->m_statusBar->GetStatusText(0); }

    static std::string ComLink() { return ExecutableDirectory() + "/config/COM1"; }

    // COM1 becomes the terminal.
    void LinkCom1(const Pty& pty)
    {
        mkdir((ExecutableDirectory() + "/config").c_str(), 0755);
        unlink(ComLink().c_str());
        ASSERT_EQ(symlink(pty.path().c_str(), ComLink().c_str()), 0);
    }

    static void Click(wxButton* button) { guitest::Click(button); }

    // As the user picks a button: the selection changes, then the event.
    static void Select(wxRadioBox* box, int index)
    {
        box->SetSelection(index);
        wxCommandEvent ev(wxEVT_COMMAND_RADIOBOX_SELECTED, box->GetId());
        ev.SetInt(index);
        ev.SetEventObject(box);
        box->HandleWindowEvent(ev);
    }

    void Connect(const Pty& pty)
    {
        LinkCom1(pty);
        Panel()->m_portChoice->SetSelection(0);
        Click(Panel()->m_connectButton);
    }
    void Disconnect() { Click(Panel()->m_disconnectButton); }

    // The receive box's text with the CR of CR LF taken out.
    wxString Box() const
    {
        wxString text = Panel()->m_receiveText->GetValue();
        text.Replace("\r\n", "\n");
        return text;
    }

    // Hands a chunk over as the receive thread does, from this thread.
    void Receive(const Bytes& bytes) { Panel()->ShowReceived(bytes.data(), static_cast<int>(bytes.size())); }

    std::string m_oldDir;
};

inline bool PumpUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(30))
{
    return guitest::PumpUntil(cond, static_cast<int>(limit.count()));
}
