// The painter draws every text of the window with the font its layout used,
// so that no glyph is loaded twice: on both tabs, the panels made later
// included.
#include <cairo.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <string>
#include <vector>

#include "WindowTestSupport.h"

using namespace windowtest;

namespace {

// Every widget that lays text out: the labels, and the entries' text.
void textWidgetsBelow(GtkWidget* widget, std::vector<GtkWidget*>& found) {
    if (GTK_IS_LABEL(widget) || GTK_IS_TEXT(widget)) {
        found.push_back(widget);
    }
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        textWidgetsBelow(child, found);
    }
}

// The font the widget's own text layout uses for a line of text.
cairo_scaled_font_t* layoutFont(GtkWidget* widget) {
    PangoLayout* layout = gtk_widget_create_pango_layout(widget, "Subnet Mask 255");
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
    cairo_scaled_font_t* font = nullptr;
    if (line != nullptr && line->runs != nullptr) {
        auto* run = static_cast<PangoGlyphItem*>(line->runs->data);
        font = pango_cairo_font_get_scaled_font(PANGO_CAIRO_FONT(run->item->analysis.font));
    }
    g_object_unref(layout);
    return font;
}

// The font a cairo painter on an image surface, as the software renderer
// draws, takes for text set in that font.
cairo_scaled_font_t* painterFont(cairo_scaled_font_t* font) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    cairo_set_scaled_font(cr, font);
    cairo_scaled_font_t* painted = cairo_get_scaled_font(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    // The font stays alive in the layout's font, which holds it.
    return painted;
}

class PainterFontTest : public WindowFixture {};

TEST_F(PainterFontTest, ThePainterDrawsWithTheLayoutsFont) {
    put("wired.nmconnection", kStaticEthernet);
    put("hotspot.nmconnection", kAccessPointWifi);
    open();
    win().present();
    drain();
    // The Wi-Fi tab makes its panels when it shows them.
    win().getNotebook().set_current_page(1);
    drain();

    std::vector<GtkWidget*> widgets;
    textWidgetsBelow(GTK_WIDGET(win().gobj()), widgets);
    std::vector<std::string> labels;
    for (GtkWidget* widget : widgets) {
        const std::string name =
            GTK_IS_LABEL(widget) ? gtk_label_get_text(GTK_LABEL(widget)) : "(entry text)";
        SCOPED_TRACE(name);
        labels.push_back(name);
        cairo_scaled_font_t* font = layoutFont(widget);
        ASSERT_NE(font, nullptr);
        EXPECT_EQ(painterFont(font), font);
    }
    // Both tabs were looked at, the panels made later among them.
    for (const char* text : {"Ethernet", "Wifi", "IP Address", "Client", "Save And Exit"}) {
        EXPECT_NE(std::find(labels.begin(), labels.end(), text), labels.end()) << text;
    }
    win().set_visible(false);
}

} // namespace
