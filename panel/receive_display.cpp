#include "panel/vorntal_panel.h"

// Receive display; bodies land with the receive loop.
void VorntalPanel::OnReceiveType(wxCommandEvent&) {}
void VorntalPanel::OnClear(wxCommandEvent&) {}
void VorntalPanel::OnReceiveFull(wxCommandEvent&) {}
void VorntalPanel::ShowReceived(const unsigned char*, int) {}
void VorntalPanel::ShowReading(const char*) {}
