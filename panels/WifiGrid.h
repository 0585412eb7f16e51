// The "Wifi" notebook page: device, mode, client credentials, the access-point
// note and panel, and the (always hidden) DHCP panel. The page is hidden at
// start: its device, mode, access-point and DHCP panels make their widgets
// when first shown or asked for (their values are read with the page).
#ifndef ORVIK_PANELS_WIFIGRID_H
#define ORVIK_PANELS_WIFIGRID_H

#include <gtkmm/grid.h>
#include <gtkmm/label.h>

#include "panels/APCredentials.h"
#include "panels/DHCPBox.h"
#include "panels/DeviceBox.h"
#include "panels/WifiCredentials.h"
#include "panels/WifiModeBox.h"

class WifiGrid : public Gtk::Grid {
public:
    WifiGrid();
    ~WifiGrid() override = default;

    DeviceBox& getDeviceBox() { return deviceBox; }
    WifiModeBox& getWifiModeBox() { return wifiModeBox; }
    WifiCredentials& getWifiCredentials() { return wifiCredentials; }
    APCredentials& getAPCredentials() { return apCredentials; }

private:
    DeviceBox deviceBox;
    WifiModeBox wifiModeBox;
    WifiCredentials wifiCredentials;
    Gtk::Label accessPointNote;
    APCredentials apCredentials;
    DHCPBox dhcpBox;
};

#endif
