#include "app/UnlockNotice.h"

#include <memory>
#include <string>

#include "privileged/PermissionsHandler.h"
#include "trace/Trace.h"
#include "window/Dialogs.h"

namespace {

void showNotice(Gtk::Window& window, const std::string& places) {
    const Glib::ustring primary = "Your changes may not be applied";
    // Modal and owned by the toolkit: it goes when the operator closes it,
    // or with the window.
    auto* dialog = Gtk::make_managed<Gtk::MessageDialog>(
        window, primary, false, Gtk::MessageType::WARNING, Gtk::ButtonsType::OK, true);
    dialog->set_secondary_text(std::string("The program that applies them, ") +
                                   permissions::handlerProgram +
                                   ", could not be started. It was looked for in " + places + ".",
                               false);
    nameMessageDialog(*dialog, primary);
    dialog->set_destroy_with_parent(true);
    dialog->signal_response().connect([dialog](int) { dialog->destroy(); });
    dialog->present();
}

} // namespace

void tellUnlockNotSent(Gtk::Application& app) {
    const std::string listed = permissions::searchedPlaces();
    const std::string places = listed.empty() ? "no directory: PATH names none" : listed;
    traceErr(std::string("Error: The unlock could not be sent: ") + permissions::handlerProgram +
             " could not be started (looked for in " + places + "); changes may not be applied");
    // The first window is the program's. The dialog comes once it is on
    // screen, so that it lies in front of it also without a window manager.
    auto added = std::make_shared<sigc::connection>();
    *added = app.signal_window_added().connect([added, places](Gtk::Window* window) {
        added->disconnect();
        auto mapped = std::make_shared<sigc::connection>();
        *mapped = window->signal_map().connect([mapped, window, places] {
            mapped->disconnect();
            showNotice(*window, places);
        });
    });
}
