// Process entry: chooses the run mode, brackets a normal run between the
// permissions handler's "unlock" and "rollback", and runs the window.
#include <gtkmm.h>

#include <cerrno>
#include <ctime>
#include <exception>
#include <string>

#include "app/Signals.h"
#include "app/SoftwareRendering.h"
#include "app/Startup.h"
#include "connection/ConnectionSettings.h"
#include "connection/PermissionsHandler.h"
#include "connection/RollbackGuard.h"
#include "connection/Trace.h"
#include "window/NetworkManagerWindow.h"

namespace {

const char* const applicationId = "org.gtkmm.example";

// Gives the handler started with "unlock" a head start before anything reads
// the connection directory. A signal only shortens the pause if it keeps
// coming; any other failure ends it.
void pauseAfterUnlock() {
    timespec request{};
    request.tv_sec = 0;
    request.tv_nsec = 200000000L;
    while (nanosleep(&request, &request) == -1 && errno == EINTR) {
    }
}

// A save that reached the disk but could not be applied ends the run with a
// failure, once the operator has been told.
int runStatus(int result) {
    return result == 0 && ConnectionSettings::getInstance().hasUnappliedSave() ? 1 : result;
}

int runNormalMode(int argc, char* argv[]) {
    ConnectionSettings& settings = ConnectionSettings::getInstance();
    traceOut("Starting application for Calderis");
    // Nothing is started or read before it is known that this process will
    // show the window.
    if (!openDisplay()) {
        return 1;
    }
    auto app = Gtk::Application::create(applicationId);
    switch (registerInstance(*app)) {
    case Instance::Failed:
        return 1;
    case Instance::Secondary:
        return handOver(*app, argc, argv);
    case Instance::Primary:
        break;
    }

    const CloseOnSignals closeOnSignals(*app);
    // The handler gets the device's rights: it comes only from where root
    // alone can write.
    settings.setHandlerSearch(permissions::Search::RootOwned);
    permissions::reapHandlerChildren();
    RollbackGuard rollback(settings);
    rollback.start();
    rollback.unlock();
    pauseAfterUnlock();
    settings.init(0);

    const int result = app->make_window_and_run<NetworkManagerWindow>(argc, argv);
    rollback.rollback();
    return runStatus(result);
}

int runDebugMode(char* argv[]) {
    traceOut("Starting application in debug mode");
    if (!openDisplay()) {
        return 1;
    }
    auto app = Gtk::Application::create(applicationId);
    // The framework must see only the program name: the "1" is ours.
    argv[1] = nullptr;
    switch (registerInstance(*app)) {
    case Instance::Failed:
        return 1;
    case Instance::Secondary:
        return handOver(*app, 1, argv);
    case Instance::Primary:
        break;
    }

    const CloseOnSignals closeOnSignals(*app);
    permissions::reapHandlerChildren();
    ConnectionSettings::getInstance().init(1);
    return runStatus(app->make_window_and_run<NetworkManagerWindow>(1, argv));
}

} // namespace

int main(int argc, char* argv[]) {
    preferSoftwareRendering();
    const bool debugMode = argc > 1 && std::string(argv[1]) == "1";
    // Caught here so that the stack unwinds and the rollback guard runs; an
    // exception nobody catches may end the process without unwinding.
    try {
        return debugMode ? runDebugMode(argv) : runNormalMode(argc, argv);
    } catch (const std::exception& e) {
        traceErr(std::string("Unexpected error: ") + e.what());
    } catch (...) {
        traceErr("Unexpected error");
    }
    return 1;
}
