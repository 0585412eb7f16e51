#include "panels/EthernetIPModeBox.h"

#include "connection/ConnectionSettings.h"
#include "connection/Trace.h"

EthernetIPModeBox::EthernetIPModeBox()
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), settings(&ConnectionSettings::getInstance()),
      ethernetPath(settings->getEthernetPath()), modeFrame(), modeGrid(), modeLabel("Mode"),
      staticButton("Static IP"), dynamicButton("Dynamic IP") {
    traceOut("Ethernet Path: " + ethernetPath);

    modeLabel.set_margin_top(5);
    modeLabel.set_margin_bottom(5);
    modeLabel.set_xalign(0.5);
    append(modeLabel);

    modeFrame.set_margin(5);
    append(modeFrame);
    modeFrame.set_child(modeGrid);

    modeGrid.set_column_homogeneous(true);
    modeGrid.set_row_homogeneous(true);
    modeGrid.set_margin(5);

    modeGrid.attach(staticButton, 0, 0, 1, 1);
    modeGrid.attach(dynamicButton, 1, 0, 1, 1);

    staticButton.set_halign(Gtk::Align::CENTER);
    staticButton.set_valign(Gtk::Align::CENTER);
    dynamicButton.set_halign(Gtk::Align::CENTER);
    dynamicButton.set_valign(Gtk::Align::CENTER);

    // No button is activated here: the window selects the mode from the keyfile
    // once both tab pages exist.
    staticButton.set_group(dynamicButton);
}

std::string EthernetIPModeBox::getSelectedMode() {
    if (staticButton.get_active()) {
        return "manual";
    }
    if (dynamicButton.get_active()) {
        return "auto";
    }
    return "";
}

void EthernetIPModeBox::selectStaticMode() {
    staticButton.set_active(true);
}

void EthernetIPModeBox::selectDynamicMode() {
    dynamicButton.set_active(true);
}

void EthernetIPModeBox::connectModeButtons(EthernetCredentialsBox& credentialsBox) {
    staticButton.signal_toggled().connect(
        [this, &credentialsBox]() { onModeButtonToggled(credentialsBox); });
    dynamicButton.signal_toggled().connect(
        [this, &credentialsBox]() { onModeButtonToggled(credentialsBox); });
}

void EthernetIPModeBox::onModeButtonToggled(EthernetCredentialsBox& credentialsBox) {
    traceOut("Ethernet button has changed");
    if (staticButton.get_active()) {
        credentialsBox.set_visible(true);
    } else if (dynamicButton.get_active()) {
        credentialsBox.set_visible(false);
    }
}
