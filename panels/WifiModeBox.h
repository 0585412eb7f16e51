// The Wi-Fi mode choice, preset from the keyfile's mode. Its toggle handler
// shows the access-point panel and its note only in access-point mode.
#ifndef ORVIK_PANELS_WIFIMODEBOX_H
#define ORVIK_PANELS_WIFIMODEBOX_H

#include <gtkmm/box.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/frame.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>

#include <string>

#include "panels/APCredentials.h"
#include "panels/DHCPBox.h"

class ConnectionSettings;

class WifiModeBox : public Gtk::Box {
public:
    WifiModeBox();
    ~WifiModeBox() override = default;

    // "ap", "infrastructure" or "disabled".
    std::string getSelectedMode();
    void selectModeFromFile();
    Gtk::CheckButton& getClientButton() { return clientButton; }
    Gtk::CheckButton& getAccessPointButton() { return accessPointButton; }
    Gtk::CheckButton& getDisabledButton() { return disabledButton; }

    void connectModeButtons(APCredentials& apCredentials, DHCPBox& dhcpBox,
                            Gtk::Label& accessPointNote);
    void onModeButtonToggled(APCredentials& apCredentials, DHCPBox& dhcpBox,
                             Gtk::Label& accessPointNote);

private:
    ConnectionSettings* settings;
    std::string wifiPath;
    Gtk::Label modeLabel;
    Gtk::Frame modeFrame;
    Gtk::Grid modeGrid;
    Gtk::CheckButton clientButton;
    Gtk::CheckButton accessPointButton;
    Gtk::CheckButton disabledButton;
};

#endif
