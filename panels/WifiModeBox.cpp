/*
 * Keeps the Wi-Fi mode in a pending string until the buttons exist, and in the buttons themselves
 * afterwards. The constructor reads the mode from the keyfile, and handlers connected early wait
 * in a queue; building the content presets the choice and then hands the queued handlers to their
 * buttons. Asking for the selected mode or connecting a handler works in either state, while
 * asking for a button or the note forces the widgets to be made.
 */
#include "panels/WifiModeBox.h"

#include "connection/ConnectionSettings.h"
#include "trace/Trace.h"
#include "panels/PanelLayout.h"

WifiModeBox::WifiModeBox(Build build)
    : DeferredBox(Gtk::Orientation::VERTICAL, 0), settings(&ConnectionSettings::getInstance()),
      wifiPath(settings->getWifiPath()) {
    traceOut("Wifi Path: " + wifiPath);
    // Runs before any handler is connected; the tab page applies the
    // visibility afterwards.
    selectModeFromFile();
    // Comes last because building shows the pendingMode and storedModeText just read. The base
    // constructor could not do it: this class's buildContent is not reachable from there.
    if (build == Build::Now) {
        ensureBuilt();
    }
}

WifiModeBox::Widgets::Widgets()
    : modeLabel("Mode"), modeFrame(), modeGrid(), clientButton("Client"),
      accessPointButton("Access Point"), disabledButton("Disabled") {}

void WifiModeBox::buildContent() {
    // Must come first: button(), used below, reads the widgets member.
    Widgets& w = widgets.emplace();
    panellayout::layOutModeFrame(*this, w.modeLabel, w.modeFrame, w.modeGrid);

    w.modeGrid.attach(w.disabledButton, 0, 0, 1, 1);
    w.modeGrid.attach(w.clientButton, 1, 0, 1, 1);
    w.modeGrid.attach(w.accessPointButton, 2, 0, 1, 1);

    panellayout::centre(w.clientButton);
    panellayout::centre(w.accessPointButton);
    panellayout::centre(w.disabledButton);

    // Grouping makes the three exclusive, yet leaves all of them off until one is set, which a
    // mode the form cannot show relies on.
    w.accessPointButton.set_group(w.clientButton);
    w.disabledButton.set_group(w.clientButton);

    // Whatever the file holds, the line never widens the window.
    w.storedModeNote.set_ellipsize(Pango::EllipsizeMode::END);
    w.storedModeNote.set_single_line_mode(true);
    w.storedModeNote.set_margin(5);
    w.storedModeNote.set_visible(false);
    append(w.storedModeNote);

    // Before the handlers: presetting the choice runs none of them.
    showPendingMode(w);
    for (const auto& [choice, slot] : pendingSlots) {
        button(choice).signal_toggled().connect(slot);
    }
    // The signals hold the slots now, and connectToggled goes straight to the buttons from here
    // on.
    pendingSlots.clear();
}

void WifiModeBox::showPendingMode(Widgets& w) {
    if (pendingMode == "ap") {
        w.accessPointButton.set_active(true);
    } else if (pendingMode == "infrastructure") {
        w.clientButton.set_active(true);
    } else if (pendingMode == "disabled") {
        w.disabledButton.set_active(true);
    }
    // Kept after set_active: on a later re-read the handlers are connected, and
    // onModeButtonToggled may hide the note while the choice changes. These two lines settle its
    // final state.
    w.storedModeNote.set_text(storedModeText);
    w.storedModeNote.set_visible(pendingMode.empty());
}

Gtk::Label& WifiModeBox::getStoredModeNote() {
    ensureBuilt();
    return widgets->storedModeNote;
}

// Unlike the public getters this does not build, so the widgets must already exist; connectToggled
// checks that first.
Gtk::CheckButton& WifiModeBox::button(Choice choice) {
    switch (choice) {
    case Choice::Client:
        return widgets->clientButton;
    case Choice::AccessPoint:
        return widgets->accessPointButton;
    case Choice::Disabled:
        break;
    }
    return widgets->disabledButton;
}

Gtk::CheckButton& WifiModeBox::getClientButton() {
    ensureBuilt();
    return widgets->clientButton;
}

Gtk::CheckButton& WifiModeBox::getAccessPointButton() {
    ensureBuilt();
    return widgets->accessPointButton;
}

Gtk::CheckButton& WifiModeBox::getDisabledButton() {
    ensureBuilt();
    return widgets->disabledButton;
}

void WifiModeBox::connectToggled(Choice choice, const sigc::slot<void()>& slot) {
    if (widgets) {
        button(choice).signal_toggled().connect(slot);
    } else {
        pendingSlots.emplace_back(choice, slot);
    }
}

std::string WifiModeBox::getSelectedMode() {
    // Answers without making the buttons. Once they exist pendingMode may be out of date, since a
    // toggle does not update it.
    if (!widgets) {
        return pendingMode;
    }
    if (widgets->accessPointButton.get_active()) {
        return "ap";
    }
    if (widgets->clientButton.get_active()) {
        return "infrastructure";
    }
    if (widgets->disabledButton.get_active()) {
        return "disabled";
    }
    return "";
}

void WifiModeBox::selectModeFromFile() {
    // A profile without a mode is a client: NetworkManager leaves the key out
    // at that default. No profile at all is Wi-Fi disabled.
    const std::string mode = settings->readWifiMode(wifiPath);
    // Emptied on each read, so that no text from an earlier mode lingers. A stored "mesh" leaves
    // pendingMode empty and puts that name in the note.
    storedModeText.clear();
    if (mode == "ap" || mode == "infrastructure") {
        pendingMode = mode;
    } else if (mode.empty()) {
        pendingMode = "disabled";
    } else {
        // None of the three is what the file holds: none is shown as chosen.
        pendingMode = "";
        storedModeText = "The profile's mode \"" + mode + "\" cannot be shown here";
    }
    // Before the buttons exist the two strings simply wait for buildContent.
    if (widgets) {
        showPendingMode(*widgets);
    }
}

void WifiModeBox::connectModeButtons(APCredentials& apCredentials, DHCPBox& dhcpBox,
                                     Gtk::Label& accessPointNote) {
    // Holds references to the three widgets, so they must outlive any toggle of these buttons.
    auto handler = [this, &apCredentials, &dhcpBox, &accessPointNote]() {
        onModeButtonToggled(apCredentials, dhcpBox, accessPointNote);
    };
    // Moving from one button to another toggles both, so the handler can run twice for one choice.
    // It asks for the selected mode afresh each time, and the last run settles the visibility.
    connectToggled(Choice::Client, handler);
    connectToggled(Choice::AccessPoint, handler);
    connectToggled(Choice::Disabled, handler);
}

void WifiModeBox::onModeButtonToggled(APCredentials& apCredentials, DHCPBox& dhcpBox,
                                      Gtk::Label& accessPointNote) {
    const std::string selected = getSelectedMode();
    // With no button selected the note stays, as it still names the stored mode. Before the
    // widgets exist there is no note to hide, and this call does not make them.
    if (!selected.empty() && widgets) {
        widgets->storedModeNote.set_visible(false);
    }
    if (selected == "ap") {
        apCredentials.set_visible(true);
        dhcpBox.set_visible(false);
        accessPointNote.set_visible(true);
    } else {
        // Client, disabled and no selection all end here.
        apCredentials.set_visible(false);
        dhcpBox.set_visible(false);
        accessPointNote.set_visible(false);
    }
}
