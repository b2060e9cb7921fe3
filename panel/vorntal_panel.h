#pragma once
// The test panel: port and line-parameter choices, send, receive display and
// the balance options, in four framed groups.

#include <wx/wx.h>
#include <wx/radiobox.h>

#include <string>

#include "panel/receive_piece.h"

class myDocFrame;
class MyTestRecThread;

class VorntalPanel : public wxPanel {
public:
    VorntalPanel(wxWindow* parent, wxWindowID id = wxID_ANY, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize, long style = wxTAB_TRAVERSAL);
    ~VorntalPanel() override;

    // Copies the saved line-parameter indexes into the four choices.
    void ApplySavedSelections();
    // Copies the four choices' selections (-1 for none) into the settings.
    void StoreSelections();

    // Connect and disconnect (connect.cpp).
    void OnConnect(wxCommandEvent& event);
    void OnDisconnect(wxCommandEvent& event);
    int GetPrintInterval();

    // Send (send.cpp).
    void OnSendType(wxCommandEvent& event);
    void OnLineEnd(wxCommandEvent& event);
    void OnSend(wxCommandEvent& event);

    // Receive display (receive_display.cpp). ShowReceived and ShowReading
    // are called on the receive thread: they copy their bytes and hand the
    // work to the GUI thread, in the order of the calls.
    void OnReceiveType(wxCommandEvent& event);
    void OnClear(wxCommandEvent& event);
    void ShowReceived(const unsigned char* chunk, int n);
    void ShowReading(const char* reading);
    virtual void OnReceiveFull(wxCommandEvent& event);

    wxStaticText* m_portLabel;
    wxChoice* m_portChoice;
    wxStaticText* m_baudLabel;
    wxChoice* m_baudChoice;
    wxStaticText* m_byteSizeLabel;
    wxChoice* m_byteSizeChoice;
    wxStaticText* m_parityLabel;
    wxChoice* m_parityChoice;
    wxStaticText* m_stopBitsLabel;
    wxChoice* m_stopBitsChoice;
    wxButton* m_connectButton;
    wxButton* m_disconnectButton;
    wxRadioBox* m_sendTypeRadio;
    wxRadioBox* m_lineEndRadio;
    wxTextCtrl* m_sendText;
    wxButton* m_sendButton;
    wxTextCtrl* m_receiveText;
    wxCheckBox* m_autoReceiveCheck;
    wxRadioBox* m_receiveTypeRadio;
    wxButton* m_clearButton;
    wxStaticText* m_readingLabel;
    wxCheckBox* m_autoPrintCheck;
    wxTextCtrl* m_intervalText;
    wxStaticText* m_secondsLabel;
    wxCheckBox* m_autoSaveCheck;
    int m_sendMode;
    int m_lineEnd;
    int m_receiveMode;
    myDocFrame* m_frame;
    MyTestRecThread* m_thread = nullptr;
    int m_printInterval = 0;
    int m_autoSave = 0;

private:
    // Called first by the destructor: a connection still open when the panel
    // goes (language change, window closed) is ended as by "disconnect", and
    // the receive loop's last cycle is awaited so it never reaches a dead panel.
    void EndConnectionBeforeDestroy();

    // Connection state (connect.cpp): true from a successful open until
    // disconnect; the thread counts as started once Run was called.
    bool m_connected = false;
    bool m_threadStarted = false;
    void StopReceiveThread();
    // Status field 0 of the owner frame.
    void ShowStatusText(const wxString& text);

    // Receive display on the GUI thread (receive_display.cpp).
    void AppendReceivedNow(const std::string& bytes);
    ReceiveLineGuard m_lineGuard;
};
