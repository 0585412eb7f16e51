// Window layout, signal wiring, and the page/mode dependent visibility of the
// panels and the window's default size.
#include "window/NetworkManagerWindow.h"

#include <string>
#include <vector>

#include "panels/PainterFont.h"
#include "trace/Trace.h"

namespace {
// One size whichever tab and mode shows, so that nothing moves on a small
// panel; the tallest form (static Ethernet, the access point) fits it.
constexpr int kWidth = 525;
constexpr int kHeight = 475;
} // namespace

NetworkManagerWindow::NetworkManagerWindow()
    : connectionSettings(&ConnectionSettings::getInstance()),
      mainBox(Gtk::Orientation::VERTICAL, 0), buttonBox(Gtk::Orientation::HORIZONTAL, 0),
      exitButton("_Exit Without Saving", true), saveButton("_Save And Exit", true),
      wifiPath(connectionSettings->getWifiPath()),
      ethernetPath(connectionSettings->getEthernetPath()) {
    set_title("Orvik Network Manager");
    refreshLayout();
    set_resizable(false);
    setupLayout();
    connectSignals();

    // "" for a profile whose mode the form cannot show, until the operator
    // picks one.
    selectedWifiMode = wifiGrid.getWifiModeBox().getSelectedMode();
    selectedEthernetMode = ethernetGrid.getEthernetIPModeBox().getSelectedMode();
    if (selectedWifiMode == "ap") {
        populateWifiSettingsFromFile();
    }
    // No Ethernet button is active yet, so this selection always fires the
    // toggled handlers and lays the window out for the stored mode.
    setSelectedEthernetMode();
    populateEthernetSettingsFromFile();
    // What a save of one tab compares the other with.
    startEthernetForm = ethernetFormValues();
    startWifiForm = wifiFormValues();
    // Before anything is laid out.
    painterfont::share(*this);
}

NetworkManagerWindow::~NetworkManagerWindow() = default;

void NetworkManagerWindow::setupLayout() {
    mainBox.set_margin(5);
    mainBox.set_spacing(1);
    mainBox.append(notebook);
    mainBox.append(buttonBox);

    buttonBox.set_spacing(50);
    buttonBox.set_halign(Gtk::Align::CENTER);
    saveButton.set_hexpand(false);
    saveButton.set_halign(Gtk::Align::CENTER);
    buttonBox.append(saveButton);
    exitButton.set_hexpand(false);
    exitButton.set_halign(Gtk::Align::CENTER);
    buttonBox.append(exitButton);
    // Alt and the underlined letter press a button. The toolkit names a
    // button with a mnemonic by its raw label, mark included, followed by
    // the text shown: only the shown text is left as its name.
    for (Gtk::Button* button : {&saveButton, &exitButton}) {
        gtk_accessible_reset_property(GTK_ACCESSIBLE(button->gobj()),
                                      GTK_ACCESSIBLE_PROPERTY_LABEL);
    }

    notebook.set_margin(5);
    notebook.set_expand(true);
    notebook.set_tab_pos(Gtk::PositionType::TOP);
    notebook.append_page(ethernetGrid, "Ethernet");
    notebook.append_page(wifiGrid, "Wifi");
    // The toolkit names every tab "Tab" for a screen reader: each takes the
    // text the operator sees on it.
    for (Gtk::Widget* page :
         {static_cast<Gtk::Widget*>(&ethernetGrid), static_cast<Gtk::Widget*>(&wifiGrid)}) {
        Gtk::Widget* label = notebook.get_tab_label(*page);
        if (label != nullptr && label->get_parent() != nullptr) {
            gtk_accessible_update_property(GTK_ACCESSIBLE(label->get_parent()->gobj()),
                                           GTK_ACCESSIBLE_PROPERTY_LABEL,
                                           notebook.get_tab_label_text(*page).c_str(), -1);
        }
    }
    ethernetGrid.set_margin(5);
    ethernetGrid.set_visible(true);
    notebook.set_visible(true);

    set_child(mainBox);
}

void NetworkManagerWindow::connectSignals() {
    exitButton.signal_clicked().connect(
        sigc::mem_fun(*this, &NetworkManagerWindow::onExitWithoutSaving));
    saveButton.signal_clicked().connect(sigc::mem_fun(*this, &NetworkManagerWindow::onSaveAndExit));
    notebook.signal_switch_page().connect(
        sigc::mem_fun(*this, &NetworkManagerWindow::onSwitchPage));
    // The notebook places the focus itself after a switch (a click on a tab
    // puts it into the page's first focusable widget), so the page's first
    // control is focused once that is done.
    notebook.signal_switch_page().connect([this](Gtk::Widget*, guint pageNumber) {
        Glib::signal_idle().connect_once(
            sigc::bind(sigc::mem_fun(*this, &NetworkManagerWindow::focusFirstControl), pageNumber));
    });

    // These run after the panels' own handlers, which the grids connected
    // first; each passes its own word whether its button turned on or off.
    // The Wi-Fi buttons may not exist yet: they are connected once they do.
    WifiModeBox& wifiModes = wifiGrid.getWifiModeBox();
    wifiModes.connectToggled(WifiModeBox::Choice::Client, [this] {
        updateLayoutForMode("infrastructure");
    });
    wifiModes.connectToggled(WifiModeBox::Choice::AccessPoint, [this] {
        updateLayoutForMode("ap");
    });
    wifiModes.connectToggled(WifiModeBox::Choice::Disabled, [this] {
        updateLayoutForMode("disabled");
    });

    EthernetIPModeBox& ethernetModes = ethernetGrid.getEthernetIPModeBox();
    ethernetModes.getStaticButton().signal_toggled().connect(
        [this] { updateLayoutForMode("manual"); });
    ethernetModes.getDynamicButton().signal_toggled().connect(
        [this] { updateLayoutForMode("auto"); });
}

