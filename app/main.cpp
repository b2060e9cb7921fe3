// The program's entry: the toolkit's main() creating the one VorntalApp.
#include "app/vorntal_app.h"

wxIMPLEMENT_APP(VorntalApp);
