/*
 * Holds address, mask and channel in one of two places: the pending fields until buildContent
 * runs, the widgets from then on. The setters test the optional to pick the side; getters that
 * return text or an entry call ensureBuilt first, while shownValues reads whichever side is
 * current. A channel's row in the drop-down equals its number and row 0 is "Auto", so text and row
 * convert without a table. The helpers at the top reach into the drop-down's own child widgets to
 * limit its list's height and set where it opens.
 */
#include "panels/APCredentials.h"

#include "panels/PanelLayout.h"

#include <gtkmm/popover.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stringobject.h>

#include <memory>
#include <stdexcept>

namespace {

// About six rows: the drop-down's own list is as tall as all twelve, which
// on a panel of 480 rows fits neither above nor below the field, so the
// toolkit shrinks it to a sliver at the screen's edge. This one fits on
// either side.
constexpr int kChannelListHeight = 200;

// Searches depth first in child order and returns the first match, or null. The root itself is not
// tested, only what lies below it.
template <typename T>
T* firstDescendant(Gtk::Widget& root) {
    for (Gtk::Widget* child = root.get_first_child(); child != nullptr;
         child = child->get_next_sibling()) {
        if (auto* found = dynamic_cast<T*>(child)) {
            return found;
        }
        if (T* found = firstDescendant<T>(*child)) {
            return found;
        }
    }
    return nullptr;
}

// Unlike firstDescendant this tests root too, as the label may be the row widget itself or lie at
// some depth below it. The whole text must match, so "1" is not found in the row of "11".
bool showsText(Gtk::Widget& root, const Glib::ustring& text) {
    auto* label = dynamic_cast<Gtk::Label*>(&root);
    if (label != nullptr && label->get_text() == text) {
        return true;
    }
    for (Gtk::Widget* child = root.get_first_child(); child != nullptr;
         child = child->get_next_sibling()) {
        if (showsText(*child, text)) {
            return true;
        }
    }
    return false;
}

// The list opens at the chosen channel, scrolled to it and with the focus on
// its row, so that the arrow keys go on from there. The toolkit lays its
// list out only after it is shown: the scroll waits for the first frame,
// the focus for the row that frame made.
void openAtSelection(Gtk::DropDown& dropDown) {
    auto* popover = firstDescendant<Gtk::Popover>(dropDown);
    auto* scrolled = popover != nullptr ? firstDescendant<Gtk::ScrolledWindow>(*popover) : nullptr;
    Gtk::Widget* list = scrolled != nullptr ? scrolled->get_child() : nullptr;
    if (list == nullptr) {
        return; // laid out otherwise: left as the toolkit makes it
    }
    scrolled->set_max_content_height(kChannelListHeight);
    // The handler holds dropDown by reference and list as a bare pointer, so both must live as
    // long as the popover can be shown.
    popover->signal_show().connect([&dropDown, list] {
        // Each opening gets a fresh flag. It lives behind a shared pointer because the tick
        // callback must change it in one frame and see it in the next, and a value captured by
        // copy is read-only there.
        auto scrolledYet = std::make_shared<bool>(false);
        list->add_tick_callback([&dropDown, list,
                                 scrolledYet](const Glib::RefPtr<Gdk::FrameClock>&) {
            const guint row = dropDown.get_selected();
            if (!*scrolledYet) {
                *scrolledYet = true;
                gtk_widget_activate_action(list->gobj(), "list.scroll-to-item", "u", row);
                // True keeps the callback for the next frame, when the scrolled-to row can be
                // looked up. That second run returns false, which removes the callback whether or
                // not a row was found.
                return true;
            }
            auto item = std::dynamic_pointer_cast<Gtk::StringObject>(dropDown.get_selected_item());
            if (item) {
                // A list view keeps widgets only for rows near the visible part, so a child's
                // place among its siblings need not be its row number; the row is found by its
                // text instead.
                for (Gtk::Widget* child = list->get_first_child(); child != nullptr;
                     child = child->get_next_sibling()) {
                    if (showsText(*child, item->get_string())) {
                        child->grab_focus();
                        break;
                    }
                }
            }
            return false;
        });
    });
}

// Blanks as the keyfile values may carry them around a number.
std::string trimBlanks(const std::string& text) {
    const char* blanks = " \t\n\r";
    const std::string::size_type first = text.find_first_not_of(blanks);
    // Empty or all-blank text ends here. Past this point a non-blank exists, so last is at least
    // first: for " 6\n" both are 1 and the result is "6".
    if (first == std::string::npos) {
        return "";
    }
    const std::string::size_type last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

} // namespace

// Row 0 is "Auto" and row n is channel n, twelve rows in all. getChannel and setChannel rely on
// this order, so a row inserted between would shift the channels after it.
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
    // From here on the setters write to the widgets, and the pending values are read only to fill
    // them below.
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
    // Selected only after the model is set: a drop-down without rows has nothing to select.
    w.channelDropDown.set_selected(pendingChannelRow);
    openAtSelection(w.channelDropDown);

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

// Building first makes the optional safe to dereference and moves a pending address into the entry
// before it is read.
Glib::ustring APCredentials::getIpAddress() {
    ensureBuilt();
    return widgets->ipAddressEntry.get_text();
}

Glib::ustring APCredentials::getSubnetMask() {
    ensureBuilt();
    return widgets->subnetMaskEntry.get_text();
}

// The reference stays valid as long as the panel, because the widgets are emplaced once and not
// replaced.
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
    // With nothing selected the toolkit reports its invalid position, far beyond the twelve rows,
    // and the result is "0" as for row 0. Row 6 gives "6".
    if (position != 0 && position < channelOptions.size()) {
        return std::to_string(position);
    }
    return "0";
}

// Being const it cannot build, so it answers from the pending values. A pending row needs no range
// check, since setChannel passes on only 0 to 11.
std::vector<std::string> APCredentials::shownValues() const {
    if (!widgets) {
        return {pendingIpAddress, pendingSubnetMask, std::to_string(pendingChannelRow)};
    }
    const guint row = widgets->channelDropDown.get_selected();
    return {widgets->ipAddressEntry.get_text(), widgets->subnetMaskEntry.get_text(),
            std::to_string(row < channelOptions.size() ? row : 0)};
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

// " 11\n" is trimmed to "11" and selects row 11. "14" parses but is out of range, "abc" makes stoi
// throw invalid_argument and "99999999999" out_of_range; all three select row 0.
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
