// The GUI save path, for valgrind: builds the window over a copy of the
// sample profiles ROUNDS times, and each time saves the access point, saves a
// static Ethernet address, and fails a validation twice (two dialogs), then
// destroys the window. Exits 0 when every save went as expected and no window
// or dialog outlived its round. The Ethernet save writes the record at its
// fixed path in /tmp: the program works in a /tmp of its own, and exits 77
// (skipped) where it cannot.
#include <gtk/gtk.h>
#include <gtkmm.h>
#include <gtkmm/init.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "Operator.h"
#include "PrivateTmp.h"
#include "TestSupport.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SAMPLES_DIR ROUNDS\n", argv[0]);
        return 2;
    }
    if (!testsupport::usePrivateTmp()) {
        std::fprintf(stderr, "%s: skipped: no private /tmp here (root and mount namespaces), "
                             "and the save would write the machine's record\n", argv[0]);
        return 77;
    }
    if (!gtk_init_check()) {
        std::fprintf(stderr, "%s: cannot open a display\n", argv[0]);
        return 1;
    }
    Gtk::init_gtkmm_internals();
    const int rounds = std::atoi(argv[2]);
    int failures = 0;
    for (int i = 0; i < rounds; ++i) {
        testsupport::TempDir dir;
        for (const auto& e : fs::directory_iterator(argv[1])) {
            fs::copy_file(e.path(), dir.file(e.path().filename().string()));
        }
        auto w = op::openWindow(dir.path());
        op::Output o = op::captured([&] {
            op::enterWifi(*w, {"ap", "Leak-AP", "leakkey_" + std::to_string(i), "10.42.0.1",
                               "255.255.255.0", "3"});
            failures += !w->saveSelectedWifiMode();
            op::enterEthernet(*w, {"manual", "192.168.3.4", "255.255.255.0", "192.168.3.1", ""});
            failures += !w->saveSelectedEthernetMode();
            op::enterEthernet(*w, {"manual", "192.168.3.400", "255.0.255.0", "x", ""});
            failures += w->saveSelectedEthernetMode();
            failures += w->saveSelectedEthernetMode();
            failures += w->getEthernetErrorDialog() == nullptr;
        });
        w.reset();
        // Let the toolkit finish what it defers to its main loop (finalizing
        // destroyed widgets).
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        // A window or dialog still listed here was never destroyed: the
        // toolkit keeps it reachable, so no leak checker would call it lost.
        GListModel* toplevels = gtk_window_get_toplevels();
        const guint open = g_list_model_get_n_items(toplevels);
        if (open != 0) {
            std::fprintf(stderr, "round %d left %u toplevel windows\n", i, open);
            ++failures;
        }
    }
    if (failures != 0) {
        std::fprintf(stderr, "%d save steps went wrong\n", failures);
    }
    return failures == 0 ? 0 : 1;
}
