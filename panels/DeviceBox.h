// Display-only panel with the wireless interface name from the Wi-Fi keyfile.
#ifndef ORVIK_PANELS_DEVICEBOX_H
#define ORVIK_PANELS_DEVICEBOX_H

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>

class DeviceBox : public Gtk::Box {
public:
    DeviceBox();
    ~DeviceBox() override = default;

    // The window reads the interface name from here when it writes the keyfile.
    Gtk::Entry& getDeviceEntry() { return deviceEntry; }

private:
    Gtk::Grid deviceGrid;
    Gtk::Label deviceLabel;
    Gtk::Entry deviceEntry;
};

#endif
