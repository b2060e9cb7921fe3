/*
 * Builds the panel's three control groups, wires their events and moves the line selections to and
 * from the settings store. The constructor makes each control through small factory helpers that
 * give the toolkit's default window names, and lays them out with sizers. It widens the controls
 * whose content needs more room than their fixed size, then connects every event to a panel
 * handler. The destructor first ends any connection, then disconnects the same handlers.
 * ApplySavedSelections shows the stored indexes and shows no selection for any index outside the
 * items; StoreSelections writes the current selections back.
 */
#include "panel/vorntal_panel.h"

#include <initializer_list>

#include "app/doc_frame.h"
#include "app/translate.h"
#include "link/settings.h"

namespace
{

// Every control keeps the toolkit's default window name of its kind.
wxStaticText* MakeLabel(wxWindow* parent, const wxString& text, const wxSize& size)
{
    wxStaticText* label = new wxStaticText(parent, wxID_ANY, text, wxDefaultPosition, size, 0, "staticText");
    // Wrap(-1) turns wrapping off, so the label stays on one line.
    label->Wrap(-1);
    return label;
}

// Items keep the given order. Every caller passes a selection inside the items, since GTK refuses
// other indexes (see SelectSaved).
wxChoice* MakeChoice(wxWindow* parent, const wxSize& size, std::initializer_list<wxString> items,
                     int selection)
{
    wxArrayString texts;
    for (const wxString& item : items)
        texts.Add(item);
    wxChoice* choice =
        new wxChoice(parent, wxID_ANY, wxDefaultPosition, size, texts, 0, wxDefaultValidator, "choice");
    choice->SetSelection(selection);
    return choice;
}

wxRadioBox* MakeRadio(wxWindow* parent, const wxString& title, const wxSize& size,
                      std::initializer_list<wxString> items, long style)
{
    wxArrayString texts;
    for (const wxString& item : items)
        texts.Add(item);
    // A major dimension of 1 puts all items in one row with wxRA_SPECIFY_ROWS, and in one column
    // with wxRA_SPECIFY_COLS.
    wxRadioBox* radio = new wxRadioBox(parent, wxID_ANY, title, wxDefaultPosition, size, texts, 1, style,
                                       wxDefaultValidator, "radioBox");
    // Item 0 starts selected, matching the 0 the constructor gives m_sendMode, m_lineEnd and
    // m_receiveMode.
    radio->SetSelection(0);
    return radio;
}

wxButton* MakeButton(wxWindow* parent, const wxString& text)
{
    return new wxButton(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                        "button");
}

wxCheckBox* MakeCheck(wxWindow* parent, const wxString& text)
{
    return new wxCheckBox(parent, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator,
                          "check");
}

wxStaticBoxSizer* MakeGroup(wxWindow* parent, const wxString& title, int orient)
{
    wxStaticBox* box =
        new wxStaticBox(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, 0, "groupBox");
    return new wxStaticBoxSizer(box, orient);
}

// wxChoice::SetSelection passes the index to GtkComboBox, which refuses
// (with a critical warning, keeping the old item) any negative index but -1.
// Every index outside the items must show no selection instead.
void SelectSaved(wxChoice* choice, int index)
{
    // A stored 0xFF reads as -1, and a 9 on the eight baud items is past the end; both end as
    // wxNOT_FOUND.
    const bool inRange = index >= 0 && index < static_cast<int>(choice->GetCount());
    choice->SetSelection(inRange ? index : wxNOT_FOUND);
}

// The fixed widths of the layout were chosen for another toolkit's fonts and
// arrows: on GTK a 60-pixel choice shows only "...", a 55-pixel label cuts
// "BaudRate:" and a 20-pixel entry cannot show one digit. A fixed width is
// therefore a minimum; a control whose content needs more gets that.
void WidenToContent(wxWindow* control, int contentWidth)
{
    // Only the width can change, and only upward; the minimum height the control already has is
    // kept.
    const wxSize min = control->GetMinSize();
    if (contentWidth > min.x)
        control->SetMinSize(wxSize(contentWidth, min.y));
}

// With no width given, the control's best size for its current content is the width it needs.
void WidenToContent(wxWindow* control) { WidenToContent(control, control->GetBestSize().x); }

} // namespace

