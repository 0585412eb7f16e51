#include "app/Startup.h"

#include <cstdlib>
#include <string>

#include "connection/Trace.h"

bool openDisplay() {
    // Opened as the default display, which the toolkit's own start, later
    // and in its usual order, then takes.
    if (gdk_display_open(nullptr) != nullptr) {
        return true;
    }
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* x11 = std::getenv("DISPLAY");
    const char* name = wayland != nullptr && *wayland != '\0' ? wayland : x11;
    traceErr(name != nullptr && *name != '\0'
                 ? std::string("Error: Unable to open the display \"") + name +
                       "\"; nothing was changed"
                 : std::string("Error: Unable to open a display: DISPLAY is not set; nothing "
                               "was changed"));
    return false;
}

Instance registerInstance(Gtk::Application& app) {
    try {
        if (!app.register_application()) {
            traceErr("Error: Unable to register the application");
            return Instance::Failed;
        }
    } catch (const Glib::Error& error) {
        traceErr("Error: Unable to register the application: " + std::string(error.what()));
        return Instance::Failed;
    }
    return app.is_remote() ? Instance::Secondary : Instance::Primary;
}

int handOver(Gtk::Application& app, int argc, char* argv[]) {
    traceOut("Orvik Network Manager is already running: showing its window");
    // The run of a second instance only asks the first one to show itself.
    return app.run(argc, argv);
}
