/*
 * Reads the interface name once, in the constructor, and keeps it until buildContent copies it
 * into the entry; a later change of the keyfile does not reach the panel.
 */
#include "panels/DeviceBox.h"

#include "connection/ConnectionSettings.h"
#include "panels/PanelLayout.h"

DeviceBox::DeviceBox(Build build) : DeferredBox(Gtk::Orientation::VERTICAL, 0) {
    ConnectionSettings& settings = ConnectionSettings::getInstance();
    interfaceName =
        settings.readValue("connection", "interface-name", "wlan0", settings.getWifiPath());
    set_visible(true);
    // The base is complete by now, so the virtual buildContent called from here is this class's
    // own.
    if (build == Build::Now) {
        ensureBuilt();
    }
}

DeviceBox::Widgets::Widgets() : deviceGrid(), deviceLabel("Device"), deviceEntry() {}

void DeviceBox::buildContent() {
    Widgets& w = widgets.emplace();
    panellayout::layOutDeviceBox(*this, w.deviceGrid, w.deviceLabel, w.deviceEntry, interfaceName);
}

Gtk::Entry& DeviceBox::getDeviceEntry() {
    ensureBuilt();
    return widgets->deviceEntry;
}
