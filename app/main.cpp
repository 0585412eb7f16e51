// Process entry: chooses the run mode, brackets a normal run between the
// permissions handler's "unlock" and "rollback", and runs the window.
#include <gtkmm.h>

#include <cerrno>
#include <ctime>
#include <exception>
#include <string>

#include "app/SoftwareRendering.h"
#include "connection/ConnectionSettings.h"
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

// Once "unlock" was asked for, "rollback" must follow however the run ends:
// normal return, a run that returned an error, or an exception on its way out.
class RollbackGuard {
public:
    explicit RollbackGuard(ConnectionSettings& settings) : settings(settings) {}
    ~RollbackGuard() { requestRollback(); }
    RollbackGuard(const RollbackGuard&) = delete;
    RollbackGuard& operator=(const RollbackGuard&) = delete;

    void requestRollback() {
        if (!done) {
            done = true;
            settings.callPermissionsHandler("rollback", "");
        }
    }

private:
    ConnectionSettings& settings;
    bool done = false;
};

int runNormalMode(int argc, char* argv[]) {
    ConnectionSettings& settings = ConnectionSettings::getInstance();
    traceOut("Starting application for Calderis");
    settings.callPermissionsHandler("unlock", "");
    RollbackGuard rollback(settings);
    pauseAfterUnlock();
    settings.init(0);

    auto app = Gtk::Application::create(applicationId);
    const int result = app->make_window_and_run<NetworkManagerWindow>(argc, argv);
    rollback.requestRollback();
    return result;
}

int runDebugMode(char* argv[]) {
    traceOut("Starting application in debug mode");
    ConnectionSettings::getInstance().init(1);

    auto app = Gtk::Application::create(applicationId);
    // The framework must see only the program name: the "1" is ours.
    argv[1] = nullptr;
    return app->make_window_and_run<NetworkManagerWindow>(1, argv);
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
