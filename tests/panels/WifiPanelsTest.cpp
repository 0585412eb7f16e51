/*
 * Builds the Wi-Fi panels one at a time on scratch keyfiles and checks how stored text becomes
 * entry text, button state and notes, and how typed text is encoded for the file. A KeyfileDir is
 * set up before each panel, because the panel reads its values during construction. Tables of
 * cases cover present, empty and absent keys as well as having no Wi-Fi keyfile. The credential
 * tests type into the entries found by widgetsOf and read the result back through the panel, which
 * shows that both work on the same text.
 */
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/frame.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>

#include <cstdio>

#include "PanelsTestSupport.h"
#include "panels/DeviceBox.h"
#include "panels/WifiCredentials.h"
#include "panels/WifiModeBox.h"

using namespace panelstest;

namespace {

const char* const kWifiFile = "wlan0.nmconnection";

// The first two arguments go into their sections as they are, so an empty one leaves the section
// header with no added keys.
std::string wifiKeyfile(const std::string& connectionLines, const std::string& wifiLines,
                        const std::string& securityLines) {
    std::string text =
        "[connection]\nid=Home\ntype=wifi\n" + connectionLines + "\n[wifi]\n" + wifiLines + "\n";
    // With no security lines the whole section is left out, not just the psk key, which lets the
    // tests cover a network stored without one.
    if (!securityLines.empty()) {
        text += "[wifi-security]\nkey-mgmt=wpa-psk\n" + securityLines + "\n";
    }
    return text;
}

struct CredentialWidgets {
    Gtk::Entry* ssid;
    Gtk::Entry* password;
    Gtk::CheckButton* show;
};

// A missing grid is reported here and gives three null pointers, so a caller's ASSERT ends the
// test instead of a crash. The columns are 1 for the SSID, 3 for the password and 4 for the tick
// box, all in row 0.
CredentialWidgets widgetsOf(WifiCredentials& panel) {
    Gtk::Grid* grid = nthChild<Gtk::Grid>(panel, 0);
    EXPECT_NE(grid, nullptr);
    if (grid == nullptr) {
        return {nullptr, nullptr, nullptr};
    }
    return {childAt<Gtk::Entry>(*grid, 1, 0), childAt<Gtk::Entry>(*grid, 3, 0),
            childAt<Gtk::CheckButton>(*grid, 4, 0)};
}

} // namespace

TEST(DeviceBox, ShowsStoredInterfaceNameOrWlan0) {
    struct Case {
        const char* what;
        Files files;
        const char* shown;
    };
    // The last case has an Ethernet keyfile naming eth3. The box must pass over it by its type and
    // show wlan0.
    const std::vector<Case> cases = {
        {"stored name",
         {{kWifiFile, wifiKeyfile("interface-name=wlp2s0", "mode=ap", "")}},
         "wlp2s0"},
        {"no interface-name key", {{kWifiFile, wifiKeyfile("", "mode=ap", "")}}, "wlan0"},
        {"no Wi-Fi keyfile", {{"eth", ethernetKeyfile("interface-name=eth3")}}, "wlan0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyfileDir dir(c.files);
        DeviceBox box;
        EXPECT_EQ(box.getDeviceEntry().get_text(), c.shown);
    }
}

TEST(DeviceBox, LabelAboveTheReadOnlyEntry) {
    KeyfileDir dir({{kWifiFile, wifiKeyfile("interface-name=wlan0", "", "")}});
    DeviceBox box;
    Gtk::Grid* grid = nthChild<Gtk::Grid>(box, 0);
    ASSERT_NE(grid, nullptr);
    Gtk::Label* label = childAt<Gtk::Label>(*grid, 0, 0);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->get_text(), "Device");
    // The accessor must return the entry in this cell itself, hence the comparison of addresses.
    EXPECT_EQ(childAt<Gtk::Entry>(*grid, 0, 1), &box.getDeviceEntry());
    EXPECT_FALSE(box.getDeviceEntry().get_editable());
}

