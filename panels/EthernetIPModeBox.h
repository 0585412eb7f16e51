// The choice between a static address ("manual") and DHCP ("auto"); its toggle
// handler shows the static-address panel only for the static choice.
#ifndef ORVIK_PANELS_ETHERNETIPMODEBOX_H
#define ORVIK_PANELS_ETHERNETIPMODEBOX_H

#include <gtkmm/box.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/frame.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>

#include <string>

#include "panels/EthernetCredentialsBox.h"

class ConnectionSettings;

class EthernetIPModeBox : public Gtk::Box {
public:
    EthernetIPModeBox();
    ~EthernetIPModeBox() override = default;

    // "manual", "auto", or "" while no button is active yet.
    std::string getSelectedMode();
    Gtk::CheckButton& getStaticButton() { return staticButton; }
    Gtk::CheckButton& getDynamicButton() { return dynamicButton; }
    void selectStaticMode();
    void selectDynamicMode();

    void connectModeButtons(EthernetCredentialsBox& credentialsBox);
    void onModeButtonToggled(EthernetCredentialsBox& credentialsBox);

private:
    ConnectionSettings* settings;
    std::string ethernetPath;
    Gtk::Frame modeFrame;
    Gtk::Grid modeGrid;
    Gtk::Label modeLabel;
    Gtk::CheckButton staticButton;
    Gtk::CheckButton dynamicButton;
};

#endif
