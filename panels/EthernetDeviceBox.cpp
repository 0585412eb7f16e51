/*
 * Reads the wired interface name while being constructed, with "eth0" as the default, and has
 * layOutDeviceBox show it; nothing is deferred or read again.
 */
#include "panels/EthernetDeviceBox.h"

#include "connection/ConnectionSettings.h"
#include "panels/PanelLayout.h"

EthernetDeviceBox::EthernetDeviceBox()
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), settings(&ConnectionSettings::getInstance()),
      deviceGrid(), deviceLabel("Device"), deviceEntry() {
    panellayout::layOutDeviceBox(
        *this, deviceGrid, deviceLabel, deviceEntry,
        settings->readValue("connection", "interface-name", "eth0", settings->getEthernetPath()));
}
