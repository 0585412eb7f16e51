// What an on-screen keyboard and a keyboard-only operator get: the input
// purpose and hints of every text field shown, the buttons' mnemonics, and
// the focus once the dialog of a refused save is answered.
#include <gtk/gtk.h>

#include <string>
#include <vector>

#include "WindowTestSupport.h"

using namespace windowtest;

namespace {

// Lists the whole subtree below root in pre-order, root itself left out: each child is followed at
// once by its own descendants. Callers compare lists built from this order, so changing the walk
// changes what they expect. The pointers are borrowed, so the list holds good only while those
// widgets live.
std::vector<GtkWidget*> descendants(GtkWidget* root) {
    std::vector<GtkWidget*> found;
    for (GtkWidget* child = gtk_widget_get_first_child(root); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        found.push_back(child);
        const std::vector<GtkWidget*> below = descendants(child);
        found.insert(found.end(), below.begin(), below.end());
    }
    return found;
}

// The label a screen reader names the field after.
std::string labelOf(GtkWidget* field, GtkWidget* page) {
    std::string name;
    for (GtkWidget* widget : descendants(page)) {
        if (!GTK_IS_LABEL(widget)) {
            continue;
        }
        // GTK returns null when the relation holds and a newly allocated description of the
        // mismatch when it does not, so null is the success case here. The last nullptr ends the
        // list of related widgets.
        char* mismatch = gtk_test_accessible_check_relation(
            GTK_ACCESSIBLE(field), GTK_ACCESSIBLE_RELATION_LABELLED_BY, widget, nullptr);
        if (mismatch == nullptr) {
            // Several matching labels are joined, as in "A|B", and no match leaves the name empty.
            // Either way the result differs from a plain expected label, so the comparison fails
            // and shows why.
            name += (name.empty() ? "" : "|") + std::string(gtk_label_get_text(GTK_LABEL(widget)));
        }
        // g_free accepts null, so the matching case needs no branch of its own.
        g_free(mismatch);
    }
    return name;
}

// What a field tells an on-screen keyboard and the focus chain, as one comparable value. The
// equality operator lets whole lists of fields be compared in one expectation.
struct Field {
    std::string label;
    Gtk::InputPurpose purpose;
    Gtk::InputHints hints;
    bool takesFocus;
    bool operator==(const Field& o) const {
        return label == o.label && purpose == o.purpose && hints == o.hints &&
               takesFocus == o.takesFocus;
    }
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of Field.
// Without it a failed comparison would print raw bytes.
void PrintTo(const Field& f, std::ostream* os) {
    *os << "{" << f.label << ", purpose " << static_cast<int>(f.purpose) << ", hints "
        << static_cast<int>(f.hints) << (f.takesFocus ? ", focus" : ", no focus") << "}";
}

// Every text field the page shows, in the order of the widget tree.
std::vector<Field> shownFields(Gtk::Widget& page) {
    std::vector<Field> fields;
    for (GtkWidget* widget : descendants(GTK_WIDGET(page.gobj()))) {
        // Mapped is stricter than visible: an entry inside a hidden panel or on the other notebook
        // page can keep its own visible flag, yet it is not mapped and is skipped.
        if (!GTK_IS_ENTRY(widget) || !gtk_widget_get_mapped(widget)) {
            continue;
        }
        auto* entry = Glib::wrap(GTK_ENTRY(widget));
        // The label is searched for within this page only, so a field named by a label elsewhere
        // in the window would come out with an empty name.
        fields.push_back({labelOf(widget, GTK_WIDGET(page.gobj())), entry->get_input_purpose(),
                          entry->get_input_hints(), entry->get_can_focus()});
    }
    return fields;
}

const Gtk::InputPurpose kFree = Gtk::InputPurpose::FREE_FORM;
const Gtk::InputPurpose kNumber = Gtk::InputPurpose::NUMBER;
const Gtk::InputPurpose kPassword = Gtk::InputPurpose::PASSWORD;
const Gtk::InputHints kNone = Gtk::InputHints::NONE;
const Gtk::InputHints kNoSpellcheck = Gtk::InputHints::NO_SPELLCHECK;

// The device name is listed like any other field but must not take the focus. The instantiation
// below copies these constants during static initialization, so they have to be defined above it
// in this file.
const Field kDevice{"Device", kFree, kNone, false};
const Field kSsid{"SSID", kFree, kNoSpellcheck, true};
const Field kPasswordField{"Password", kPassword, kNone, true};
Field address(const std::string& label) {
    return {label, kNumber, kNone, true};
}

// One row: the profiles to load, the notebook page to open (0 is Ethernet, 1 is Wi-Fi) and the
// exact fields expected there, in widget-tree order.
struct ModeFields {
    const char* name;
    const char* ethernet;
    const char* wifi; // nullptr: no Wi-Fi profile, shown as disabled
    int page;
    std::vector<Field> fields;
};

void PrintTo(const ModeFields& m, std::ostream* os) {
    *os << m.name;
}

class FieldInputTest : public WindowFixture, public ::testing::WithParamInterface<ModeFields> {};

TEST_P(FieldInputTest, EveryShownFieldSaysWhatItTakes) {
    const ModeFields& c = GetParam();
    put("wired.nmconnection", c.ethernet);
    if (c.wifi != nullptr) {
        put("wifi.nmconnection", c.wifi);
    }
    open();
    // Only mapped fields are counted, so the window is presented and the page chosen before the
    // pending events are drained. Reading the fields earlier could miss some of them.
    captured([&] {
        win().present();
        win().getNotebook().set_current_page(c.page);
        drain();
    });
    Gtk::Widget& page = *win().getNotebook().get_nth_page(c.page);
    // The whole list is compared, so an extra, missing or reordered field fails as well as a wrong
    // purpose or hint.
    EXPECT_EQ(shownFields(page), c.fields);

    // Showing the password keeps what the field asks for; so does hiding it again.
    for (GtkWidget* widget : descendants(GTK_WIDGET(page.gobj()))) {
        // The type test comes first because the label can only be read from a check button. The
        // text then singles out the password switch from other check buttons; on a page without
        // one, the loop body does nothing.
        if (!GTK_IS_CHECK_BUTTON(widget) || !gtk_widget_get_mapped(widget) ||
            std::string(gtk_check_button_get_label(GTK_CHECK_BUTTON(widget))) != "Show Password") {
            continue;
        }
        // The expected list is the same in both states: a revealed password must still report the
        // PASSWORD purpose. Ending on false leaves the text hidden.
        for (bool shown : {true, false}) {
            SCOPED_TRACE(shown ? "password shown" : "password hidden again");
            gtk_check_button_set_active(GTK_CHECK_BUTTON(widget), shown);
            EXPECT_EQ(shownFields(page), c.fields);
        }
    }
    win().set_visible(false);
}

// A stored mode that matches none of the three choices on the Wi-Fi tab. The row "mode_not_shown"
// relies on it to have a save refused with nothing typed.
const char* const kMeshWifi = "[connection]\nid=Mesh\ntype=wifi\ninterface-name=wlan0\n\n"
                              "[wifi]\nmode=mesh\nssid=Mesh\n";

// The Ethernet rows vary the wired profile and the Wi-Fi rows vary the wireless one. A null
// profile writes no keyfile, which leaves Device as the only field. Row names become test names,
// so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    EveryMode, FieldInputTest,
    ::testing::Values(
        ModeFields{"ethernet_static",
                   kStaticEthernet,
                   kClientWifi,
                   0,
                   {kDevice, address("IP Address"), address("Subnet Mask"),
                    address("Default Gateway"), address("DNS Server")}},
        ModeFields{"ethernet_dynamic", kDhcpEthernet, kClientWifi, 0, {kDevice}},
        ModeFields{"wifi_client", kDhcpEthernet, kClientWifi, 1, {kDevice, kSsid, kPasswordField}},
        ModeFields{"wifi_access_point",
                   kDhcpEthernet,
                   kAccessPointWifi,
                   1,
                   {kDevice, kSsid, kPasswordField, address("IP Address"), address("Subnet Mask")}},
        ModeFields{"wifi_disabled", kDhcpEthernet, nullptr, 1, {kDevice}}),
    [](const ::testing::TestParamInfo<ModeFields>& info) { return std::string(info.param.name); });

class MnemonicTest : public WindowFixture {};

// The target is compared by address, so a letter that activates the wrong button fails even when
// its text and key are right.
struct Mnemonic {
    std::string shown;
    guint key;
    GtkWidget* target;
    bool operator==(const Mnemonic& o) const {
        return shown == o.shown && key == o.key && target == o.target;
    }
};

// A label may have no target widget, and a type name cannot be read from null, hence the separate
// wording.
void PrintTo(const Mnemonic& m, std::ostream* os) {
    *os << "{" << m.shown << ", " << gdk_keyval_name(m.key) << ", "
        << (m.target != nullptr ? G_OBJECT_TYPE_NAME(m.target) : "no widget") << " " << m.target
        << "}";
}

// Alt and a letter reach each button, no letter twice in the window, and the
// text shown is the label without its mark.
TEST_F(MnemonicTest, EachButtonHasItsOwnLetter) {
    put("wired.nmconnection", kStaticEthernet);
    put("wifi.nmconnection", kAccessPointWifi);
    open();
    captured([&] {
        win().present();
        drain();
        // Both pages have been shown, so every panel has its widgets.
        win().getNotebook().set_current_page(1);
        drain();
    });
    std::vector<Mnemonic> found;
    // The walk starts at the window rather than a page, since a mnemonic on either tab competes
    // for the same letters.
    for (GtkWidget* widget : descendants(GTK_WIDGET(win().gobj()))) {
        // GTK reports VoidSymbol for a label without a mnemonic, which drops ordinary labels from
        // the list.
        if (GTK_IS_LABEL(widget) &&
            gtk_label_get_mnemonic_keyval(GTK_LABEL(widget)) != GDK_KEY_VoidSymbol) {
            // Alt and the letter match whatever its case.
            found.push_back({gtk_label_get_text(GTK_LABEL(widget)),
                             gdk_keyval_to_lower(gtk_label_get_mnemonic_keyval(GTK_LABEL(widget))),
                             gtk_label_get_mnemonic_widget(GTK_LABEL(widget))});
        }
    }
    // This is the complete list in widget-tree order. That is also how a repeated letter is
    // caught: any further mnemonic makes the lists differ, so a new one needs its own row with an
    // unused letter.
    const std::vector<Mnemonic> expected = {
        {"Save And Exit", GDK_KEY_s, GTK_WIDGET(win().getSaveButton().gobj())},
        {"Exit Without Saving", GDK_KEY_e, GTK_WIDGET(win().getExitButton().gobj())},
    };
    EXPECT_EQ(found, expected);
    win().set_visible(false);
}

// One refused save. The page decides which tab is opened, which error dialog is read and which
// entry a label shared by both tabs refers to.
struct Refusal {
    const char* name;
    const char* ethernet;
    const char* wifi;
    int page;
    // Texts typed, by the label of their field, before Save And Exit.
    std::vector<std::pair<std::string, std::string>> typed;
    std::string secondary; // "WIFI_PATH" stands for the Wi-Fi keyfile's path
    std::string focused;   // the field that has the focus once the dialog is answered
};

void PrintTo(const Refusal& r, std::ostream* os) {
    *os << r.name;
}

class RefusedSaveFocusTest : public WindowFixture, public ::testing::WithParamInterface<Refusal> {
protected:
    // "IP Address" and "Subnet Mask" exist on both tabs, so the row's page picks between them. The
    // other labels belong to one tab each. In access-point mode SSID and password still come from
    // the Wi-Fi credentials; only the address and mask come from the access-point panel.
    Gtk::Entry& field(const std::string& label) {
        EthernetCredentialsBox& ethernet = win().getEthernetGrid().getEthernetCredentialsBox();
        WifiCredentials& wifi = win().getWifiGrid().getWifiCredentials();
        APCredentials& ap = win().getWifiGrid().getAPCredentials();
        const bool onEthernet = GetParam().page == 0;
        if (label == "IP Address") {
            return onEthernet ? ethernet.getIpAddressEntry() : ap.getIpAddressEntry();
        }
        if (label == "Subnet Mask") {
            return onEthernet ? ethernet.getSubnetMaskEntry() : ap.getSubnetMaskEntry();
        }
        if (label == "Default Gateway") {
            return ethernet.getGatewayEntry();
        }
        if (label == "DNS Server") {
            return ethernet.getDnsServerEntry();
        }
        if (label == "SSID") {
            return wifi.getSsidEntry();
        }
        // A reference has to be returned whatever the label, so a misspelled one in the table is
        // recorded as a failure here and the password entry is returned anyway.
        EXPECT_EQ(label, "Password");
        return wifi.getPasswordEntry();
    }

