/*
 * Runs buildContent at most once, from on_map or an earlier ensureBuilt, then shares the painter's
 * font options below the box.
 */
#include "panels/DeferredBox.h"

#include "panels/PainterFont.h"

DeferredBox::DeferredBox(Gtk::Orientation orientation, int spacing)
    : Gtk::Box(orientation, spacing) {}

void DeferredBox::ensureBuilt() {
    if (!built) {
        // Set before the call, so that an ensureBuilt reached from within buildContent returns at
        // once.
        built = true;
        buildContent();
        painterfont::share(*this);
    }
}

void DeferredBox::on_map() {
    ensureBuilt();
    Gtk::Box::on_map();
}
