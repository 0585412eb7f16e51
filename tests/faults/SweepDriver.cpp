// The process the kill sweep kills: the real start-up over a connection
// directory (debug mode), then, for "save", the operator's input of one
// scenario and a click on "Save And Exit".
//
//   faults_sweep_driver start DIR
//   faults_sweep_driver save SCENARIO DIR [--stop]
//
// With --stop the process stops itself (SIGSTOP) just before the click, so
// that a tracer attached then sees only the calls of the save. After the
// click it probes the path kSaveReturned, which marks the end of the save in
// a trace. Exit status: 0 saved (the window hid), 1 refused, 2 bad usage or
// input that did not reach the form, 3 no display.
#include <gtk/gtk.h>
#include <gtkmm.h>
#include <gtkmm/init.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

#include "Operator.h"

namespace {

const char* const kSaveReturned = "/orvik-kill-sweep/save-returned";

// What the operator types, per scenario; the directory supplies the rest.
const std::map<std::string, std::function<void(NetworkManagerWindow&)>>& scenarios() {
    static const std::map<std::string, std::function<void(NetworkManagerWindow&)>> table = {
        {"static-edit",
         [](NetworkManagerWindow& w) {
             op::enterEthernet(w,
                               {"manual", "192.168.7.77", "255.255.0.0", "192.168.7.1", "192.168.7.2"});
         }},
        {"static-to-dhcp", [](NetworkManagerWindow& w) { op::enterEthernet(w, {"auto"}); }},
        {"ap-edit",
         [](NetworkManagerWindow& w) {
             op::enterWifi(w, {"ap", "Yard-AP", "yardkey_2024", "10.42.5.1", "255.255.255.0", "11"});
         }},
        {"ap-to-client",
         [](NetworkManagerWindow& w) {
             op::enterWifi(w, {"infrastructure", "HomeNet", "home key 1"});
         }},
        {"wifi-disabled", [](NetworkManagerWindow& w) { op::enterWifi(w, {"disabled"}); }},
    };
    return table;
}

int usage() {
    std::fprintf(stderr, "usage: faults_sweep_driver start DIR\n"
                         "       faults_sweep_driver save SCENARIO DIR [--stop]\n");
    return 2;
}

} // namespace

int main(int argc, char* argv[]) {
    const std::string verb = argc > 1 ? argv[1] : "";
    const bool save = verb == "save";
    if (!((verb == "start" && argc == 3) || (save && (argc == 4 || argc == 5)))) {
        return usage();
    }
    const bool stop = argc == 5 && std::strcmp(argv[4], "--stop") == 0;
    if (argc == 5 && !stop) {
        return usage();
    }
    const std::string dir = save ? argv[3] : argv[2];
    const auto scenario = save ? scenarios().find(argv[2]) : scenarios().end();
    if (save && scenario == scenarios().end()) {
        std::fprintf(stderr, "unknown scenario %s\n", argv[2]);
        return 2;
    }

    if (!gtk_init_check()) {
        std::fprintf(stderr, "cannot open a display\n");
        return 3;
    }
    Gtk::init_gtkmm_internals();
    std::unique_ptr<NetworkManagerWindow> window = op::openWindow(dir);
    if (!save) {
        std::fflush(nullptr);
        _exit(0);
    }
    window->set_visible(true);
    scenario->second(*window);
    // The helpers report a form they could not fill as a failure outside a test.
    if (testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) {
        std::fprintf(stderr, "the input did not reach the form\n");
        return 2;
    }
    std::fflush(nullptr);
    if (stop) {
        std::raise(SIGSTOP);
    }
    g_signal_emit_by_name(window->getSaveButton().gobj(), "clicked");
    (void)::access(kSaveReturned, F_OK);
    const bool saved = !window->get_visible();
    std::printf("%s\n", saved ? "saved" : "refused");
    std::fflush(nullptr);
    // Skip the toolkit's teardown: nothing after the save is of interest.
    _exit(saved ? 0 : 1);
}
