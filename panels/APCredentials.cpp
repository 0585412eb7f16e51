#include "panels/APCredentials.h"

#include "panels/PanelLayout.h"

#include <stdexcept>

namespace {

// Blanks as the keyfile values may carry them around a number.
std::string trimBlanks(const std::string& text) {
    const char* blanks = " \t\n\r";
    const std::string::size_type first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return "";
    }
    const std::string::size_type last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

} // namespace

APCredentials::APCredentials()
    : Gtk::Box(Gtk::Orientation::HORIZONTAL, 0), apGrid(), ipAddressEntry(), subnetMaskEntry(),
      ipAddressLabel("IP Address"), subnetMaskLabel("Subnet Mask"),
      channelLabel("Channel (2.4 GHz)"), channelDropDown() {
    channelOptions.push_back("Auto");
    for (int channel = 1; channel <= 11; ++channel) {
        channelOptions.push_back(Glib::ustring(std::to_string(channel)));
    }

    set_visible(true);
    append(apGrid);

    ipAddressLabel.set_margin(5);
    subnetMaskLabel.set_margin(5);
    channelLabel.set_margin(5);

    ipAddressEntry.set_text("");
    subnetMaskEntry.set_text("");

    channelModel = Gtk::StringList::create(channelOptions);
    channelDropDown.set_model(channelModel);
    channelDropDown.set_selected(0);

    apGrid.attach(ipAddressLabel, 0, 0, 1, 1);
    apGrid.attach(ipAddressEntry, 1, 0, 1, 1);
    apGrid.attach(subnetMaskLabel, 0, 1, 1, 1);
    apGrid.attach(subnetMaskEntry, 1, 1, 1, 1);
    apGrid.attach(channelLabel, 0, 2, 1, 1);
    apGrid.attach(channelDropDown, 1, 2, 1, 1);

    ipAddressLabel.set_visible(true);
    subnetMaskLabel.set_visible(true);
    channelLabel.set_visible(true);
    ipAddressEntry.set_visible(true);
    subnetMaskEntry.set_visible(true);
    channelDropDown.set_visible(true);

    panellayout::labelBy(ipAddressEntry, ipAddressLabel);
    panellayout::labelBy(subnetMaskEntry, subnetMaskLabel);
    panellayout::labelBy(channelDropDown, channelLabel);
}

Glib::ustring APCredentials::getIpAddress() {
    return ipAddressEntry.get_text();
}

Glib::ustring APCredentials::getSubnetMask() {
    return subnetMaskEntry.get_text();
}

std::string APCredentials::getChannel() {
    const guint position = channelDropDown.get_selected();
    if (position != 0 && position < channelOptions.size()) {
        return std::to_string(position);
    }
    return "0";
}

void APCredentials::setIpAddress(const std::string& text) {
    ipAddressEntry.set_text(text);
}

void APCredentials::setSubnetMask(const std::string& text) {
    subnetMaskEntry.set_text(text);
}

void APCredentials::setChannel(const std::string& text) {
    const std::string channelText = trimBlanks(text);
    if (channelText.empty() || channelText == "0") {
        channelDropDown.set_selected(0);
        return;
    }
    int channel = 0;
    try {
        channel = std::stoi(channelText);
    } catch (const std::invalid_argument&) {
        channelDropDown.set_selected(0);
        return;
    } catch (const std::out_of_range&) {
        channelDropDown.set_selected(0);
        return;
    }
    if (channel >= 1 && channel <= 11) {
        channelDropDown.set_selected(static_cast<guint>(channel));
    } else {
        channelDropDown.set_selected(0);
    }
}
