// The application's only window and the controller of both tabs: layout and
// page/mode visibility, the mode state and its reconciliation with the
// keyfiles, filling the forms, validation, the two keyfile writers and the
// save-and-exit flow.
#ifndef ORVIK_WINDOW_NETWORKMANAGERWINDOW_H
#define ORVIK_WINDOW_NETWORKMANAGERWINDOW_H

#include <gtkmm.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "connection/ConnectionSettings.h"
#include "panels/EthernetGrid.h"
#include "panels/WifiGrid.h"

class NetworkManagerWindow : public Gtk::Window {
public:
    NetworkManagerWindow();
    ~NetworkManagerWindow() override;

    // Layout and signals.
    void setupLayout();
    void connectSignals();
    void onExitWithoutSaving();
    void onSaveAndExit();
    void onSwitchPage(Gtk::Widget* page, guint pageNumber);
    void updateLayoutForMode(const std::string& mode);
    void refreshLayout();
    void hideWifiPanels();
    void showWifiPanels();
    void hideEthernetPanels();
    void showEthernetPanels();
    // Gives the keyboard focus to the page's first control the operator can
    // change: the selected button of its mode choice.
    void focusFirstControl(guint pageNumber);

    // Mode state.
    void setSelectedEthernetMode();
    // False when a template had to be written and could not be.
    bool reconcileEthernetFileWithMode();
    bool reconcileWifiFileWithMode();
    // False when the keyfile exists and could not be deleted (the path is kept).
    bool removeWifiSettingsFile();
    void resetWifiCredentials();

    // Address notation (pure; forward to the toolkit-free library of AddressNotation.h).
    int subnetMaskToCidrPrefix(const std::string& mask) const;
    bool validateIpAddress(const std::string& ip) const;
    std::string cidrPrefixToSubnetMask(unsigned int prefix) const;
    void splitAddress(const std::string& address, std::string& ip, std::string& mask) const;
    void splitEthernetAddress(const std::string& address, std::string& ip, std::string& mask,
                              std::string& gateway) const;

    // Filling the forms from the keyfiles.
    void populateWifiSettingsFromFile();
    void populateEthernetSettingsFromFile();

    // Validation.
    bool validateWifiValues();
    bool validateEthernetValues();
    // A save in the Wi-Fi profile's own mode edits its security in place:
    // false, with the dialog, when that is one the form cannot edit.
    bool validateWifiSecurity(const std::string& mode);
    // Whether the password written in mode must be a key: always for an
    // access point, and over a profile whose security is a key.
    bool wifiKeyRequired(const std::string& mode);
    // The password field is left empty over a profile of that mode whose
    // key the file does not hold (an agent keeps it): the key stays as it is.
    bool wifiKeyLeftAsStored(const std::string& mode);
    static bool isValidWifiPassword(const std::string& password);

    // Writers: false when a key could not be written.
    bool writeEthernetSettingsToFile(const std::string& mode);
    void createEthernetAddress();
    bool writeWifiSettingsToFile(const std::string& mode);
    void createAPAddress();
    Glib::ustring getWifiDeviceName();

    // Save and exit.
    // Saves the tab that shows, hands it to the handler and closes the window.
    void saveShownTabAndExit(int page);
    // What the operator can change on each tab, as it stands now.
    std::vector<std::string> ethernetFormValues();
    std::vector<std::string> wifiFormValues();
    bool saveSelectedEthernetMode();
    bool saveEthernetMode(const std::string& mode);
    bool saveSelectedWifiMode();
    bool saveWifiMode(const std::string& mode);
    // False when the record could not be written: the save then fails.
    bool writeEthernetUpdateSettings();
    // False when the keyfile could not be rewritten.
    bool unquoteListValues(const std::string& path);

    // Read access for tests and the save flow's callers.
    EthernetGrid& getEthernetGrid() { return ethernetGrid; }
    WifiGrid& getWifiGrid() { return wifiGrid; }
    Gtk::Notebook& getNotebook() { return notebook; }
    Gtk::Button& getSaveButton() { return saveButton; }
    Gtk::Button& getExitButton() { return exitButton; }
    Gtk::MessageDialog* getWifiErrorDialog() const { return wifiErrorDialog.get(); }
    Gtk::MessageDialog* getEthernetErrorDialog() const { return ethernetErrorDialog.get(); }
    Gtk::MessageDialog* getUnsavedEditsDialog() const { return unsavedEditsDialog.get(); }
    const std::string& getSelectedEthernetMode() const { return selectedEthernetMode; }
    const std::string& getSelectedWifiMode() const { return selectedWifiMode; }
    const std::string& getWindowEthernetPath() const { return ethernetPath; }
    const std::string& getWindowWifiPath() const { return wifiPath; }
    int getCurrentPage() const { return currentPage; }

private:
    // Replaces the tab's dialog by a new modal information dialog and shows it.
    // Once it is answered, the focus goes to the field it named first, if any.
    void showErrorDialog(std::unique_ptr<Gtk::MessageDialog>& dialog, const Glib::ustring& primary,
                         const Glib::ustring& secondary, Gtk::Widget* field = nullptr);
    // The other tab holds edits a save of this one would drop: the operator
    // goes back to them or saves this tab alone.
    void askAboutUnsavedEdits(int page);

    // Declaration order is construction order: it fixes the order of the
    // panels' file reads and trace lines.
    ConnectionSettings* connectionSettings;
    Gtk::Box mainBox;
    Gtk::Box buttonBox;
    EthernetGrid ethernetGrid;
    WifiGrid wifiGrid;
    Gtk::Button exitButton;
    Gtk::Button saveButton;
    Gtk::Notebook notebook;
    std::unique_ptr<Gtk::MessageDialog> wifiErrorDialog;
    std::unique_ptr<Gtk::MessageDialog> ethernetErrorDialog;
    std::unique_ptr<Gtk::MessageDialog> unsavedEditsDialog;
    // Both forms as filled from the keyfiles at start.
    std::vector<std::string> startEthernetForm;
    std::vector<std::string> startWifiForm;
    int ethernetUpdateMode = 0;
    std::array<int, 4> ethernetIpOctets{};
    std::array<int, 4> ethernetMaskOctets{};
    std::array<int, 4> ethernetGatewayOctets{};
    std::string wifiPath;
    std::string ethernetPath;
    std::string apAddress;
    std::string ethernetAddress;
    std::string selectedWifiMode;
    std::string selectedEthernetMode;
    Glib::ustring apIpAddress;
    Glib::ustring apSubnetMask;
    Glib::ustring wifiPassword;
    Glib::ustring ethernetIpAddress;
    Glib::ustring ethernetSubnetMask;
    Glib::ustring ethernetGateway;
    int currentPage = 0;
    bool apIpValid = false;
    bool apMaskValid = false;
    bool passwordValid = false;
    bool ethernetIpValid = false;
    bool ethernetMaskValid = false;
    bool ethernetGatewayValid = false;
    bool ethernetDnsValid = false;
};

#endif
