// GTK is initialised once for the whole process; windows are then built
// directly, without an application or a main loop.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <cstdio>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!gtk_init_check()) {
        std::fprintf(stderr, "%s: cannot open a display\n", argv[0]);
        return 1;
    }
    Gtk::init_gtkmm_internals();
    return RUN_ALL_TESTS();
}
