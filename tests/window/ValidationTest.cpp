// Checks of static Ethernet and access-point input, and the dialog that names
// the wrong fields.
#include "WindowTestSupport.h"

using namespace windowtest;

namespace {

// Puts valid and wrong input into the Ethernet and access-point panels, calls the window's checks,
// and compares the result, the printed lines and the error dialog. Two tables run the checks on
// whole panels, a third tries passwords without a window, and the last tests follow a dialog
// through dismissal and replacement and search the output for the stored password. A row's
// expected dialog text also decides whether its input counts as valid. Each tab has its own
// dialog, so a check on one must leave the other's alone.
const std::string kPasswordLabel =
    "Password (must at least 8 characters and contain no special characters)";

struct EthernetInput {
    const char* name;
    std::string ip, mask, gateway, dns;
    std::string secondary; // "" when everything is valid
};

class ValidateEthernet : public WindowFixture,
                         public ::testing::WithParamInterface<EthernetInput> {};

TEST_P(ValidateEthernet, NamesTheWrongFieldsInOrder) {
    const EthernetInput& c = GetParam();
    put("wired.nmconnection", kStaticEthernet);
    open();
    EthernetCredentialsBox& box = win().getEthernetGrid().getEthernetCredentialsBox();
    box.setIpAddress(c.ip);
    box.setSubnetMask(c.mask);
    box.setGateway(c.gateway);
    box.setDnsServer(c.dns);

    bool valid = false;
    const Output o = captured([&] { valid = win().validateEthernetValues(); });

    EXPECT_EQ(valid, c.secondary.empty());
    // The fields are echoed as typed, before any trimming: the padded row expects its spaces and
    // its tab in the output.
    const std::string echoed = "Ethernet IP Address being validated: " + c.ip +
                               "\nEthernet Subnet Mask being validated: " + c.mask +
                               "\nEthernet Gateway being validated: " + c.gateway +
                               "\nEthernet DNS Server being validated: " + c.dns + "\n";
    EXPECT_EQ(o.out.substr(0, echoed.size()), echoed);
    const std::string success = "Valid Ethernet IP, Subnet, Gateway, and Subnet Mask\n";
    // The size test comes first because the subtraction is unsigned: with shorter output it would
    // wrap, and compare() would throw for a position past the end.
    const bool reportedValid =
        o.out.size() >= success.size() &&
        o.out.compare(o.out.size() - success.size(), success.size(), success) == 0;
    // The success line must end the output exactly when the check passes, so a failure that still
    // ends with it is caught.
    EXPECT_EQ(reportedValid, valid);
    Gtk::MessageDialog* dialog = win().getEthernetErrorDialog();
    if (c.secondary.empty()) {
        EXPECT_EQ(dialog, nullptr);
    } else {
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->property_text().get_value().raw(),
                  "You entered invalid Ethernet Credentials");
        EXPECT_EQ(dialog->property_secondary_text().get_value().raw(), c.secondary);
        EXPECT_TRUE(dialog->get_visible());
    }
    EXPECT_EQ(win().getWifiErrorDialog(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValidateEthernet,
    ::testing::Values(EthernetInput{"AllValid", "192.168.1.10", "255.255.255.0", "192.168.1.1",
                                    "8.8.8.8", ""},
                      EthernetInput{"PaddedAndEmptyDns", " 192.168.1.10\t", "255.255.255.0",
                                    " 192.168.1.1 ", "", ""},
                      EthernetInput{"BlankDns", "10.0.0.2", "0.0.0.0", "10.0.0.1", "   ", ""},
                      EthernetInput{"MaskNotContiguous", "10.0.0.2", "255.0.255.0", "10.0.0.1", "",
                                    "Invalid Subnet Mask"},
                      EthernetInput{"BadDnsOnly", "10.0.0.2", "255.0.0.0", "10.0.0.1", "999.1.1.1",
                                    "Invalid DNS Server"},
                      EthernetInput{"IpGatewayDns", "10.0.0", "255.255.255.0", "x", "999.1.1.1",
                                    "Invalid IP Address, Gateway, DNS Server"},
                      EthernetInput{"AllFour", "", "255.255.0.255", "1.2.3.4.5", "8.8.8",
                                    "Invalid IP Address, Subnet Mask, Gateway, DNS Server"}),
    [](const ::testing::TestParamInfo<EthernetInput>& info) {
        return std::string(info.param.name);
    });

// The check is static, so no window or fixture is needed. Eight characters are enough, 300 are not
// too many, and spaces count: eight of them pass. Digits, hyphen and underscore are accepted, an
// exclamation mark is not.
TEST(ValidationPassword, AcceptsOnlyLongEnoughPlainAsciiText) {
    const struct {
        // A std::string so that a row can hold a NUL. The length 10 has to be given there: without
        // it the text would end at "nul" and fail for being short, not for the NUL.
        std::string password;
        bool valid;
    } cases[] = {
        {"abcdefg", false},
        {"abcdefgh", true},
        {"abcdefgh!", false},
        {"my pass-word_1", true},
        {" padded ", true},
        {"        ", true},
        {"passwörd", false},   // eight characters, nine bytes
        {"pässwörd12", false}, // long enough in bytes and characters, not ASCII
        {"tab\tinside", false},
        {std::string("nul\0inside", 10), false},
        {"", false},
        {std::string(300, 'x'), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NetworkManagerWindow::isValidWifiPassword(c.password), c.valid)
            << "'" << c.password << "'";
    }
}

// The password is searched for in the output, so no row may leave it empty, as an empty text is
// found in any string, or use one that occurs in a printed line.
struct AccessPointInput {
    const char* name;
    std::string ip, mask, password;
    std::string secondary;
};

class ValidateAccessPoint : public WindowFixture,
                            public ::testing::WithParamInterface<AccessPointInput> {};

TEST_P(ValidateAccessPoint, NamesTheWrongFieldsAndNeverPrintsThePassword) {
    const AccessPointInput& c = GetParam();
    put("wired.nmconnection", kDhcpEthernet);
    put("hotspot.nmconnection", kAccessPointWifi);
    open();
    APCredentials& ap = win().getWifiGrid().getAPCredentials();
    ap.setIpAddress(c.ip);
    ap.setSubnetMask(c.mask);
    // The password is typed into the entry itself, in the fourth column of the first row. Moving
    // it within the panel's grid makes entryAt() return null or a different entry.
    Gtk::Entry* password = entryAt(win().getWifiGrid().getWifiCredentials(), 3, 0);
    ASSERT_NE(password, nullptr);
    password->set_text(c.password);

    bool valid = false;
    const Output o = captured([&] { valid = win().validateWifiValues(); });

    EXPECT_EQ(valid, c.secondary.empty());
    const std::string echoed =
        "IP Address being validated: " + c.ip + "\nSubnet Mask being validated: " + c.mask + "\n";
    EXPECT_EQ(o.out.substr(0, echoed.size()), echoed);
    EXPECT_EQ(o.out.find(c.password), std::string::npos) << o.out;
    EXPECT_EQ(o.err.find(c.password), std::string::npos) << o.err;
    Gtk::MessageDialog* dialog = win().getWifiErrorDialog();
    if (c.secondary.empty()) {
        EXPECT_NE(o.out.find("Valid IP, Subnet, and password\n"), std::string::npos);
        EXPECT_EQ(dialog, nullptr);
    } else {
        EXPECT_EQ(o.out.find("Valid IP, Subnet, and password"), std::string::npos);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->property_text().get_value().raw(),
                  "You entered invalid Wifi Credentials");
        EXPECT_EQ(dialog->property_secondary_text().get_value().raw(), c.secondary);
    }
    EXPECT_EQ(win().getEthernetErrorDialog(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValidateAccessPoint,
    ::testing::Values(AccessPointInput{"AllValid", " 10.42.0.1 ", "255.255.255.0", "Hotspot_Key-9",
                                       ""},
                      AccessPointInput{"ZeroMask", "10.42.0.1", "0.0.0.0", "abcdefgh", ""},
                      AccessPointInput{"MaskNotContiguous", "10.42.0.1", "255.0.255.0", "abcdefgh",
                                       "Invalid Subnet Mask"},
                      AccessPointInput{"ShortPassword", "10.42.0.1", "255.255.255.0", "Secret7",
                                       "Invalid " + kPasswordLabel},
                      AccessPointInput{"Everything", "10.42.0.256", "24", "Secret!Word",
                                       "Invalid IP Address, Subnet Mask, " + kPasswordLabel}),
    [](const ::testing::TestParamInfo<AccessPointInput>& info) {
        return std::string(info.param.name);
    });

class ErrorDialogTest : public WindowFixture {};

// Counts over the whole process, so dialogs of both tabs are included, and hidden ones too: the
// count falls when a dialog is destroyed, not when it is merely hidden.
int messageDialogCount() {
    int count = 0;
    for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
        if (dynamic_cast<Gtk::MessageDialog*>(w) != nullptr) {
            ++count;
        }
    }
    return count;
}

TEST_F(ErrorDialogTest, ModalInformationDialogReplacedOnEachFailure) {
    put("wired.nmconnection", kStaticEthernet);
    put("hotspot.nmconnection", kAccessPointWifi);
    open();
    EthernetCredentialsBox& box = win().getEthernetGrid().getEthernetCredentialsBox();
    // The other three fields hold valid values from the keyfile. The mask stays wrong until the
    // replacement step, so the second call fails without new input.
    box.setSubnetMask("255.0.255.0");
    captured([&] { EXPECT_FALSE(win().validateEthernetValues()); });

    Gtk::MessageDialog* first = win().getEthernetErrorDialog();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->get_transient_for(), &win());
    EXPECT_TRUE(first->get_modal());
    // Closing then hides the dialog and GTK does not destroy it, so the drop in the count after
    // wifi->close() has to come from the window's own handling.
    EXPECT_TRUE(first->get_hide_on_close());
    EXPECT_EQ(first->property_message_type().get_value(), Gtk::MessageType::INFO);
    EXPECT_FALSE(first->property_use_markup().get_value());
    EXPECT_FALSE(first->property_secondary_use_markup().get_value());
    EXPECT_NE(first->get_widget_for_response(Gtk::ResponseType::OK), nullptr);
    EXPECT_EQ(first->get_widget_for_response(Gtk::ResponseType::CANCEL), nullptr);
    EXPECT_EQ(first->get_widget_for_response(Gtk::ResponseType::CLOSE), nullptr);
    EXPECT_TRUE(first->get_visible());

    // Any response destroys it at once, leaving the toolkit's windows (where
    // a hidden one has no accessible path), and the tab lets go of it.
    GObject* firstObject = G_OBJECT(first->gobj());
    // GObject sets the variable to null when the object goes away. The pointer first cannot be
    // tested for that, as it dangles after the destruction.
    g_object_add_weak_pointer(firstObject, reinterpret_cast<gpointer*>(&firstObject));
    first->response(Gtk::ResponseType::OK);
    // Checked before drain(), so the dialog has to be gone by the time response() returns. The
    // window's getter is asked only after drain(), which lets the window drop its pointer a little
    // later.
    EXPECT_EQ(firstObject, nullptr) << "a dismissed dialog was not destroyed";
    EXPECT_EQ(messageDialogCount(), 0);
    drain();
    EXPECT_EQ(win().getEthernetErrorDialog(), nullptr);

    // A dialog that still shows is replaced by the next failure.
    captured([&] { EXPECT_FALSE(win().validateEthernetValues()); });
    Gtk::MessageDialog* shown = win().getEthernetErrorDialog();
    ASSERT_NE(shown, nullptr);
    GObject* shownObject = G_OBJECT(shown->gobj());
    g_object_add_weak_pointer(shownObject, reinterpret_cast<gpointer*>(&shownObject));
    // Correcting the mask and spoiling the gateway changes the expected text, so a reused dialog
    // with the old message would be noticed.
    box.setSubnetMask("255.255.255.0");
    box.setGateway("nowhere");
    captured([&] { EXPECT_FALSE(win().validateEthernetValues()); });

    EXPECT_EQ(shownObject, nullptr) << "the showing dialog was not destroyed";
    Gtk::MessageDialog* second = win().getEthernetErrorDialog();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->property_secondary_text().get_value().raw(), "Invalid Gateway");
    EXPECT_TRUE(second->get_visible());
    EXPECT_EQ(messageDialogCount(), 1);

