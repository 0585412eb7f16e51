// The Wi-Fi mode choice, preset from the keyfile's mode. A mode the form
// cannot show (adhoc, mesh, ...) selects no button, and a line below the
// choice names the mode the file holds until the operator picks one. Its
// toggle handler shows the access-point panel and its note only in
// access-point mode.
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

    // "ap", "infrastructure" or "disabled"; "" while no button is selected.
    std::string getSelectedMode();
    void selectModeFromFile();
    Gtk::CheckButton& getClientButton() { return clientButton; }
    Gtk::CheckButton& getAccessPointButton() { return accessPointButton; }
    Gtk::CheckButton& getDisabledButton() { return disabledButton; }
    // The line naming a stored mode the form cannot show.
    Gtk::Label& getStoredModeNote() { return storedModeNote; }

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
    Gtk::Label storedModeNote;
};

#endif
