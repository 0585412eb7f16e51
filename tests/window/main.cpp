// GTK is initialised once for the whole process; windows are then built
// directly, without an application or a main loop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <cstdio>

#include "PrivateTmp.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // CTest's discovery lists the tests, which needs no display.
    if (GTEST_FLAG_GET(list_tests)) {
        return RUN_ALL_TESTS();
    }
    // Every start removes what a killed save set aside in /tmp.
    if (!testsupport::usePrivateTmpKeepingSessionBus()) {
        std::fprintf(stderr, "%s: no private /tmp here; using the shared one\n", argv[0]);
    }
    if (!gtk_init_check()) {
        std::fprintf(stderr, "window_tests: cannot open a display\n");
        return 1;
    }
    Gtk::init_gtkmm_internals();
    return RUN_ALL_TESTS();
}
