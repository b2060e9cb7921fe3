// The toolkit's share of the start-up: a bare wxWidgets program that shows a
// frame with the main window's title, size and style and nothing in it. The
// start-up benchmark times it as it times the real program; the difference
// is what building the real window's contents costs.
#include <wx/wx.h>

class FloorApp : public wxApp
{
  public:
    bool OnInit() override
    {
        wxFrame* frame = new wxFrame(nullptr, wxID_ANY, "Kestrune V1.01", wxDefaultPosition, wxSize(682, 500),
                                     wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL);
        frame->Show(true);
        return true;
    }
};

wxIMPLEMENT_APP(FloorApp);
