/*
 * Turns two grouped check buttons into the text "manual" or "auto" and shows or hides the
 * static-address panel to match. connectModeButtons has to run before a mode is selected, or the
 * panel does not follow. Selecting a mode from code then takes the same path as a click, through
 * the toggled signal.
 */
#include "panels/EthernetIPModeBox.h"

#include "connection/ConnectionSettings.h"
#include "trace/Trace.h"
#include "panels/PanelLayout.h"

EthernetIPModeBox::EthernetIPModeBox()
    : Gtk::Box(Gtk::Orientation::VERTICAL, 0), settings(&ConnectionSettings::getInstance()),
      ethernetPath(settings->getEthernetPath()), modeFrame(), modeGrid(), modeLabel("Mode"),
      staticButton("Static IP"), dynamicButton("Dynamic IP") {
    traceOut("Ethernet Path: " + ethernetPath);

    panellayout::layOutModeFrame(*this, modeLabel, modeFrame, modeGrid);

    modeGrid.attach(staticButton, 0, 0, 1, 1);
    modeGrid.attach(dynamicButton, 1, 0, 1, 1);

    panellayout::centre(staticButton);
    panellayout::centre(dynamicButton);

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

// The handlers keep a reference to credentialsBox, which must outlive the buttons. A second call
// would connect them twice.
void EthernetIPModeBox::connectModeButtons(EthernetCredentialsBox& credentialsBox) {
    staticButton.signal_toggled().connect(
        [this, &credentialsBox]() { onModeButtonToggled(credentialsBox); });
    dynamicButton.signal_toggled().connect(
        [this, &credentialsBox]() { onModeButtonToggled(credentialsBox); });
}

// A switch between the buttons toggles both, so this runs for each. It reads the buttons' state,
// not the sender; while neither is active the panel keeps its visibility.
void EthernetIPModeBox::onModeButtonToggled(EthernetCredentialsBox& credentialsBox) {
    traceOut("Ethernet button has changed");
    if (staticButton.get_active()) {
        credentialsBox.set_visible(true);
    } else if (dynamicButton.get_active()) {
        credentialsBox.set_visible(false);
    }
}
