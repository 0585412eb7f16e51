#include "panels/EthernetGrid.h"

EthernetGrid::EthernetGrid() : ethernetCredentialsBox(), ethernetIPModeBox(), ethernetDeviceBox() {
    set_valign(Gtk::Align::START);

    ethernetIPModeBox.connectModeButtons(ethernetCredentialsBox);
    // No mode button is active yet, so this only traces; the window selects
    // the mode later through the connected signals.
    ethernetIPModeBox.onModeButtonToggled(ethernetCredentialsBox);

    set_margin(5);

    set_hexpand(true);
    set_vexpand(true);
    ethernetCredentialsBox.set_hexpand(true);
    ethernetCredentialsBox.set_vexpand(true);
    ethernetIPModeBox.set_hexpand(true);
    ethernetIPModeBox.set_vexpand(true);
    ethernetCredentialsBox.set_halign(Gtk::Align::CENTER);

    attach(ethernetDeviceBox, 1, 0, 1, 1);
    attach(ethernetIPModeBox, 1, 1, 3, 1);
    attach(ethernetCredentialsBox, 1, 2, 3, 1);

    set_visible(true);
}
