#include "panel/vorntal_panel.h"

// Send handlers; bodies land with the send work.
void VorntalPanel::OnSendType(wxCommandEvent&) {}
void VorntalPanel::OnLineEnd(wxCommandEvent&) {}
void VorntalPanel::OnSend(wxCommandEvent&) {}
