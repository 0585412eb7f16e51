// Process entry: chooses the run mode, brackets a normal run between the
// permissions handler's "unlock" and "rollback", and runs the window.
#include <gtkmm.h>

#include <cerrno>
#include <ctime>
#include <exception>
#include <string>

#include "app/CommandLine.h"
#include "app/Signals.h"
#include "app/SoftwareRendering.h"
#include "app/StandardDescriptors.h"
#include "app/Startup.h"
#include "app/UnlockNotice.h"
#include "connection/ConnectionSettings.h"
#include "privileged/PermissionsHandler.h"
#include "privileged/RollbackGuard.h"
#include "privileged/RunLock.h"
#include "trace/Trace.h"
#include "window/NetworkManagerWindow.h"

namespace {

// The program's own: the desktop entry carries the same name, so that a
// compositor matches the window to it.
const char* const applicationId = "io.orvik.NetworkManager";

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
    // Root's profiles and root's handler: said before anything is tried.
    if (!runsAsRoot()) {
        return 1;
    }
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
    // The bus tells only the starts that share it apart, and there may be
    // none: the lock tells every other start.
    RunLock runLock;
    switch (runLock.take()) {
    case RunLock::Outcome::Taken:
        break;
    case RunLock::Outcome::HeldByAnother:
        traceOut("Orvik Network Manager is already running: nothing was changed");
        return 0;
    case RunLock::Outcome::CannotTell:
        traceErr("Error: Unable to tell whether Orvik Network Manager is already running: " +
                 runLock.reason() + "; nothing was changed");
        return 1;
    }

    // The settle program may be settling the directory as NetworkManager
    // starts: the start waits for it, then holds the directory until its own
    // recovery is done.
    if (!settings.shareDirectoryWithSettle()) {
        return 1;
    }

    const CloseOnSignals closeOnSignals(*app);
    // The handler gets the device's rights: it comes only from where root
    // alone can write.
    settings.setHandlerSearch(permissions::Search::RootOwned);
    permissions::reapHandlerChildren();
    RollbackGuard rollback(settings.getHandlerSearch());
    rollback.start();
    if (!rollback.unlock()) {
        // Told before the operator edits, not only after a save.
        tellUnlockNotSent(*app);
    }
    pauseAfterUnlock();
    settings.init(0);

    const int result = app->make_window_and_run<NetworkManagerWindow>(argc, argv);
    if (!rollback.rollback()) {
        // The guard tries once this process has ended.
        traceErr(std::string("Error: The closing rollback could not be sent: ") +
                 permissions::handlerProgram + " could not be started");
        return result != 0 ? result : 1;
    }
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
    if (!openClosedStandardDescriptors()) {
        return 1;
    }
    const CommandLine commandLine = readCommandLine(argc, argv);
    if (commandLine.mode == RunMode::Answered) {
        return commandLine.status;
    }
    const bool debugMode = commandLine.mode == RunMode::Debug;
    preferSoftwareRendering();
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