    // The Wi-Fi tab has its own dialog; closing it does as OK does.
    win().getWifiGrid().getAPCredentials().setSubnetMask("bad");
    captured([&] { EXPECT_FALSE(win().validateWifiValues()); });
    Gtk::MessageDialog* wifi = win().getWifiErrorDialog();
    ASSERT_NE(wifi, nullptr);
    EXPECT_EQ(messageDialogCount(), 2);
    wifi->close();
    // Read before drain(), as after OK, so closing has to destroy the dialog at once. The one left
    // is the Ethernet dialog.
    EXPECT_EQ(messageDialogCount(), 1);
    drain();
    EXPECT_EQ(win().getWifiErrorDialog(), nullptr);
    EXPECT_EQ(win().getEthernetErrorDialog(), second);
    EXPECT_TRUE(second->get_visible());
    // A weak pointer still registered holds the address of a local variable, and GObject would
    // write there after the test has returned. A variable that is already null has no registration
    // left to remove.
    for (GObject** object : {&firstObject, &shownObject}) {
        if (*object != nullptr) {
            g_object_remove_weak_pointer(*object, reinterpret_cast<gpointer*>(object));
        }
    }
}

TEST_F(ErrorDialogTest, StoredPasswordNeverReachesTheOutput) {
    put("wired.nmconnection", kDhcpEthernet);
    const std::string wifi = put("hotspot.nmconnection", kAccessPointWifi);
    open();
    // Construction reads the keyfile that holds the password, so its output is searched too.
    std::string all = startup.out + startup.err;
    auto run = [&](const std::function<void()>& fn) {
        const Output o = captured(fn);
        all += o.out + o.err;
    };
    run([&] { win().validateWifiValues(); });
    run([&] { win().getNotebook().set_current_page(1); });
    run([&] { win().getWifiGrid().getWifiModeBox().getDisabledButton().set_active(true); });
    run([&] { win().removeWifiSettingsFile(); });

    // Shows that output was really collected; an empty text would pass the password search below
    // without proving anything.
    EXPECT_NE(all.find("Removing existing Wi-Fi settings file at " + wifi), std::string::npos);
    EXPECT_EQ(all.find("HotspotKey42"), std::string::npos) << all;
}

} // namespace
