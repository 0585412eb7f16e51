// Reference for the start-up figures: an empty window of the toolkit, at the
// default size our window has on a static Ethernet profile, run the same way.
#include <gtkmm.h>

namespace {

class BareWindow : public Gtk::Window {
public:
    BareWindow() {
        set_title("Bare Window");
        set_default_size(525, 475);
    }
};

} // namespace

int main(int argc, char* argv[]) {
    auto app = Gtk::Application::create("io.orvik.NetworkManager.BenchBare");
    return app->make_window_and_run<BareWindow>(argc, argv);
}
