#include "panels/WifiGrid.h"

WifiGrid::WifiGrid()
    // Hidden at start: the device and mode panels make their widgets when
    // the page first shows them.
    : deviceBox(Build::WhenNeeded), wifiModeBox(Build::WhenNeeded), wifiCredentials(),
      accessPointNote("Below info is only for access points"), apCredentials(), dhcpBox() {
    set_valign(Gtk::Align::START);

    wifiModeBox.connectModeButtons(apCredentials, dhcpBox, accessPointNote);
    // The mode panel preset its button from the keyfile before the handler was
    // connected; apply the matching visibility once.
    wifiModeBox.onModeButtonToggled(apCredentials, dhcpBox, accessPointNote);
    // The stored security stands only in the profile's own mode.
    auto followMode = [this] { wifiCredentials.followMode(wifiModeBox.getSelectedMode()); };
    for (WifiModeBox::Choice choice : {WifiModeBox::Choice::Client, WifiModeBox::Choice::AccessPoint,
                                       WifiModeBox::Choice::Disabled}) {
        wifiModeBox.connectToggled(choice, followMode);
    }
    followMode();

    set_margin(5);

    set_hexpand(true);
    set_vexpand(true);
    deviceBox.set_hexpand(true);
    deviceBox.set_vexpand(true);
    wifiModeBox.set_hexpand(true);
    wifiModeBox.set_vexpand(true);
    dhcpBox.set_hexpand(true);
    dhcpBox.set_vexpand(true);

    attach(deviceBox, 1, 0, 3, 1);
    attach(wifiModeBox, 1, 1, 3, 1);
    attach(wifiCredentials, 1, 2, 3, 1);
    attach(accessPointNote, 1, 3, 2, 1);
    attach(apCredentials, 1, 4, 3, 2);
    attach(dhcpBox, 1, 6, 3, 1);

    set_visible(true);
}
