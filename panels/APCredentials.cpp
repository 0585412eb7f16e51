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

APCredentials::APCredentials() : DeferredBox(Gtk::Orientation::HORIZONTAL, 0) {
    channelOptions.push_back("Auto");
    for (int channel = 1; channel <= 11; ++channel) {
        channelOptions.push_back(Glib::ustring(std::to_string(channel)));
    }
    set_visible(true);
}

APCredentials::Widgets::Widgets()
    : apGrid(), ipAddressEntry(), subnetMaskEntry(), ipAddressLabel("IP Address"),
      subnetMaskLabel("Subnet Mask"), channelLabel("Channel (2.4 GHz)"), channelDropDown() {}

void APCredentials::buildContent() {
    Widgets& w = widgets.emplace();
    append(w.apGrid);

    w.ipAddressLabel.set_margin(5);
    w.subnetMaskLabel.set_margin(5);
    w.channelLabel.set_margin(5);

    panellayout::takesAddress(w.ipAddressEntry);
    panellayout::takesAddress(w.subnetMaskEntry);
    w.ipAddressEntry.set_text(pendingIpAddress);
    w.subnetMaskEntry.set_text(pendingSubnetMask);

    w.channelModel = Gtk::StringList::create(channelOptions);
    w.channelDropDown.set_model(w.channelModel);
    w.channelDropDown.set_selected(pendingChannelRow);

    w.apGrid.attach(w.ipAddressLabel, 0, 0, 1, 1);
    w.apGrid.attach(w.ipAddressEntry, 1, 0, 1, 1);
    w.apGrid.attach(w.subnetMaskLabel, 0, 1, 1, 1);
    w.apGrid.attach(w.subnetMaskEntry, 1, 1, 1, 1);
    w.apGrid.attach(w.channelLabel, 0, 2, 1, 1);
    w.apGrid.attach(w.channelDropDown, 1, 2, 1, 1);

    w.ipAddressLabel.set_visible(true);
    w.subnetMaskLabel.set_visible(true);
    w.channelLabel.set_visible(true);
    w.ipAddressEntry.set_visible(true);
    w.subnetMaskEntry.set_visible(true);
    w.channelDropDown.set_visible(true);

    panellayout::labelBy(w.ipAddressEntry, w.ipAddressLabel);
    panellayout::labelBy(w.subnetMaskEntry, w.subnetMaskLabel);
    panellayout::labelBy(w.channelDropDown, w.channelLabel);
}

Glib::ustring APCredentials::getIpAddress() {
    ensureBuilt();
    return widgets->ipAddressEntry.get_text();
}

Glib::ustring APCredentials::getSubnetMask() {
    ensureBuilt();
    return widgets->subnetMaskEntry.get_text();
}

Gtk::Entry& APCredentials::getIpAddressEntry() {
    ensureBuilt();
    return widgets->ipAddressEntry;
}

Gtk::Entry& APCredentials::getSubnetMaskEntry() {
    ensureBuilt();
    return widgets->subnetMaskEntry;
}

std::string APCredentials::getChannel() {
    ensureBuilt();
    const guint position = widgets->channelDropDown.get_selected();
    if (position != 0 && position < channelOptions.size()) {
        return std::to_string(position);
    }
    return "0";
}

void APCredentials::setIpAddress(const std::string& text) {
    if (widgets) {
        widgets->ipAddressEntry.set_text(text);
    } else {
        pendingIpAddress = text;
    }
}

void APCredentials::setSubnetMask(const std::string& text) {
    if (widgets) {
        widgets->subnetMaskEntry.set_text(text);
    } else {
        pendingSubnetMask = text;
    }
}

void APCredentials::selectChannelRow(guint row) {
    if (widgets) {
        widgets->channelDropDown.set_selected(row);
    } else {
        pendingChannelRow = row;
    }
}

void APCredentials::setChannel(const std::string& text) {
    const std::string channelText = trimBlanks(text);
    if (channelText.empty() || channelText == "0") {
        selectChannelRow(0);
        return;
    }
    int channel = 0;
    try {
        channel = std::stoi(channelText);
    } catch (const std::invalid_argument&) {
        selectChannelRow(0);
        return;
    } catch (const std::out_of_range&) {
        selectChannelRow(0);
        return;
    }
    if (channel >= 1 && channel <= 11) {
        selectChannelRow(static_cast<guint>(channel));
    } else {
        selectChannelRow(0);
    }
}
