// Our program's debug-mode start, step for step as the entry does it, with
// the first-frame report added; the product itself prints nothing extra.
#include <gtkmm.h>

#include "FirstFrameProbe.h"
#include "app/SoftwareRendering.h"
#include "connection/ConnectionSettings.h"
#include "connection/Trace.h"
#include "window/NetworkManagerWindow.h"

int main(int, char* argv[]) {
    preferSoftwareRendering();
    traceOut("Starting application in debug mode");
    ConnectionSettings::getInstance().init(1);

    auto app = Gtk::Application::create("org.gtkmm.example");
    reportFirstFrame(app);
    char* args[] = {argv[0], nullptr};
    return app->make_window_and_run<NetworkManagerWindow>(1, args);
}
