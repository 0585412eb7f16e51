// Checks of the static Ethernet and access-point input before a save, and the
// modal dialog that names the wrong fields.
#include "window/Dialogs.h"
#include "window/NetworkManagerWindow.h"

#include <string>
#include <vector>

#include "trace/Trace.h"
#include "connection/WifiSecurity.h"
#include "keyfile/AddressNotation.h"

namespace {

// The wrong fields in the order the dialog names them.
class WrongFields {
public:
    void add(const std::string& label, Gtk::Widget& field) {
        labels.push_back(label);
        if (first == nullptr) {
            first = &field;
        }
    }

    std::string text() const {
        std::string text = "Invalid ";
        for (std::size_t i = 0; i < labels.size(); ++i) {
            if (i > 0) {
                text += ", ";
            }
            text += labels[i];
        }
        return text;
    }

    Gtk::Widget* firstField() const { return first; }

private:
    std::vector<std::string> labels;
    Gtk::Widget* first = nullptr;
};

bool isPasswordByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
           c == '-' || c == '_';
}

} // namespace

bool NetworkManagerWindow::isValidWifiPassword(const std::string& password) {
    if (password.size() < 8) {
        return false;
    }
    for (char c : password) {
        if (!isPasswordByte(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

bool NetworkManagerWindow::validateWifiValues() {
    APCredentials& ap = wifiGrid.getAPCredentials();
    apIpAddress = ap.getIpAddress();
    apSubnetMask = ap.getSubnetMask();
    wifiPassword = wifiGrid.getWifiCredentials().getPassword();

    // The password is checked but never logged.
    traceOut("IP Address being validated: " + apIpAddress.raw());
    traceOut("Subnet Mask being validated: " + apSubnetMask.raw());

    apIpValid = validateIpAddress(trim(apIpAddress.raw()));
    apMaskValid = subnetMaskToCidrPrefix(apSubnetMask.raw()) >= 0;
    // A stored password left as it is is kept, not judged again.
    passwordValid = wifiGrid.getWifiCredentials().passwordUntouched() ||
                    wifiKeyLeftAsStored("ap") || isValidWifiPassword(wifiPassword.raw());

    if (apIpValid && apMaskValid && passwordValid) {
        traceOut("Valid IP, Subnet, and password");
        return true;
    }

    WrongFields wrong;
    if (!apIpValid) {
        wrong.add("IP Address", ap.getIpAddressEntry());
    }
    if (!apMaskValid) {
        wrong.add("Subnet Mask", ap.getSubnetMaskEntry());
    }
    if (!passwordValid) {
        wrong.add("Password (must at least 8 characters and contain no special characters)",
                  wifiGrid.getWifiCredentials().getPasswordEntry());
    }
    showErrorDialog(wifiErrorDialog, "You entered invalid Wifi Credentials", wrong.text(),
                    wrong.firstField());
    return false;
}

bool NetworkManagerWindow::validateWifiSecurity(const std::string& mode) {
    // Another mode starts a new profile from the template.
    if (connectionSettings->readWifiMode(wifiPath) != mode) {
        return true;
    }
    const wifisecurity::Security security = wifisecurity::read(*connectionSettings, wifiPath);
    if (security.editable()) {
        return true;
    }
    traceErr("Error: Wifi settings not saved: the security stored in " + wifiPath + " (" +
             security.name + ") cannot be edited here");
    showErrorDialog(wifiErrorDialog, "Your Wifi settings could not be saved",
                    "The security stored in " + wifiPath + " is " + security.name +
                        ", which this form cannot edit: the profile is kept as it is");
    return false;
}

bool NetworkManagerWindow::wifiKeyRequired(const std::string& mode) {
    return mode == "ap" || (connectionSettings->readWifiMode(wifiPath) == mode &&
                            wifisecurity::read(*connectionSettings, wifiPath).keyProtected());
}

bool NetworkManagerWindow::wifiKeyLeftAsStored(const std::string& mode) {
    WifiCredentials& credentials = wifiGrid.getWifiCredentials();
    return credentials.getPassword().empty() && !credentials.passwordCleared() &&
           connectionSettings->readWifiMode(wifiPath) == mode &&
           wifisecurity::read(*connectionSettings, wifiPath).keyProtected();
}

bool NetworkManagerWindow::validateEthernetValues() {
    EthernetCredentialsBox& credentials = ethernetGrid.getEthernetCredentialsBox();
    const std::string ip = credentials.getIpAddress().raw();
    const std::string mask = credentials.getSubnetMask().raw();
    const std::string gateway = credentials.getGateway().raw();
    const std::string dns = credentials.getDnsServer().raw();

    traceOut("Ethernet IP Address being validated: " + ip);
    traceOut("Ethernet Subnet Mask being validated: " + mask);
    traceOut("Ethernet Gateway being validated: " + gateway);
    traceOut("Ethernet DNS Server being validated: " + dns);

    ethernetIpValid = validateIpAddress(trim(ip));
    ethernetMaskValid = subnetMaskToCidrPrefix(mask) >= 0;
    ethernetGatewayValid = validateIpAddress(trim(gateway));
    // The DNS server is optional.
    const std::string trimmedDns = trim(dns);
    ethernetDnsValid = trimmedDns.empty() || validateIpAddress(trimmedDns);

    if (ethernetIpValid && ethernetMaskValid && ethernetGatewayValid && ethernetDnsValid) {
        traceOut("Valid Ethernet IP, Subnet, Gateway, and Subnet Mask");
        return true;
    }

    WrongFields wrong;
    if (!ethernetIpValid) {
        wrong.add("IP Address", credentials.getIpAddressEntry());
    }
    if (!ethernetMaskValid) {
        wrong.add("Subnet Mask", credentials.getSubnetMaskEntry());
    }
    if (!ethernetGatewayValid) {
        wrong.add("Gateway", credentials.getGatewayEntry());
    }
    if (!ethernetDnsValid) {
        wrong.add("DNS Server", credentials.getDnsServerEntry());
    }
    showErrorDialog(ethernetErrorDialog, "You entered invalid Ethernet Credentials", wrong.text(),
                    wrong.firstField());
    return false;
}

void NetworkManagerWindow::showErrorDialog(std::unique_ptr<Gtk::MessageDialog>& dialog,
                                           const Glib::ustring& primary,
                                           const Glib::ustring& secondary, Gtk::Widget* field) {
    // One dialog per tab: the previous one goes before the new one is made.
    dialog.reset();
    dialog = std::make_unique<Gtk::MessageDialog>(*this, primary, false, Gtk::MessageType::INFO,
                                                  Gtk::ButtonsType::OK, true);
    dialog->set_secondary_text(secondary, false);
    nameMessageDialog(*dialog, primary);
    dialog->set_modal(true);
    dialog->set_hide_on_close(true);
    // OK, and closing, which answers too, destroy the dialog at once: hidden
    // but kept it would stay the toolkit's last window with no accessible
    // path, and an accessibility client that counted it while it showed
    // would crash the toolkit asking for it. The wrapper left behind is
    // released once the answer is over; a dialog made meanwhile is alive.
    Gtk::MessageDialog* shown = dialog.get();
    dialog->signal_response().connect([this, &dialog, shown, field](int) {
        shown->destroy();
        if (field != nullptr) {
            field->grab_focus();
        }
        Glib::signal_idle().connect_once(sigc::track_obj(
            [&dialog] {
                if (dialog && dialog->gobj() == nullptr) {
                    dialog.reset();
                }
            },
            *this));
    });
    dialog->set_visible(true);
}
