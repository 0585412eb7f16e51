#include "panels/DeviceBox.h"

#include "connection/ConnectionSettings.h"

DeviceBox::DeviceBox()
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), deviceGrid(), deviceLabel("Device"), deviceEntry() {
    ConnectionSettings& settings = ConnectionSettings::getInstance();

    set_visible(true);
    append(deviceGrid);

    deviceGrid.set_visible(true);
    deviceGrid.set_hexpand(true);
    deviceGrid.set_vexpand(true);
    deviceGrid.set_halign(Gtk::Align::FILL);
    deviceGrid.set_valign(Gtk::Align::CENTER);
    deviceGrid.set_column_homogeneous(true);
    deviceGrid.set_row_homogeneous(true);
    deviceGrid.set_margin(5);

    deviceEntry.set_text(
        settings.readValue("connection", "interface-name", "wlan0", settings.getWifiPath()));

    deviceEntry.set_editable(false);
    deviceEntry.set_hexpand(true);
    deviceEntry.set_vexpand(true);

    deviceGrid.attach(deviceLabel, 0, 0, 1, 1);
    deviceGrid.attach(deviceEntry, 0, 1, 1, 1);

    deviceLabel.set_halign(Gtk::Align::CENTER);
    deviceLabel.set_valign(Gtk::Align::CENTER);
    deviceLabel.set_margin(5);
    deviceEntry.set_halign(Gtk::Align::CENTER);
    deviceEntry.set_valign(Gtk::Align::CENTER);
    deviceEntry.set_margin(5);

    deviceLabel.set_visible(true);
    deviceEntry.set_visible(true);
}
