/*
 * Builds a yes/no choice and a row with the pool's start and end address when the base class asks
 * for content, then makes all four inputs insensitive. Until then the box carries only its margin.
 */
#include "panels/DHCPBox.h"

#include "panels/PanelLayout.h"

DHCPBox::DHCPBox() : DeferredBox(Gtk::Orientation::VERTICAL, 0) {
    set_margin(5);
}

DHCPBox::Widgets::Widgets()
    : titleLabel("Enable DHCP"), enableFrame(), enableGrid(), yesButton("Yes"), noButton("No"),
      poolLabel("DHCP Pool"), startLabel("Start IP"), endLabel("End IP"), poolGrid(),
      startEntry(), endEntry() {}

void DHCPBox::buildContent() {
    Widgets& w = widgets.emplace();

    panellayout::layOutModeFrame(*this, w.titleLabel, w.enableFrame, w.enableGrid);

    // Column 1 stays empty so the homogeneous columns keep the buttons apart.
    w.enableGrid.attach(w.yesButton, 0, 0, 1, 1);
    w.enableGrid.attach(w.noButton, 2, 0, 1, 1);

    panellayout::centre(w.yesButton);
    panellayout::centre(w.noButton);

    // Grouped before one is activated, so that the two exclude each other and "Yes" is the one
    // shown as chosen.
    w.noButton.set_group(w.yesButton);
    w.yesButton.set_active(true);

    append(w.poolLabel);
    append(w.poolGrid);

    w.poolGrid.attach(w.startLabel, 0, 0, 1, 1);
    w.poolGrid.attach(w.startEntry, 1, 0, 1, 1);
    w.poolGrid.attach(w.endLabel, 2, 0, 1, 1);
    w.poolGrid.attach(w.endEntry, 3, 0, 1, 1);

    w.noButton.set_sensitive(false);
    w.yesButton.set_sensitive(false);
    w.endEntry.set_sensitive(false);
    w.startEntry.set_sensitive(false);
}
