#include "panels/WifiModeBox.h"

#include "connection/ConnectionSettings.h"
#include "connection/Trace.h"
#include "panels/PanelLayout.h"

WifiModeBox::WifiModeBox()
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), settings(&ConnectionSettings::getInstance()),
      wifiPath(settings->getWifiPath()), modeLabel("Mode"), modeFrame(), modeGrid(),
      clientButton("Client"), accessPointButton("Access Point"), disabledButton("Disabled") {
    traceOut("Wifi Path: " + wifiPath);

    panellayout::layOutModeFrame(*this, modeLabel, modeFrame, modeGrid);

    modeGrid.attach(disabledButton, 0, 0, 1, 1);
    modeGrid.attach(clientButton, 1, 0, 1, 1);
    modeGrid.attach(accessPointButton, 2, 0, 1, 1);

    panellayout::centre(clientButton);
    panellayout::centre(accessPointButton);
    panellayout::centre(disabledButton);

    accessPointButton.set_group(clientButton);
    disabledButton.set_group(clientButton);

    // Whatever the file holds, the line never widens the window.
    storedModeNote.set_ellipsize(Pango::EllipsizeMode::END);
    storedModeNote.set_single_line_mode(true);
    storedModeNote.set_margin(5);
    storedModeNote.set_visible(false);
    append(storedModeNote);

    // Runs before any handler is connected; the tab page applies the
    // visibility afterwards.
    selectModeFromFile();
}

std::string WifiModeBox::getSelectedMode() {
    if (accessPointButton.get_active()) {
        return "ap";
    }
    if (clientButton.get_active()) {
        return "infrastructure";
    }
    if (disabledButton.get_active()) {
        return "disabled";
    }
    return "";
}

void WifiModeBox::selectModeFromFile() {
    // A profile without a mode is a client: NetworkManager leaves the key out
    // at that default. No profile at all is Wi-Fi disabled.
    const std::string mode = settings->readWifiMode(wifiPath);
    if (mode == "ap") {
        accessPointButton.set_active(true);
    } else if (mode == "infrastructure") {
        clientButton.set_active(true);
    } else if (mode.empty()) {
        disabledButton.set_active(true);
    } else {
        // None of the three is what the file holds: none is shown as chosen.
        storedModeNote.set_text("The profile's mode \"" + mode + "\" cannot be shown here");
        storedModeNote.set_visible(true);
    }
}

void WifiModeBox::connectModeButtons(APCredentials& apCredentials, DHCPBox& dhcpBox,
                                     Gtk::Label& accessPointNote) {
    auto handler = [this, &apCredentials, &dhcpBox, &accessPointNote]() {
        onModeButtonToggled(apCredentials, dhcpBox, accessPointNote);
    };
    clientButton.signal_toggled().connect(handler);
    accessPointButton.signal_toggled().connect(handler);
    disabledButton.signal_toggled().connect(handler);
}

void WifiModeBox::onModeButtonToggled(APCredentials& apCredentials, DHCPBox& dhcpBox,
                                      Gtk::Label& accessPointNote) {
    if (!getSelectedMode().empty()) {
        storedModeNote.set_visible(false);
    }
    if (accessPointButton.get_active()) {
        apCredentials.set_visible(true);
        dhcpBox.set_visible(false);
        accessPointNote.set_visible(true);
    } else {
        apCredentials.set_visible(false);
        dhcpBox.set_visible(false);
        accessPointNote.set_visible(false);
    }
}
