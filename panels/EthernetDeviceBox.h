// Display-only panel with the wired interface name from the Ethernet keyfile.
#ifndef ORVIK_PANELS_ETHERNETDEVICEBOX_H
#define ORVIK_PANELS_ETHERNETDEVICEBOX_H

#include <gtkmm/box.h>
#include <gtkmm/entry.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>

class ConnectionSettings;

class EthernetDeviceBox : public Gtk::Box {
public:
    EthernetDeviceBox();
    ~EthernetDeviceBox() override = default;

private:
    ConnectionSettings* settings;
    Gtk::Grid deviceGrid;
    Gtk::Label deviceLabel;
    Gtk::Entry deviceEntry;
};

#endif
