#include "panels/DHCPBox.h"

#include "panels/PanelLayout.h"

DHCPBox::DHCPBox()
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), titleLabel("Enable DHCP"), enableFrame(),
      enableGrid(), yesButton("Yes"), noButton("No"), poolLabel("DHCP Pool"),
      startLabel("Start IP"), endLabel("End IP"), poolGrid(), startEntry(), endEntry() {
    set_margin(5);

    panellayout::layOutModeFrame(*this, titleLabel, enableFrame, enableGrid);

    // Column 1 stays empty so the homogeneous columns keep the buttons apart.
    enableGrid.attach(yesButton, 0, 0, 1, 1);
    enableGrid.attach(noButton, 2, 0, 1, 1);

    panellayout::centre(yesButton);
    panellayout::centre(noButton);

    noButton.set_group(yesButton);
    yesButton.set_active(true);

    append(poolLabel);
    append(poolGrid);

    poolGrid.attach(startLabel, 0, 0, 1, 1);
    poolGrid.attach(startEntry, 1, 0, 1, 1);
    poolGrid.attach(endLabel, 2, 0, 1, 1);
    poolGrid.attach(endEntry, 3, 0, 1, 1);

    noButton.set_sensitive(false);
    yesButton.set_sensitive(false);
    endEntry.set_sensitive(false);
    startEntry.set_sensitive(false);
}
