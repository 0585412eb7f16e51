#include "panels/DeviceBox.h"

#include "connection/ConnectionSettings.h"
#include "panels/PanelLayout.h"

DeviceBox::DeviceBox()
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), deviceGrid(), deviceLabel("Device"), deviceEntry() {
    ConnectionSettings& settings = ConnectionSettings::getInstance();

    panellayout::layOutDeviceBox(
        *this, deviceGrid, deviceLabel, deviceEntry,
        settings.readValue("connection", "interface-name", "wlan0", settings.getWifiPath()));
}