void NetworkManagerWindow::onExitWithoutSaving() {
    connectionSettings->callPermissionsHandler("rollback", "");
    traceOut("Closing program without saving");
    set_visible(false);
}

void NetworkManagerWindow::onSwitchPage(Gtk::Widget* /*page*/, guint pageNumber) {
    traceOut("Switched to tab with index " + std::to_string(pageNumber));
    currentPage = static_cast<int>(pageNumber);
    if (pageNumber == 0) {
        hideWifiPanels();
        showEthernetPanels();
        updateLayoutForMode(selectedEthernetMode);
    } else if (pageNumber == 1) {
        hideEthernetPanels();
        showWifiPanels();
        updateLayoutForMode(selectedWifiMode);
    }
}

void NetworkManagerWindow::focusFirstControl(guint pageNumber) {
    // A later switch has taken over.
    if (notebook.get_current_page() != static_cast<int>(pageNumber)) {
        return;
    }
    // The selected button stands for its group, as the Tab key treats it:
    // focusing another one would invite a change of mode by a stray key.
    std::vector<Gtk::CheckButton*> buttons;
    if (pageNumber == 0) {
        EthernetIPModeBox& modes = ethernetGrid.getEthernetIPModeBox();
        buttons = {&modes.getStaticButton(), &modes.getDynamicButton()};
    } else if (pageNumber == 1) {
        WifiModeBox& modes = wifiGrid.getWifiModeBox();
        buttons = {&modes.getDisabledButton(), &modes.getClientButton(),
                   &modes.getAccessPointButton()};
    } else {
        return;
    }
    Gtk::CheckButton* target = buttons.front();
    for (Gtk::CheckButton* button : buttons) {
        if (button->get_active()) {
            target = button;
            break;
        }
    }
    target->grab_focus();
}

void NetworkManagerWindow::updateLayoutForMode(const std::string& mode) {
    traceOut("Current Page: " + std::to_string(currentPage));

    // The word is recorded as the mode of whichever page is current.
    if (currentPage == 0) {
        hideWifiPanels();
        showEthernetPanels();
        selectedEthernetMode = mode;
        EthernetCredentialsBox& credentials = ethernetGrid.getEthernetCredentialsBox();
        if (mode == "manual") {
            traceOut("Ethernet static (manual)");
            credentials.set_visible(true);
        } else if (mode == "auto") {
            traceOut("Ethernet dynamic (auto)");
            credentials.set_visible(false);
        }
        set_default_size(kWidth, kHeight);
    } else if (currentPage == 1) {
        hideEthernetPanels();
        showWifiPanels();
        selectedWifiMode = mode;
        if (mode == "ap") {
            wifiGrid.getAPCredentials().set_visible(true);
        } else if (mode != "infrastructure") {
            wifiGrid.getWifiCredentials().set_visible(false);
        }
        set_default_size(kWidth, kHeight);
    }

    queue_allocate();
    queue_resize();
}

void NetworkManagerWindow::refreshLayout() {
    if (currentPage == 0) {
        updateLayoutForMode(selectedEthernetMode);
    } else if (currentPage == 1) {
        updateLayoutForMode(selectedWifiMode);
    } else {
        traceErr("Unknown notebook page: " + std::to_string(currentPage));
    }
}

void NetworkManagerWindow::hideWifiPanels() {
    wifiGrid.getAPCredentials().set_visible(false);
    wifiGrid.getDeviceBox().set_visible(false);
    wifiGrid.getWifiCredentials().set_visible(false);
    wifiGrid.getWifiModeBox().set_visible(false);
    wifiGrid.queue_allocate();
    wifiGrid.queue_resize();
}

void NetworkManagerWindow::showWifiPanels() {
    // The access-point panel keeps whatever the Wi-Fi mode made of it.
    wifiGrid.getDeviceBox().set_visible(true);
    wifiGrid.getWifiCredentials().set_visible(true);
    wifiGrid.getWifiModeBox().set_visible(true);
    wifiGrid.queue_allocate();
    wifiGrid.queue_resize();
}

void NetworkManagerWindow::hideEthernetPanels() {
    ethernetGrid.getEthernetCredentialsBox().set_visible(false);
    ethernetGrid.getEthernetDeviceBox().set_visible(false);
    ethernetGrid.getEthernetIPModeBox().set_visible(false);
    ethernetGrid.queue_allocate();
    ethernetGrid.queue_resize();
}

void NetworkManagerWindow::showEthernetPanels() {
    ethernetGrid.getEthernetCredentialsBox().set_visible(true);
    ethernetGrid.getEthernetDeviceBox().set_visible(true);
    ethernetGrid.getEthernetIPModeBox().set_visible(true);
    ethernetGrid.queue_allocate();
    ethernetGrid.queue_resize();
}
