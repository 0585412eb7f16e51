// The "Ethernet" notebook page: device, mode and static-address panels.
#ifndef ORVIK_PANELS_ETHERNETGRID_H
#define ORVIK_PANELS_ETHERNETGRID_H

#include <gtkmm/grid.h>

#include "panels/EthernetCredentialsBox.h"
#include "panels/EthernetDeviceBox.h"
#include "panels/EthernetIPModeBox.h"

// Owns its three panels by value, so the references the getters return last as long as the page.
class EthernetGrid : public Gtk::Grid {
public:
    EthernetGrid();
    ~EthernetGrid() override = default;

    EthernetCredentialsBox& getEthernetCredentialsBox() { return ethernetCredentialsBox; }
    EthernetIPModeBox& getEthernetIPModeBox() { return ethernetIPModeBox; }
    EthernetDeviceBox& getEthernetDeviceBox() { return ethernetDeviceBox; }

private:
    // Declared before ethernetIPModeBox, whose toggle handlers refer to it: members are destroyed
    // in reverse order, so the buttons go first.
    EthernetCredentialsBox ethernetCredentialsBox;
    EthernetIPModeBox ethernetIPModeBox;
    EthernetDeviceBox ethernetDeviceBox;
};

#endif