VorntalPanel::VorntalPanel(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                           long style)
{
    // Created in two steps through wxPanel::Create, under the window name "panel".
    wxPanel::Create(parent, id, pos, size, style, "panel");
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_BTNFACE));

    // Two columns: "Set" keeps its own width on the left, and the right column, added with
    // proportion 1, takes all the width the window gains.
    wxBoxSizer* panelSizer = new wxBoxSizer(wxHORIZONTAL);

    // "Set": port and line parameters, connect and disconnect.
    wxStaticBoxSizer* setGroup = MakeGroup(this, Tr("Set"), wxVERTICAL);

    wxBoxSizer* portRow = new wxBoxSizer(wxHORIZONTAL);
    m_portLabel = MakeLabel(this, Tr("Port:"), wxSize(55, -1));
    portRow->Add(m_portLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // The chosen name goes to SerialOpen as UTF-8 on connect.
    m_portChoice = MakeChoice(this, wxSize(60, -1),
                              {Tr("COM1"), Tr("COM2"), Tr("COM3"), Tr("COM4"), Tr("COM5"), Tr("COM6"),
                               Tr("COM7"), Tr("COM8"), Tr("COM9"), Tr("COM10")},
                              0);
    portRow->Add(m_portChoice, 0, wxALL, 5);
    setGroup->Add(portRow, 0, wxEXPAND, 5);

    wxBoxSizer* baudRow = new wxBoxSizer(wxHORIZONTAL);
    m_baudLabel = MakeLabel(this, Tr("BaudRate:"), wxSize(55, -1));
    baudRow->Add(m_baudLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // Starts at index 3, "1200". OnConnect parses the item text for the rate, while the settings
    // store keeps only the index, so reordering these items changes what a saved index selects.
    m_baudChoice = MakeChoice(
        this, wxSize(60, -1),
        {Tr("150"), Tr("300"), Tr("600"), Tr("1200"), Tr("2400"), Tr("4800"), Tr("9600"), Tr("19200")}, 3);
    baudRow->Add(m_baudChoice, 0, wxALL, 5);
    setGroup->Add(baudRow, 0, wxEXPAND, 5);

    wxBoxSizer* byteSizeRow = new wxBoxSizer(wxHORIZONTAL);
    m_byteSizeLabel = MakeLabel(this, Tr("ByteSize:"), wxSize(55, -1));
    byteSizeRow->Add(m_byteSizeLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // OnConnect parses this text as the data-bit count: "7" gives 7.
    m_byteSizeChoice = MakeChoice(this, wxDefaultSize, {Tr("7"), Tr("8")}, 0);
    byteSizeRow->Add(m_byteSizeChoice, 0, wxALL, 5);
    setGroup->Add(byteSizeRow, 0, wxEXPAND, 5);

    wxBoxSizer* parityRow = new wxBoxSizer(wxHORIZONTAL);
    m_parityLabel = MakeLabel(this, Tr("Parity:"), wxSize(55, -1));
    parityRow->Add(m_parityLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // Starts at "Odd". The index, not the text, goes to SerialConfigure, so reordering the items
    // changes what is sent.
    m_parityChoice =
        MakeChoice(this, wxSize(60, -1), {Tr("No"), Tr("Odd"), Tr("Even"), Tr("Mark"), Tr("Space")}, 1);
    parityRow->Add(m_parityChoice, 0, wxALL, 5);
    setGroup->Add(parityRow, 0, wxEXPAND, 5);

    wxBoxSizer* stopBitsRow = new wxBoxSizer(wxHORIZONTAL);
    m_stopBitsLabel = MakeLabel(this, Tr("StopBits:"), wxSize(55, -1));
    stopBitsRow->Add(m_stopBitsLabel, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // Also passed as an index: 0, 1 and 2 for "1", "1.5" and "2".
    m_stopBitsChoice = MakeChoice(this, wxDefaultSize, {Tr("1"), Tr("1.5"), Tr("2")}, 0);
    stopBitsRow->Add(m_stopBitsChoice, 0, wxALL, 5);
    setGroup->Add(stopBitsRow, 0, wxEXPAND, 5);

    m_connectButton = MakeButton(this, Tr("connect"));
    setGroup->Add(m_connectButton, 0, wxALL, 5);
    m_disconnectButton = MakeButton(this, Tr("disconnect"));
    // There is nothing to disconnect until OnConnect succeeds, which swaps the two buttons'
    // enabled states.
    m_disconnectButton->Enable(false);
    setGroup->Add(m_disconnectButton, 0, wxALL, 5);

    panelSizer->Add(setGroup, 0, wxEXPAND, 0);

    wxBoxSizer* rightColumn = new wxBoxSizer(wxVERTICAL);

    // "Send": type, line ending, send box and button.
    wxStaticBoxSizer* sendGroup = MakeGroup(this, Tr("Send"), wxVERTICAL);
    wxBoxSizer* sendOptionsRow = new wxBoxSizer(wxHORIZONTAL);
    // OnSendType takes the index; 1 (Hex) disables the line-end choice, since OnSend adds no
    // ending in hex mode.
    m_sendTypeRadio = MakeRadio(this, Tr("Type"), wxDefaultSize, {Tr("Text"), Tr("Hex")}, wxRA_SPECIFY_ROWS);
    sendOptionsRow->Add(m_sendTypeRadio, 0, wxALL, 5);
    // The second item is the four characters \r\n as shown, not a line break.
    m_lineEndRadio = MakeRadio(this, Tr("Add"), wxSize(260, -1), {Tr("none"), Tr("\\r\\n"), Tr("Esc**CRLF")},
                               wxRA_SPECIFY_ROWS);
    sendOptionsRow->Add(m_lineEndRadio, 0, wxALL, 5);
    sendGroup->Add(sendOptionsRow, 0, wxEXPAND, 0);

    wxBoxSizer* sendTextRow = new wxBoxSizer(wxHORIZONTAL);
    // Single-line send box. OnSend reads it whole and, in hex mode, passes its UTF-8 form to
    // HexTextToBytes.
    m_sendText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(200, -1), 0,
                                wxDefaultValidator, "text");
    sendTextRow->Add(m_sendText, 0, wxALL, 5);
    m_sendButton = MakeButton(this, Tr("Send"));
    sendTextRow->Add(m_sendButton, 0, wxALL, 5);
    sendGroup->Add(sendTextRow, 0, wxEXPAND, 0);

    rightColumn->Add(sendGroup, 0, wxEXPAND, 0);

    // "Receive": the receive box takes all the room the window gains.
    wxStaticBoxSizer* receiveGroup = MakeGroup(this, Tr("Receive"), wxVERTICAL);
    wxBoxSizer* receiveRow = new wxBoxSizer(wxHORIZONTAL);
    // The size -1, -1 leaves its size to the sizer, which stretches it both ways.
    m_receiveText = new wxTextCtrl(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxSize(-1, -1),
                                   wxTE_MULTILINE | wxTE_READONLY, wxDefaultValidator, "text");
    // Proportion 1 with wxEXPAND gives the box the row's spare width and its full height; the
    // options column keeps its own width.
    receiveRow->Add(m_receiveText, 1, wxEXPAND | wxALL, 0);

    wxBoxSizer* receiveOptionsColumn = new wxBoxSizer(wxVERTICAL);
    m_autoReceiveCheck = MakeCheck(this, Tr("Auto Receive"));
    // Starts checked; while it is cleared, AppendReceivedNow drops each received chunk.
    m_autoReceiveCheck->SetValue(true);
    receiveOptionsColumn->Add(m_autoReceiveCheck, 0, wxALL, 5);
    // The index becomes m_receiveMode: 0 is text, any other value hex.
    m_receiveTypeRadio =
        MakeRadio(this, Tr("Type"), wxDefaultSize, {Tr("Text"), Tr("Hex")}, wxRA_SPECIFY_COLS);
    receiveOptionsColumn->Add(m_receiveTypeRadio, 0, wxALL, 5);
    m_clearButton = MakeButton(this, Tr("Clear"));
    receiveOptionsColumn->Add(m_clearButton, 0, wxALL, 5);
    receiveRow->Add(receiveOptionsColumn, 0, wxEXPAND, 5);

    // These two proportion-1 adds carry the window's vertical growth down to the receive box; the
    // other groups keep their height.
    receiveGroup->Add(receiveRow, 1, wxEXPAND, 5);
    rightColumn->Add(receiveGroup, 1, wxEXPAND, 0);

    // The balance options.
    wxStaticBoxSizer* balanceGroup = MakeGroup(this, Tr("For Sartorius balance"), wxHORIZONTAL);
    // Starts empty; ShowReading sets it to each completed reading.
    m_readingLabel = MakeLabel(this, wxEmptyString, wxSize(100, -1));
    balanceGroup->Add(m_readingLabel, 0, wxALL, 5);
    m_autoPrintCheck = MakeCheck(this, Tr("Auto print "));
    // Off by default, so GetPrintInterval gives 0 and the receive loop sends no print command.
    m_autoPrintCheck->SetValue(false);
    balanceGroup->Add(m_autoPrintCheck, 0, wxALL, 5);
    // The interval in seconds, default "1". On connect, PrintTicksFor turns 1 into 10 cycles of
    // 100 ms.
    m_intervalText = new wxTextCtrl(this, wxID_ANY, Tr("1"), wxDefaultPosition, wxSize(20, -1), 0,
                                    wxDefaultValidator, "text");
    // With flag 0 the border of 5 applies to no side, so the entry sits flush between its
    // neighbours.
    balanceGroup->Add(m_intervalText, 0, 0, 5);
    m_secondsLabel = MakeLabel(this, Tr("S"), wxDefaultSize);
    balanceGroup->Add(m_secondsLabel, 0, wxALL, 5);
    m_autoSaveCheck = MakeCheck(this, Tr("Auto save"));
    m_autoSaveCheck->SetValue(false);
    balanceGroup->Add(m_autoSaveCheck, 0, wxALL, 5);
    rightColumn->Add(balanceGroup, 0, wxEXPAND, 5);

    panelSizer->Add(rightColumn, 1, wxEXPAND, 5);

    // The byte-size and stop-bits choices have default sizes, so they already get their best width
    // and need no widening.
    for (wxWindow* control : {static_cast<wxWindow*>(m_portLabel), static_cast<wxWindow*>(m_portChoice),
                              static_cast<wxWindow*>(m_baudLabel), static_cast<wxWindow*>(m_baudChoice),
                              static_cast<wxWindow*>(m_byteSizeLabel), static_cast<wxWindow*>(m_parityLabel),
                              static_cast<wxWindow*>(m_parityChoice), static_cast<wxWindow*>(m_stopBitsLabel),
                              static_cast<wxWindow*>(m_lineEndRadio)})
        WidenToContent(control);
    // Room for an interval of a few digits.
    WidenToContent(m_intervalText, m_intervalText->GetSizeFromTextSize(m_intervalText->GetTextExtent("0000")).x);

    // The true argument deletes any previous sizer. The panel then owns panelSizer and, through
    // it, every nested sizer.
    SetSizer(panelSizer, true);
    Layout();

    // Each event is connected on the control itself with this panel as the sink, so the handler
    // runs on the panel although the control sends the event.
    m_connectButton->Connect(wxID_ANY, wxID_ANY, wxEVT_COMMAND_BUTTON_CLICKED,
                             wxCommandEventHandler(VorntalPanel::OnConnect), nullptr, this);
    m_disconnectButton->Connect(wxID_ANY, wxID_ANY, wxEVT_COMMAND_BUTTON_CLICKED,
                                wxCommandEventHandler(VorntalPanel::OnDisconnect), nullptr, this);
    m_sendTypeRadio->Connect(wxID_ANY, wxID_ANY, wxEVT_COMMAND_RADIOBOX_SELECTED,
                             wxCommandEventHandler(VorntalPanel::OnSendType), nullptr, this);
    m_lineEndRadio->Connect(wxID_ANY, wxID_ANY, wxEVT_COMMAND_RADIOBOX_SELECTED,
                            wxCommandEventHandler(VorntalPanel::OnLineEnd), nullptr, this);
    m_sendButton->Connect(wxID_ANY, wxID_ANY, wxEVT_COMMAND_BUTTON_CLICKED,
                          wxCommandEventHandler(VorntalPanel::OnSend), nullptr, this);
    // Through the virtual table: a derived panel may replace OnReceiveFull.
    m_receiveText->Connect(wxID_ANY, wxID_ANY, wxEVT_COMMAND_TEXT_MAXLEN,
                           wxCommandEventHandler(VorntalPanel::OnReceiveFull), nullptr, this);
    m_receiveTypeRadio->Connect(wxID_ANY, wxID_ANY, wxEVT_COMMAND_RADIOBOX_SELECTED,
                                wxCommandEventHandler(VorntalPanel::OnReceiveType), nullptr, this);
    m_clearButton->Connect(wxID_ANY, wxID_ANY, wxEVT_COMMAND_BUTTON_CLICKED,
                           wxCommandEventHandler(VorntalPanel::OnClear), nullptr, this);

    // Null when the parent is not a myDocFrame; ShowStatusText then shows nothing.
    m_frame = dynamic_cast<myDocFrame*>(parent);
    // These match each radio box's initial item 0: text sending, no line ending, text display.
    m_sendMode = 0;
    m_lineEnd = 0;
    m_receiveMode = 0;
}

VorntalPanel::~VorntalPanel()
{
    // Runs first, so the receive loop has ended before any control goes away; until then the loop
    // can still queue work for this panel.
    EndConnectionBeforeDestroy();

    // Each Disconnect repeats its Connect from the constructor with the same arguments; any
    // difference would leave the handler bound.
    m_connectButton->Disconnect(wxID_ANY, wxID_ANY, wxEVT_COMMAND_BUTTON_CLICKED,
                                wxCommandEventHandler(VorntalPanel::OnConnect), nullptr, this);
    m_disconnectButton->Disconnect(wxID_ANY, wxID_ANY, wxEVT_COMMAND_BUTTON_CLICKED,
                                   wxCommandEventHandler(VorntalPanel::OnDisconnect), nullptr, this);
    m_sendTypeRadio->Disconnect(wxID_ANY, wxID_ANY, wxEVT_COMMAND_RADIOBOX_SELECTED,
                                wxCommandEventHandler(VorntalPanel::OnSendType), nullptr, this);
    m_lineEndRadio->Disconnect(wxID_ANY, wxID_ANY, wxEVT_COMMAND_RADIOBOX_SELECTED,
                               wxCommandEventHandler(VorntalPanel::OnLineEnd), nullptr, this);
    m_sendButton->Disconnect(wxID_ANY, wxID_ANY, wxEVT_COMMAND_BUTTON_CLICKED,
                             wxCommandEventHandler(VorntalPanel::OnSend), nullptr, this);
    m_receiveText->Disconnect(wxID_ANY, wxID_ANY, wxEVT_COMMAND_TEXT_MAXLEN,
                              wxCommandEventHandler(VorntalPanel::OnReceiveFull), nullptr, this);
    m_receiveTypeRadio->Disconnect(wxID_ANY, wxID_ANY, wxEVT_COMMAND_RADIOBOX_SELECTED,
                                   wxCommandEventHandler(VorntalPanel::OnReceiveType), nullptr, this);
    m_clearButton->Disconnect(wxID_ANY, wxID_ANY, wxEVT_COMMAND_BUTTON_CLICKED,
                              wxCommandEventHandler(VorntalPanel::OnClear), nullptr, this);
}

void VorntalPanel::ApplySavedSelections()
{
    // The indexes as stored, sign-extended. A store that was never loaded gives 0 for each.
    int baud, dataBits, parity, stopBits;
    GetLineSelections(&baud, &dataBits, &parity, &stopBits);
    // The port choice is neither saved nor restored; only these four choices are.
    SelectSaved(m_baudChoice, baud);
    SelectSaved(m_byteSizeChoice, dataBits);
    SelectSaved(m_parityChoice, parity);
    SelectSaved(m_stopBitsChoice, stopBits);
}

void VorntalPanel::StoreSelections()
{
    // GetSelection gives -1 when nothing is selected. The store keeps that as 0xFF, and
    // SelectSaved later turns it back into no selection.
    SetLineSelections(m_baudChoice->GetSelection(), m_byteSizeChoice->GetSelection(),
                      m_parityChoice->GetSelection(), m_stopBitsChoice->GetSelection());
}
