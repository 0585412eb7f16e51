#include "panels/PainterFont.h"

#include <cairo.h>
#include <gtk/gtk.h>

namespace painterfont {

#if !GTK_CHECK_VERSION(4, 16, 0)
namespace {

// What the painter's surface adds to the toolkit's font options: the options
// an image surface gives its text, less every one the toolkit sets itself
// (its own or the operator's antialiasing, hinting and metrics stay).
const cairo_font_options_t* painterOptions() {
    static cairo_font_options_t* const options = [] {
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
        cairo_font_options_t* own = cairo_font_options_create();
        cairo_surface_get_font_options(surface, own);
        cairo_surface_destroy(surface);
        cairo_font_options_set_antialias(own, CAIRO_ANTIALIAS_DEFAULT);
        cairo_font_options_set_subpixel_order(own, CAIRO_SUBPIXEL_ORDER_DEFAULT);
        cairo_font_options_set_hint_style(own, CAIRO_HINT_STYLE_DEFAULT);
        cairo_font_options_set_hint_metrics(own, CAIRO_HINT_METRICS_DEFAULT);
        return own;
    }();
    return options;
}

void shareBelow(GtkWidget* widget, const cairo_font_options_t* options) {
    gtk_widget_set_font_options(widget, options);
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        shareBelow(child, options);
    }
}

} // namespace

void share(Gtk::Widget& root) {
    shareBelow(root.gobj(), painterOptions());
}
#else
// The per-widget font options are deprecated from 4.16 on, where the toolkit
// positions glyphs unrounded: nothing is shared there.
void share(Gtk::Widget&) {}
#endif

} // namespace painterfont
