// GTK is initialised once for the whole process; the window is then built
// directly, without an application or a main loop. The saves write their
// record at its fixed path in /tmp, which is the device's: the process gets
// a /tmp of its own, and where it cannot, the tests skip.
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
    if (!testsupport::usePrivateTmp()) {
        std::fprintf(stderr, "save_tests: skipped: no private /tmp here (root and mount "
                             "namespaces), and the saves would write the machine's record\n");
        return 77;
    }
    if (!gtk_init_check()) {
        std::fprintf(stderr, "save_tests: cannot open a display\n");
        return 1;
    }
    Gtk::init_gtkmm_internals();
    return RUN_ALL_TESTS();
}