    // Focus may also be expected on the Disabled button, which is no text field. Typed texts go
    // straight to field() and cannot name it.
    Gtk::Widget& target(const std::string& label) {
        if (label == "Disabled") {
            return win().getWifiGrid().getWifiModeBox().getDisabledButton();
        }
        return field(label);
    }
};

TEST_P(RefusedSaveFocusTest, TheFirstNamedFieldHasTheFocusOnceTheDialogIsAnswered) {
    const Refusal& c = GetParam();
    put("wired.nmconnection", c.ethernet);
    put("wifi.nmconnection", c.wifi);
    open();
    // Both answers run in the same window, so the second pass also shows that a save can be
    // refused again after the first dialog, and that closing the dialog moves the focus just as OK
    // does.
    for (Gtk::ResponseType answer : {Gtk::ResponseType::OK, Gtk::ResponseType::DELETE_EVENT}) {
        SCOPED_TRACE(answer == Gtk::ResponseType::OK ? "OK" : "closed");
        captured([&] {
            win().present();
            win().getNotebook().set_current_page(c.page);
            drain();
            for (const auto& [label, text] : c.typed) {
                field(label).set_text(text);
            }
            // As after a click on the button.
            win().getSaveButton().grab_focus();
            // The signal runs its handlers before returning. With the focus moved to the button
            // first, the check below cannot pass merely because the previous answer left the focus
            // in the expected field.
            g_signal_emit_by_name(win().getSaveButton().gobj(), "clicked");
        });
        Gtk::MessageDialog* dialog =
            c.page == 0 ? win().getEthernetErrorDialog() : win().getWifiErrorDialog();
        // Stops the test here, as the dialog is dereferenced below.
        ASSERT_NE(dialog, nullptr);
        std::string secondary = c.secondary;
        const std::string::size_type at = secondary.find("WIFI_PATH");
        // The table is built before the fixture has a directory, so the path is filled in now. The
        // 9 is the length of "WIFI_PATH"; rows without the placeholder are left unchanged.
        if (at != std::string::npos) {
            secondary.replace(at, 9, dir.file("wifi.nmconnection"));
        }
        EXPECT_EQ(dialog->property_secondary_text().get_value().raw(), secondary);
        captured([&] {
            // Draining after the answer lets focus changes left to the main loop happen before the
            // focus is read.
            dialog->response(answer);
            drain();
        });
        Gtk::Widget* focus = win().get_focus();
        Gtk::Widget& expected = target(c.focused);
        // A GTK entry hands the focus to the text widget inside it, so the focused widget is
        // usually a descendant of the expected one. A radio button holds the focus itself, which
        // the equality covers.
        EXPECT_TRUE(focus != nullptr && (focus == &expected || focus->is_ancestor(expected)))
            << "focus on " << (focus != nullptr ? G_OBJECT_TYPE_NAME(focus->gobj()) : "nothing");
    }
    win().set_visible(false);
}

// Shared by the two access-point rows; the client rows expect a different wording. It is compared
// character for character with the dialog, so the two must change together.
const char* const kPasswordRule =
    "Password (must at least 8 characters and contain no special characters)";

INSTANTIATE_TEST_SUITE_P(
    EveryRefusal, RefusedSaveFocusTest,
    ::testing::Values(
        Refusal{"ethernet_all_four",
                kStaticEthernet,
                kClientWifi,
                0,
                {{"IP Address", "10.0.0"},
                 {"Subnet Mask", "255.0.255.0"},
                 {"Default Gateway", "x"},
                 {"DNS Server", "8.8.8"}},
                "Invalid IP Address, Subnet Mask, Gateway, DNS Server",
                "IP Address"},
        Refusal{"ethernet_mask_and_gateway",
                kStaticEthernet,
                kClientWifi,
                0,
                {{"Subnet Mask", "255.0.255.0"}, {"Default Gateway", "x"}},
                "Invalid Subnet Mask, Gateway",
                "Subnet Mask"},
        Refusal{"ethernet_dns",
                kStaticEthernet,
                kClientWifi,
                0,
                {{"DNS Server", "999.1.1.1"}},
                "Invalid DNS Server",
                "DNS Server"},
        Refusal{"access_point_mask_and_password",
                kStaticEthernet,
                kAccessPointWifi,
                1,
                {{"Subnet Mask", "255.255.0.255"}, {"Password", "Sh0rt"}},
                "Invalid Subnet Mask, " + std::string(kPasswordRule),
                "Subnet Mask"},
        Refusal{"access_point_password",
                kStaticEthernet,
                kAccessPointWifi,
                1,
                {{"Password", "Sh0rt"}},
                "Invalid " + std::string(kPasswordRule),
                "Password"},
        Refusal{"client_ssid_and_password",
                kStaticEthernet,
                kClientWifi,
                1,
                {{"SSID", ""}, {"Password", "short"}},
                "Invalid SSID (must be 1 to 32 bytes long), Password (must be 8 to 63 "
                "characters, or 64 hexadecimal digits: the network is protected by a key)",
                "SSID"},
        Refusal{"client_password",
                kStaticEthernet,
                kClientWifi,
                1,
                {{"Password", "short"}},
                "Invalid Password (must be 8 to 63 characters, or 64 hexadecimal digits: the "
                "network is protected by a key)",
                "Password"},
        Refusal{"mode_not_shown",
                kStaticEthernet,
                kMeshWifi,
                1,
                {},
                "Choose Client, Access Point or Disabled: the mode stored in WIFI_PATH cannot be "
                "shown",
                "Disabled"}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

} // namespace
