// The Wi-Fi mode choice, preset from the keyfile's mode. A mode the form
// cannot show (adhoc, mesh, ...) selects no button, and a line below the
// choice names the mode the file holds until the operator picks one. Its
// toggle handler shows the access-point panel and its note only in
// access-point mode.
//
// The mode is read with the panel; its buttons may wait until it is shown or
// one of them is asked for. Handlers connected before then are connected to
// the buttons, in their order, once the buttons exist.
#ifndef ORVIK_PANELS_WIFIMODEBOX_H
#define ORVIK_PANELS_WIFIMODEBOX_H

#include <gtkmm/checkbutton.h>
#include <gtkmm/frame.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "panels/APCredentials.h"
#include "panels/DHCPBox.h"
#include "panels/DeferredBox.h"

class ConnectionSettings;

class WifiModeBox : public DeferredBox {
public:
    explicit WifiModeBox(Build build = Build::Now);
    ~WifiModeBox() override = default;

    enum class Choice { Client, AccessPoint, Disabled };

    // "ap", "infrastructure" or "disabled"; "" while no button is selected.
    std::string getSelectedMode();
    void selectModeFromFile();
    // Each makes the buttons.
    Gtk::CheckButton& getClientButton();
    Gtk::CheckButton& getAccessPointButton();
    Gtk::CheckButton& getDisabledButton();
    // The line naming a stored mode the form cannot show; makes the buttons.
    Gtk::Label& getStoredModeNote();

    // Runs the slot whenever the choice's button turns on or off, after the
    // slots connected before it; makes no button.
    void connectToggled(Choice choice, const sigc::slot<void()>& slot);

    void connectModeButtons(APCredentials& apCredentials, DHCPBox& dhcpBox,
                            Gtk::Label& accessPointNote);
    void onModeButtonToggled(APCredentials& apCredentials, DHCPBox& dhcpBox,
                             Gtk::Label& accessPointNote);

protected:
    void buildContent() override;

private:
    struct Widgets {
        Widgets();
        Gtk::Label modeLabel;
        Gtk::Frame modeFrame;
        Gtk::Grid modeGrid;
        Gtk::CheckButton clientButton;
        Gtk::CheckButton accessPointButton;
        Gtk::CheckButton disabledButton;
        Gtk::Label storedModeNote;
    };

    void showPendingMode(Widgets& w);

    Gtk::CheckButton& button(Choice choice);

    ConnectionSettings* settings;
    std::string wifiPath;
    // The mode chosen until the buttons exist; "" for one the form cannot show.
    std::string pendingMode;
    std::string storedModeText;
    std::vector<std::pair<Choice, sigc::slot<void()>>> pendingSlots;
    std::optional<Widgets> widgets;
};

#endif
