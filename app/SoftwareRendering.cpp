#include "app/SoftwareRendering.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <cstring>

void preferSoftwareRendering() {
    const char* renderer = std::getenv("GSK_RENDERER");
    if (renderer != nullptr && std::strcmp(renderer, "cairo") != 0) {
        return;
    }
    if (std::getenv("GDK_DEBUG") != nullptr || std::getenv("GDK_DISABLE") != nullptr) {
        return;
    }
    // Without a renderer named the toolkit would try GL first, fail, and say
    // so on standard error.
    setenv("GSK_RENDERER", "cairo", 0);
    // The switch moved from GDK_DEBUG to GDK_DISABLE in 4.16; each release
    // warns about the spelling it does not know.
    if (gtk_get_major_version() == 4 && gtk_get_minor_version() < 16) {
        setenv("GDK_DEBUG", "gl-disable", 0);
    } else {
        setenv("GDK_DISABLE", "gl", 0);
    }
}