TEST(WifiModeBox, PresetsTheButtonFromTheFileExactly) {
    struct Case {
        const char* what;
        Files files;
        const char* mode;
    };
    // Three outcomes besides the two known modes: a word that does not match exactly selects
    // nothing; an empty value, an absent key or an absent section means client; no Wi-Fi keyfile
    // means disabled.
    const std::vector<Case> cases = {
        {"ap", {{kWifiFile, wifiKeyfile("", "mode=ap", "")}}, "ap"},
        {"infrastructure",
         {{kWifiFile, wifiKeyfile("", "mode=infrastructure", "")}},
         "infrastructure"},
        // Modes the form cannot show: no button is chosen.
        {"AP in capitals", {{kWifiFile, wifiKeyfile("", "mode=AP", "")}}, ""},
        {"Infrastructure capitalised",
         {{kWifiFile, wifiKeyfile("", "mode=Infrastructure", "")}},
         ""},
        {"other word", {{kWifiFile, wifiKeyfile("", "mode=adhoc", "")}}, ""},
        {"mesh", {{kWifiFile, wifiKeyfile("", "mode=mesh", "")}}, ""},
        // NetworkManager writes no mode for a client.
        {"empty value", {{kWifiFile, wifiKeyfile("", "mode=", "")}}, "infrastructure"},
        {"no mode key", {{kWifiFile, wifiKeyfile("", "ssid=Home", "")}}, "infrastructure"},
        {"no [wifi] section",
         {{kWifiFile, "[connection]\nid=Home\ntype=wifi\n"}},
         "infrastructure"},
        {"no Wi-Fi keyfile", {}, "disabled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyfileDir dir(c.files);
        WifiModeBox box;
        EXPECT_EQ(box.getSelectedMode(), c.mode);
        // Copied to a std::string so that == below compares the text and not two pointers.
        const std::string mode = c.mode;
        EXPECT_EQ(box.getAccessPointButton().get_active(), mode == "ap");
        EXPECT_EQ(box.getClientButton().get_active(), mode == "infrastructure");
        EXPECT_EQ(box.getDisabledButton().get_active(), mode == "disabled");
        // The note is visible exactly when no button is chosen, so the operator is told why the
        // choice is blank.
        EXPECT_EQ(box.getStoredModeNote().get_visible(), mode.empty());
    }
}

// The line below the choice names what the file holds, as NetworkManager
// reads it, and goes once the operator picks a mode.
TEST(WifiModeBox, NamesAStoredModeItCannotShowUntilOneIsChosen) {
    struct Case {
        const char* stored;
        const char* shown;
    };
    // The word is quoted just as stored, capitals included: mode=AP gives "AP" in the note.
    const std::vector<Case> cases = {
        {"mode=adhoc", "The profile's mode \"adhoc\" cannot be shown here"},
        {"mode=mesh", "The profile's mode \"mesh\" cannot be shown here"},
        {"mode=AP", "The profile's mode \"AP\" cannot be shown here"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        KeyfileDir dir({{kWifiFile, wifiKeyfile("", c.stored, "")}});
        WifiModeBox box;
        // These three are here because connectModeButtons asks for them; the checks look at the
        // mode box alone.
        APCredentials ap;
        DHCPBox dhcp;
        Gtk::Label apNote;
        box.connectModeButtons(ap, dhcp, apNote);
        EXPECT_EQ(box.getStoredModeNote().get_text(), c.shown);
        EXPECT_TRUE(box.getStoredModeNote().get_visible());
        // The mode comes from a file and can be long; ellipsizing cuts its end instead of making
        // the panel wider.
        EXPECT_EQ(box.getStoredModeNote().get_ellipsize(), Pango::EllipsizeMode::END);
        box.getClientButton().set_active(true);
        EXPECT_FALSE(box.getStoredModeNote().get_visible());
    }
}

TEST(WifiModeBox, TracesItsPathAndOrdersButtonsDisabledClientAccessPoint) {
    // A password is stored as well, and the output must equal the path line alone, so printing the
    // password would fail here.
    KeyfileDir dir({{kWifiFile, wifiKeyfile("", "mode=ap", "psk=hunter22")}});
    testsupport::Capture out(1);
    WifiModeBox box;
    EXPECT_EQ(out.text(), "Wifi Path: " + dir.path(kWifiFile) + "\n");

    Gtk::Label* label = nthChild<Gtk::Label>(box, 0);
    Gtk::Frame* frame = nthChild<Gtk::Frame>(box, 1);
    ASSERT_NE(label, nullptr);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(label->get_text(), "Mode");
    Gtk::Grid* grid = dynamic_cast<Gtk::Grid*>(frame->get_child());
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(childAt<Gtk::CheckButton>(*grid, 0, 0), &box.getDisabledButton());
    EXPECT_EQ(childAt<Gtk::CheckButton>(*grid, 1, 0), &box.getClientButton());
    EXPECT_EQ(childAt<Gtk::CheckButton>(*grid, 2, 0), &box.getAccessPointButton());
    EXPECT_EQ(box.getDisabledButton().get_label(), "Disabled");
    EXPECT_EQ(box.getClientButton().get_label(), "Client");
    EXPECT_EQ(box.getAccessPointButton().get_label(), "Access Point");

    // One group: activating one button releases the others.
    box.getClientButton().set_active(true);
    EXPECT_FALSE(box.getAccessPointButton().get_active());
    box.getDisabledButton().set_active(true);
    EXPECT_FALSE(box.getClientButton().get_active());
    EXPECT_EQ(box.getSelectedMode(), "disabled");
}

TEST(WifiCredentials, FillsFromTheKeyfile) {
    struct Case {
        const char* what;
        Files files;
        const char* ssid;
        const char* password;
    };
    // An absent section, key or file gives an empty string for that field and leaves the other one
    // alone, as the two middle cases show from both sides.
    const std::vector<Case> cases = {
        {"both stored",
         {{kWifiFile, wifiKeyfile("", "mode=infrastructure\nssid=Cafe Net", "psk=s3cret-Pass")}},
         "Cafe Net",
         "s3cret-Pass"},
        {"no wifi-security section", {{kWifiFile, wifiKeyfile("", "ssid=Cafe", "")}}, "Cafe", ""},
        {"no ssid key", {{kWifiFile, wifiKeyfile("", "mode=ap", "psk=abcdefgh")}}, "", "abcdefgh"},
        {"no Wi-Fi keyfile", {}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyfileDir dir(c.files);
        testsupport::Capture out(1);
        WifiCredentials panel;
        // Read before the checks, so that the text of a failed check does not end up in the
        // capture.
        const std::string printed = out.text();
        EXPECT_EQ(printed, "");
        EXPECT_EQ(panel.getSsid(), c.ssid);
        EXPECT_EQ(panel.getPassword(), c.password);
        CredentialWidgets w = widgetsOf(panel);
        ASSERT_NE(w.ssid, nullptr);
        ASSERT_NE(w.password, nullptr);
        // The getters and the entries are compared separately, so a value that is read but not
        // displayed is caught.
        EXPECT_EQ(w.ssid->get_text(), c.ssid);
        EXPECT_EQ(w.password->get_text(), c.password);
    }
}

// The entries show what NetworkManager reads from the line; a value that
// cannot be text stays out of the entry, which says so.
TEST(WifiCredentials, ShowsValuesAsNetworkManagerReadsThem) {
    struct Case {
        const char* what;
        const char* ssidLine;
        const char* pskLine;
        const char* ssid;
        const char* password;
        bool ssidShowable;
        bool passwordShowable;
    };
    const std::vector<Case> cases = {
        {"# and ; in the key", "ssid=Office", "psk=Sunny#Day;2024!", "Office", "Sunny#Day;2024!",
         true, true},
        {"escaped ;", "ssid=Cafe\\\\;Bar", "psk=Summer#2024-guest", "Cafe;Bar", "Summer#2024-guest",
         true, true},
        {"byte list", "ssid=67;97;102;195;169;32;195;156;", "psk=\\sab\\\\c ",
         "Caf\xc3\xa9 \xc3\x9c", " ab\\c ", true, true},
        {"bytes that are no text", "ssid=255;254;", "psk=ab\\xcdefgh", "", "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KeyfileDir dir({{kWifiFile, wifiKeyfile("", c.ssidLine, c.pskLine)}});
        WifiCredentials panel;
        CredentialWidgets w = widgetsOf(panel);
        ASSERT_NE(w.ssid, nullptr);
        ASSERT_NE(w.password, nullptr);
        EXPECT_EQ(panel.getSsid(), c.ssid);
        EXPECT_EQ(panel.getPassword(), c.password);
        // The placeholder is how an entry says that it holds back a value: it is empty exactly
        // when the value could be shown.
        EXPECT_EQ(w.ssid->get_placeholder_text().empty(), c.ssidShowable);
        EXPECT_EQ(w.password->get_placeholder_text().empty(), c.passwordShowable);
        // Untouched: the stored text goes back byte for byte.
        EXPECT_TRUE(panel.ssidUntouched());
        EXPECT_TRUE(panel.passwordUntouched());
        // Drops "ssid=" (5 characters) here and "psk=" (4) below, leaving the raw value. This also
        // holds for the case that cannot be shown, so saving an unedited form does not destroy it.
        EXPECT_EQ(panel.ssidForFile(), std::string(c.ssidLine).substr(5));
        EXPECT_EQ(panel.passwordForFile(), std::string(c.pskLine).substr(4));
        // Typed: encoded, and judged again.
        w.ssid->set_text("New;Net");
        w.password->set_text(" #pass\\word;");
        EXPECT_FALSE(panel.ssidUntouched());
        EXPECT_FALSE(panel.passwordUntouched());
        // The two fields are encoded differently. In the SSID a ; gets two backslashes in front,
        // as it would otherwise separate list items. In the password the leading space becomes \s
        // and the backslash is doubled, while # and ; stay as typed.
        EXPECT_EQ(panel.ssidForFile(), "New\\\\;Net");
        EXPECT_EQ(panel.passwordForFile(), "\\s#pass\\\\word;");
    }
}

// With no stored value there is nothing to keep: what the entry holds is typed.
TEST(WifiCredentials, NoStoredValueIsNeverUntouched) {
    // Covers two ways of having no value: ssid is present but empty, and psk is absent along with
    // its section. Neither counts as untouched, though nobody has typed yet.
    KeyfileDir dir({{kWifiFile, wifiKeyfile("", "mode=ap\nssid=", "")}});
    WifiCredentials panel;
    EXPECT_EQ(panel.getSsid(), "");
    EXPECT_FALSE(panel.ssidUntouched());
    EXPECT_FALSE(panel.passwordUntouched());
}

TEST(WifiCredentials, PasswordMaskedUntilShowPasswordIsTicked) {
    KeyfileDir dir({{kWifiFile, wifiKeyfile("", "ssid=Home", "psk=hunter22")}});
    WifiCredentials panel;
    CredentialWidgets w = widgetsOf(panel);
    ASSERT_NE(w.password, nullptr);
    ASSERT_NE(w.show, nullptr);
    EXPECT_EQ(w.show->get_label(), "Show Password");
    EXPECT_FALSE(w.show->get_active());
    EXPECT_FALSE(w.password->get_visibility());
    EXPECT_EQ(w.password->get_invisible_char(), gunichar('*'));

    // Ticks, unticks and ticks again, so that masking has to work in both directions. getPassword
    // gives the real text in either state, since masking affects the display alone.
    const std::vector<bool> ticks = {true, false, true};
    for (bool tick : ticks) {
        SCOPED_TRACE(tick ? "ticked" : "unticked");
        w.show->set_active(tick);
        EXPECT_EQ(w.password->get_visibility(), tick);
        EXPECT_EQ(panel.getPassword(), "hunter22");
    }
}

TEST(WifiCredentials, ResetRereadsTheFileWithTheFallback) {
    KeyfileDir dir({{kWifiFile, wifiKeyfile("", "ssid=Home", "psk=hunter22")}});
    WifiCredentials panel;
    CredentialWidgets w = widgetsOf(panel);
    ASSERT_NE(w.ssid, nullptr);
    ASSERT_NE(w.password, nullptr);

    // Typed text unlike the stored values shows that the reset replaces it. The file still has
    // both keys, so the fallback passed next is not used.
    w.ssid->set_text("typed");
    w.password->set_text("typed-password");
    panel.resetSsid("");
    panel.resetPassword("");
    EXPECT_EQ(panel.getSsid(), "Home");
    EXPECT_EQ(panel.getPassword(), "hunter22");

    // The path was taken at construction: once the file is gone, the
    // fallback comes back.
    ASSERT_EQ(std::remove(dir.path(kWifiFile).c_str()), 0);
    // One fallback has text and the other is empty, and both must come back as given, with no
    // trace of the earlier Home or hunter22.
    panel.resetSsid("fallback-ssid");
    panel.resetPassword("");
    EXPECT_EQ(panel.getSsid(), "fallback-ssid");
    EXPECT_EQ(panel.getPassword(), "");
}

// The file exists this time but has neither key. An empty fallback clears the typed text, and a
// second reset with other words puts those in, so a reset can be repeated with a new fallback.
TEST(WifiCredentials, ResetOnAFileWithoutTheKeysGivesTheFallback) {
    KeyfileDir dir({{kWifiFile, wifiKeyfile("", "mode=ap", "")}});
    WifiCredentials panel;
    CredentialWidgets w = widgetsOf(panel);
    ASSERT_NE(w.ssid, nullptr);
    w.ssid->set_text("typed");
    panel.resetSsid("");
    EXPECT_EQ(panel.getSsid(), "");
    panel.resetSsid("spare");
    panel.resetPassword("spare-password");
    EXPECT_EQ(panel.getSsid(), "spare");
    EXPECT_EQ(panel.getPassword(), "spare-password");
}
