#include "panel/vorntal_panel.h"

// Connect and disconnect; bodies land with the connection work.
void VorntalPanel::OnConnect(wxCommandEvent&) {}
void VorntalPanel::OnDisconnect(wxCommandEvent&) {}
int VorntalPanel::GetPrintInterval() { return 0; }
void VorntalPanel::EndConnectionBeforeDestroy() {}
