#include "app/Startup.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdlib>
#include <string>

#include "trace/Trace.h"

namespace {

// A function of the display servers' client libraries, which the toolkit has
// loaded; null when it was built without that backend. Looked up, not
// linked: linked, they would come first among the libraries that every
// symbol lookup of the start walks, which cost 1 % of the start-up.
template <typename Function> Function* loaded(const char* name) {
    return reinterpret_cast<Function*>(dlsym(RTLD_DEFAULT, name));
}

// The connections the toolkit tries, in its order, made and closed again.
// Nothing of the toolkit is touched: it must open its display itself, in its
// own initialisation, where it first reads the switches that keep OpenGL
// off (a display opened before is set up without them); and that
// initialisation comes in its usual place, with the application, since the
// toolkit set up before the application existed crashed a run under load.
bool aDisplayAnswers() {
    auto* waylandConnect = loaded<decltype(wl_display_connect)>("wl_display_connect");
    auto* waylandDisconnect = loaded<decltype(wl_display_disconnect)>("wl_display_disconnect");
    // Without a runtime directory the toolkit does not try Wayland.
    if (waylandConnect != nullptr && waylandDisconnect != nullptr &&
        std::getenv("XDG_RUNTIME_DIR") != nullptr) {
        if (wl_display* wayland = waylandConnect(nullptr)) {
            waylandDisconnect(wayland);
            return true;
        }
    }
    auto* x11Open = loaded<decltype(XOpenDisplay)>("XOpenDisplay");
    auto* x11Close = loaded<decltype(XCloseDisplay)>("XCloseDisplay");
    if (x11Open != nullptr && x11Close != nullptr) {
        if (Display* x11 = x11Open(nullptr)) {
            x11Close(x11);
            return true;
        }
    }
    return false;
}

} // namespace

bool runsAsRoot() {
    if (geteuid() == 0) {
        return true;
    }
    traceErr("Error: Normal mode needs root: it edits the system's connection profiles and "
             "runs the permissions handler with root's rights (debug mode, "
             "orvik-network-manager 1, does not); nothing was changed");
    return false;
}

bool openDisplay() {
    if (aDisplayAnswers()) {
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
