// NetworkManager reads the keyfiles the window writes as the operator meant
// them. Each case starts from profiles that NetworkManager wrote itself (or
// from the sample profiles), enters values through the panels, runs the save
// step, and hands the result to nmcli.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "NmPeer.h"
#include "Operator.h"
#include "TestSupport.h"
#include "connection/ConnectionSettings.h"
#include "keyfile/KeyfileValue.h"
#include "window/NetworkManagerWindow.h"

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Twenty-six letters, a blank and five digits make the 32 bytes. WifiNameAndPasswordLimits appends
// one more character to get the 33-byte name that must be refused, so the length may not change.
const std::string kSsid32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ 12345"; // 32 bytes, NM's limit
// 26 letters, a hyphen, 26 letters, an underscore, seven digits, a blank and a last digit make 63
// characters, the longest passphrase the limits table accepts. It is deliberately not hexadecimal:
// with one character more it has 64, a length accepted only when each character is a hex digit.
const std::string kKey63 = "abcdefghijklmnopqrstuvwxyz-ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456 8";
// Eight characters, the shortest password the limits table accepts; the same table refuses one of
// seven.
const std::string kKey8 = "abcd1234";

// The profile text comes from nmcli at run time, so these builders are functions and not
// constants. An empty result means that nmcli made nothing, which put() turns into a failure. A
// test that compares a saved file with its starting point keeps the text of one call and uses it
// for both.
std::string ethernetDhcpProfile() {
    return nmpeer::made({"type", "ethernet", "ifname", "eth0", "con-name", "Wired connection 1"});
}

// The priority, the second DNS server and the search domain have no field in the form. They are
// there so that a save can be seen to keep what it should: EthernetSavesReadAsEntered compares
// dns-search before and after an edit in place, and ProfilesAsNetworkManagerWritesThem replaces
// the two servers with one.
std::string ethernetStaticProfile() {
    return nmpeer::made({"type", "ethernet", "ifname", "eth0", "con-name", "Plant LAN",
                         "connection.autoconnect-priority", "5", "ipv4.method", "manual",
                         "ipv4.addresses", "10.1.2.3/16", "ipv4.gateway", "10.1.0.1", "ipv4.dns",
                         "1.1.1.1 9.9.9.9", "ipv4.dns-search", "plant.lan"});
}

// Other tests edit this text by its "ssid=", "psk=" lines through replaceLine and insertAfter, so
// both values must stay in the argument list. The permissions entry is checked by expectWifi,
// which wants it in NetworkManager's longer spelling with a closing colon.
std::string wifiClientProfile() {
    return nmpeer::made({"type", "wifi", "ifname", "wlan0", "con-name", "Office", "ssid", "Office",
                         "wifi-sec.key-mgmt", "wpa-psk", "wifi-sec.psk", "OfficeKey77",
                         "connection.permissions", "user:orvik"});
}

// The band and the rsn and ccmp settings are the ones expectWifi asks of a saved access point. A
// profile edited in place can thus be checked with the same expectations as one started from the
// template. The "channel=" and "psk=" lines are also used as anchors by insertAfter and
// replaceLine.
std::string wifiApProfile() {
    return nmpeer::made({"type",
                         "wifi",
                         "ifname",
                         "wlan0",
                         "con-name",
                         "Hotspot",
                         "ssid",
                         "OrvikAP",
                         "mode",
                         "ap",
                         "802-11-wireless.band",
                         "bg",
                         "802-11-wireless.channel",
                         "6",
                         "wifi-sec.key-mgmt",
                         "wpa-psk",
                         "wifi-sec.psk",
                         "HotspotKey42",
                         "wifi-sec.proto",
                         "rsn",
                         "wifi-sec.group",
                         "ccmp",
                         "wifi-sec.pairwise",
                         "ccmp",
                         "ipv4.method",
                         "shared",
                         "ipv4.addresses",
                         "10.42.0.1/24"});
}

// Every file of a directory with its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir) {
    // A map sorts by file name, so two snapshots compare equal whatever order the directory
    // iterator returned. An added, removed or changed file makes them differ. The iterator does
    // not descend into subdirectories.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        files[e.path().filename().string()] = readFile(e.path().string());
    }
    return files;
}

// Fixture that owns one connection directory and at most one window over it. A case runs in a
// fixed order: fresh(), put() for each file, open(), entering values, a save wrapped in
// op::captured, then nmpeer::read on the path the window reports. The files must be in place
// before open(), because the window picks its profiles from the directory.
class Interop : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest leave out the test body. A machine without nmcli
    // therefore reports a failure with a hint, not a skipped or passing test.
    void SetUp() override {
        if (!nmpeer::available()) {
            GTEST_FAIL() << "nmcli is missing: install network-manager (scripts/packages.txt)";
        }
    }

    // A new, empty connection directory for the next case.
    void fresh() {
        // The window goes first, so that it is gone before the directory it was opened on is
        // replaced. Cases that end with continue rely on this line to close their window.
        window.reset();
        scratch = std::make_unique<TempDir>();
    }
    const std::string& dir() const { return scratch->path(); }

    // Must return void, since GoogleTest's ASSERT_ macros leave the function with a bare return.
    // They leave put() alone, not the test that called it: the failure is recorded and the calling
    // body carries on.
    void put(const std::string& name, const std::string& bytes) {
        ASSERT_FALSE(bytes.empty()) << "nmcli did not make the profile " << name;
        writeFile(scratch->file(name), bytes);
    }

    // Opens the window over the directory; the caller enters values and saves.
    NetworkManagerWindow& open() {
        // The new window is built before the assignment destroys the one held so far. Tests that
        // open a second window over the same directory therefore call window.reset() first, so
        // that two do not exist side by side. The returned reference is good until the next
        // reset(), fresh() or open().
        window = op::openWindow(dir(), &startup);
        return *window;
    }

    // Closes the window when a test left its body early through an ASSERT_ or a continue, while
    // the fixture and its directory still exist.
    void TearDown() override { window.reset(); }

    // Created with the fixture, so tests that need just a file and no window can use it without
    // calling fresh(). It is declared before the window, and members are destroyed in reverse
    // order, so the directory outlives the window.
    std::unique_ptr<TempDir> scratch = std::make_unique<TempDir>();
    std::unique_ptr<NetworkManagerWindow> window;
    op::Output startup;
};

// Reports a missing key and a wrong value as two different failures. The value is dereferenced
// only when present, and both checks are non-fatal, so one run lists each setting that differs.
void expectReads(const nmpeer::Reading& nm, const char* group, const char* key,
                 const std::string& want) {
    std::optional<std::string> got = nm.get(group, key);
    EXPECT_TRUE(got.has_value()) << group << "." << key << " missing";
    if (got) {
        EXPECT_EQ(*got, want) << group << "." << key;
    }
}

// Checks a saved Ethernet profile against the typed values. The prefix is handed in as a literal
// and not worked out from in.mask, so a wrong mask conversion in the program cannot cancel out.
// For the mode "auto" the prefix is ignored and nothing but the method is checked in [ipv4].
void expectEthernet(const nmpeer::Reading& nm, const op::Ethernet& in, const std::string& prefix) {
    // The id is expected to be "ethernet" for an edited profile as well, although it started with
    // another name. What marks an edit in place is the uuid, not the id.
    expectReads(nm, "connection", "id", "ethernet");
    expectReads(nm, "connection", "type", "ethernet");
    expectReads(nm, "connection", "interface-name", "eth0");
    expectReads(nm, "ipv4", "method", in.mode);
    if (in.mode == "manual") {
        // Address, prefix and gateway belong on one line, in the form ip/prefix,gateway. A gateway
        // saved under a key of its own would fail here.
        expectReads(nm, "ipv4", "address1", in.ip + "/" + prefix + "," + in.gateway);
        std::vector<std::string> dns = nm.list("ipv4", "dns");
        // The whole list is compared, not its first element. An emptied DNS field must leave no
        // server at all, and a typed one must replace both servers of the static profile.
        EXPECT_EQ(dns, in.dns.empty() ? std::vector<std::string>{} : std::vector{in.dns});
    }
}

// Checks a saved Wi-Fi profile against the typed values. The address is the complete text expected
// after "address1=", with prefix and gateway; a client has none, so for that mode the argument is
// not looked at.
void expectWifi(const nmpeer::Reading& nm, const op::Wifi& in, const std::string& address) {
    const bool ap = in.mode == "ap";
    expectReads(nm, "connection", "id", ap ? "Hotspot" : "Orvik");
    expectReads(nm, "connection", "type", "wifi");
    expectReads(nm, "connection", "interface-name", "wlan0");
    EXPECT_EQ(nm.ssid().value_or("<none>"), in.ssid);
    expectReads(nm, "wifi", "mode", in.mode);
    expectReads(nm, "wifi-security", "key-mgmt", "wpa-psk");
    expectReads(nm, "wifi-security", "psk", in.password);
    if (ap) {
        expectReads(nm, "wifi", "band", "bg");
        // NetworkManager leaves out a channel of 0 (automatic).
        EXPECT_EQ(nm.get("wifi", "channel").value_or("0"), in.channel);
        // The three lists must hold exactly one entry each. An extra protocol or cipher beside rsn
        // or ccmp fails just as a missing one does.
        EXPECT_EQ(nm.list("wifi-security", "proto"), std::vector<std::string>{"rsn"});
        EXPECT_EQ(nm.list("wifi-security", "group"), std::vector<std::string>{"ccmp"});
        EXPECT_EQ(nm.list("wifi-security", "pairwise"), std::vector<std::string>{"ccmp"});
        expectReads(nm, "ipv4", "method", "shared");
        expectReads(nm, "ipv4", "address1", address);
        EXPECT_FALSE(nm.get("connection", "permissions").has_value());
    } else {
        // A client profile is bound to one user and an access point to none, so a mode change has
        // to add or drop this entry along with the mode.
        EXPECT_EQ(nm.list("connection", "permissions"), std::vector<std::string>{"user:orvik:"});
        expectReads(nm, "ipv4", "method", "auto");
    }
}

// One starting profile, what is typed over it and what NetworkManager should read afterwards. The
// start is a function pointer, so nmcli runs inside the loop, after SetUp has made sure it exists,
// and not while the table is built.
struct EthernetCase {
    const char* what;
    std::string (*start)();
    op::Ethernet in;
    const char* prefix;
    bool keepsProfile; // same mode: the profile is edited, not replaced
};

TEST_F(Interop, EthernetSavesReadAsEntered) {
    const std::vector<EthernetCase> cases = {
        {"DHCP profile to static (from the template)",
         ethernetDhcpProfile,
         {"manual", "192.168.1.50", "255.255.255.0", "192.168.1.1", "8.8.8.8"},
         "24",
         false},
        {"static profile edited, DNS cleared",
         ethernetStaticProfile,
         {"manual", "10.20.30.40", "255.255.255.128", "10.20.30.1", ""},
         "25",
         true},
        {"static profile edited, host route mask",
         ethernetStaticProfile,
         {"manual", "172.16.0.9", "255.255.255.255", "172.16.0.9", "172.16.0.1"},
         "32",
         true},
        {"static profile to DHCP (from the template)", ethernetStaticProfile, {"auto"}, "", false},
        {"DHCP profile saved as DHCP", ethernetDhcpProfile, {"auto"}, "", true},
    };
    for (const EthernetCase& c : cases) {
        SCOPED_TRACE(c.what);
        // A second directory for the comparison copy. Placed in the connection directory, the copy
        // would be one more profile beside the one under test.
        TempDir local;
        fresh();
        const std::string original = c.start();
        put("Wired connection 1.nmconnection", original);
        NetworkManagerWindow& w = open();
        op::enterEthernet(w, c.in);
        bool saved = false;
        // The save runs inside the lambda so that its output is collected; the result comes out
        // through the captured flag. The flag starts as false, so a save that did not run cannot
        // pass the assertion below.
        op::captured([&] { saved = w.saveSelectedEthernetMode(); });
        ASSERT_TRUE(saved);

        nmpeer::Reading nm;
        // The path is asked for after the save, because a change between DHCP and static starts a
        // new profile whose file name can differ from the one put in.
        nmpeer::read(w.getWindowEthernetPath(), nm);
        ASSERT_TRUE(nm.accepted()) << nm.err << "\n" << readFile(w.getWindowEthernetPath());
        // Being accepted is not enough: NetworkManager must also have nothing to say on its error
        // output about the file.
        EXPECT_EQ(nm.err, "");
        expectEthernet(nm, c.in, c.prefix);

        if (c.keepsProfile) {
            // What the operator did not touch is still NetworkManager's.
            nmpeer::Reading before;
            // The original text is read by NetworkManager too, so both sides of the comparison are
            // its own reading and differences in spelling between the two files do not count.
            writeFile(local.file("before"), original);
            nmpeer::read(local.file("before"), before);
            EXPECT_EQ(nm.get("connection", "uuid"), before.get("connection", "uuid"));
            EXPECT_EQ(nm.get("ipv4", "dns-search"), before.get("ipv4", "dns-search"));
        }
        window.reset();
    }
}

// Like EthernetCase, but with the whole address line instead of a prefix, since the gateway of an
// access point is not typed. It is empty for clients.
struct WifiCase {
    const char* what;
    std::string (*start)();
    op::Wifi in;
    const char* address;
    bool keepsProfile;
};

TEST_F(Interop, WifiSavesReadAsEntered) {
    const std::vector<WifiCase> cases = {
        {"access point to client, 32-byte SSID and 63-character key (template)",
         wifiApProfile,
         {"infrastructure", kSsid32, kKey63},
         "",
         false},
        {"client edited, UTF-8 SSID, spaced key",
         wifiClientProfile,
         {"infrastructure", "Caf\xc3\xa9 \xe2\x98\x95 Lab", "k3y-_ Word 9"},
         "",
         true},
        {"client edited, SSID and key with = : [ ]",
         wifiClientProfile,
         {"infrastructure", "[lab]=a:b", "pa=ss:w[o]rd"},
         "",
         true},
        {"client to access point, 8-character key, channel Auto (template)",
         wifiClientProfile,
         {"ap", "Field-AP", kKey8, "192.168.4.20", "255.255.255.0", "0"},
         "192.168.4.20/24,192.168.4.1",
         false},
        {"access point edited, 32-byte SSID, 63-character key, channel 11",
         wifiApProfile,
         {"ap", kSsid32, kKey63, "10.42.0.1", "255.255.0.0", "11"},
         "10.42.0.1/16,10.42.0.1",
         true},
        {"access point edited, 1-byte SSID, channel 1",
         wifiApProfile,
         {"ap", "x", "Under_Score-1", "192.168.50.7", "255.255.255.0", "1"},
         "192.168.50.7/24,192.168.50.1",
         true},
    };
    for (const WifiCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir local;
        fresh();
        const std::string original = c.start();
        // A profile of each type is in the directory, so the save must also find the right one of
        // the two. The type check in expectWifi would fail if the Ethernet file had been taken.
        put("Wired connection 1.nmconnection", ethernetDhcpProfile());
        put("wifi.nmconnection", original);
        NetworkManagerWindow& w = open();
        op::enterWifi(w, c.in);
        bool saved = false;
        op::captured([&] { saved = w.saveSelectedWifiMode(); });
        ASSERT_TRUE(saved);

        nmpeer::Reading nm;
        nmpeer::read(w.getWindowWifiPath(), nm);
        ASSERT_TRUE(nm.accepted()) << nm.err << "\n" << readFile(w.getWindowWifiPath());
        EXPECT_EQ(nm.err, "");
        expectWifi(nm, c.in, c.address);
        if (c.keepsProfile) {
            nmpeer::Reading before;
            writeFile(local.file("before"), original);
            nmpeer::read(local.file("before"), before);
            EXPECT_EQ(nm.get("connection", "uuid"), before.get("connection", "uuid"));
        }
        window.reset();
    }
}

// The sample profiles, saved in every mode the tab offers.
TEST_F(Interop, SampleProfilesSaveToWhatNetworkManagerReads) {
    // ORVIK_SOURCE_DIR is supplied by the build. A missing sample directory skips the test, while
    // a directory that exists without any file in it fails at the assertion further down.
    const fs::path samples = fs::path(ORVIK_SOURCE_DIR) / "examples" / "Ethernet_Test_Connections";
    if (!fs::is_directory(samples)) {
        GTEST_SKIP() << "no sample profiles at " << samples;
    }
    std::vector<fs::path> profiles;
    for (const auto& e : fs::directory_iterator(samples)) {
        if (e.is_regular_file()) {
            profiles.push_back(e.path());
        }
    }
    ASSERT_FALSE(profiles.empty());
    // Two variants for each type: static and DHCP, client and access point. Whatever mode a sample
    // starts in, one variant keeps it or both change it, so each kind of save gets its turn.
    const op::Ethernet eth[] = {
        {"manual", "192.168.10.20", "255.255.254.0", "192.168.10.1", "192.168.10.1"}, {"auto"}};
    const op::Wifi wifi[] = {{"infrastructure", "Yard Net", "yardkey-2024"},
                             {"ap", "Orvik-Yard", "apkey_2024", "10.0.5.1", "255.255.255.0", "6"}};
    // Counts the saves that took place. Most of the safety of this test hangs on it: samples the
    // window did not choose are passed over, and without the count a run that passed over each of
    // them would succeed.
    int saves = 0;
    for (const fs::path& sample : profiles) {
        {
            // NetworkManager takes the sample as it is.
            nmpeer::Reading nm;
            nmpeer::read(sample.string(), nm);
            // Non-fatal, so one sample that NetworkManager rejects is reported and the other
            // samples are still tried.
            EXPECT_TRUE(nm.accepted()) << sample << ": " << nm.err;
        }
        for (int variant = 0; variant < 2; ++variant) {
            SCOPED_TRACE(sample.filename().string() + " variant " + std::to_string(variant));
            fresh();
            // The whole set is copied anew for each variant. The window has to choose among the
            // same files each time, and the save before may have changed or replaced one of them.
            for (const fs::path& p : profiles) {
                writeFile(scratch->file(p.filename().string()), readFile(p.string()));
            }
            NetworkManagerWindow& w = open();
            // The type is read from the sample itself and not from the copy; it decides which tab
            // is used. The empty default means that a file without a type matches neither branch.
            const std::string type = ConnectionSettings::getInstance().readValue(
                "connection", "type", "", sample.string());
            bool saved = false;
            std::string path;
            if (type == "ethernet" &&
                w.getWindowEthernetPath().find(sample.filename().string()) != std::string::npos) {
                op::enterEthernet(w, eth[variant]);
                op::captured([&] { saved = w.saveSelectedEthernetMode(); });
                // Read again after the save, since the variant may have moved the profile to
                // another file name.
                path = w.getWindowEthernetPath();
            } else if (type == "wifi" && w.getWindowWifiPath().find(sample.filename().string()) !=
                                             std::string::npos) {
                op::enterWifi(w, wifi[variant]);
                op::captured([&] { saved = w.saveSelectedWifiMode(); });
                path = w.getWindowWifiPath();
            } else {
                window.reset();
                // The window shows one profile for each type. For other samples of that type there
                // is nothing to enter or save, so the turn ends without touching the count.
                continue; // not the profile the window chose
            }
            ASSERT_TRUE(saved);
            ++saves;
            nmpeer::Reading nm;
            nmpeer::read(path, nm);
            ASSERT_TRUE(nm.accepted()) << nm.err << "\n" << readFile(path);
            if (type == "ethernet") {
                expectEthernet(nm, eth[variant], "23");
            } else {
                expectWifi(nm, wifi[variant], "10.0.5.1/24,10.0.5.1");
            }
            window.reset();
        }
    }
    // A chosen sample is saved once for each of the two variants, so a single usable sample
    // already gives 2. Less means that no sample went through both.
    EXPECT_GE(saves, 2) << "the window chose none of the sample profiles";
}

// Values the engine must quote: NetworkManager does not strip the quotes, so
// the SSID or key it holds is not the one typed.
const std::vector<std::string> kQuotedByEngine = {"Bar;Cafe", "Net#2", "say \"hi\" 1",
                                                  "trailing  "};

// Writes through ConnectionSettings directly, without window or panels, to pin down what the
// engine's quoting does to a value. It states a difference and not a wish: should NetworkManager
// start to read these values as typed, the first loop fails and the special encoding for Wi-Fi
// values can be looked at again.
TEST_F(Interop, NetworkManagerKeepsTheEnginesQuotes) {
    for (const std::string& value : kQuotedByEngine) {
        SCOPED_TRACE(value);
        const std::string path = scratch->file("probe.nmconnection");
        writeFile(path, wifiClientProfile());
        ConnectionSettings& cs = ConnectionSettings::getInstance();
        ASSERT_TRUE(cs.writeValue("wifi", "ssid", value, path));
        ASSERT_TRUE(cs.writeValue("wifi-security", "psk", value, path));
        ASSERT_EQ(cs.readValue("wifi", "ssid", "", path), value); // our own reader is fine
        nmpeer::Reading nm;
        nmpeer::read(path, nm);
        ASSERT_TRUE(nm.accepted()) << nm.err;
        // The two inequalities stand after the check that our own reader returns the value
        // unchanged. Together they show that the difference lies in how NetworkManager reads the
        // line, not in a value lost while writing.
        EXPECT_NE(nm.ssid().value_or(""), value);
        EXPECT_NE(nm.get("wifi-security", "psk").value_or(""), value);
    }
    // A key given twice is written on NetworkManager's line by the adapters,
    // not the engine: NetworkManager reads there what it reads from the
    // engine's line, quotes and all, a value in quotes of its own too.
    std::vector<std::string> values = kQuotedByEngine;
    // Joins this second loop only. Here two files are compared with each other, so the test does
    // not have to say what NetworkManager makes of quotes that belong to the value.
    values.push_back("\"InQuotes-1\"");
    for (const std::string& value : values) {
        SCOPED_TRACE(value + ", psk given twice");
        const std::string engines = scratch->file("engines.nmconnection");
        const std::string ours = scratch->file("ours.nmconnection");
        writeFile(engines, wifiClientProfile());
        // The appended section gives psk a second time, which sends the write down the other path.
        // NetworkManager merges the two sections and takes the later line, so a value written to
        // the first one alone would leave the stale key in force and the comparison below would
        // fail.
        writeFile(ours, wifiClientProfile() + "[wifi-security]\npsk=StaleKey-1\n");
        ConnectionSettings& cs = ConnectionSettings::getInstance();
        ASSERT_TRUE(cs.writeValue("wifi-security", "psk", value, engines));
        ASSERT_TRUE(cs.writeValue("wifi-security", "psk", value, ours));
        nmpeer::Reading fromEngine;
        nmpeer::Reading fromOurs;
        nmpeer::read(engines, fromEngine);
        nmpeer::read(ours, fromOurs);
        ASSERT_TRUE(fromEngine.accepted()) << fromEngine.err;
        ASSERT_TRUE(fromOurs.accepted()) << fromOurs.err;
        // The two files come from separate nmcli runs, so whole profiles are not compared, just
        // the key that was written.
        EXPECT_EQ(fromOurs.get("wifi-security", "psk"), fromEngine.get("wifi-security", "psk"))
            << readFile(ours);
    }
}

// An SSID or password holding what the engine would quote or NetworkManager
// would unescape is written in NetworkManager's own encoding and reaches it
// exactly as typed, in both modes.
TEST_F(Interop, WifiValuesWithQuotesEscapesAndBlanksReachNetworkManagerExactly) {
    // Each troublesome value is used as an SSID and inside a password, for a client, and as an
    // SSID for an access point. Values are held in a vector because the list is put together from
    // two sources.
    std::vector<op::Wifi> inputs;
    for (const std::string& v : kQuotedByEngine) {
        inputs.push_back({"infrastructure", v, kKey8});
        // The prefix makes each value long enough for a password. "Net#2" has 5 characters and
        // would be refused; with the four of "key-" it has 9, above the minimum of 8.
        inputs.push_back({"infrastructure", "Office", "key-" + v});
        inputs.push_back({"ap", v, kKey8, "192.168.4.1", "255.255.255.0"});
    }
    // Values that look like something else in a keyfile. "67;97;" has the shape of a byte list,
    // which would decode to the two letters "Ca", but the typed six characters must arrive.
    // "Line\\nBreak" holds a backslash and the letter n, not a line break, and must not become
    // one. Blanks at either end must survive too.
    const std::vector<op::Wifi> more = {
        {"infrastructure", " Lead", kKey8},
        {"infrastructure", "Line\\nBreak", kKey8},
        {"infrastructure", "Ends\\", kKey8},
        {"infrastructure", "a\\;b;c", "\\;\\\\;x\\s"},
        {"infrastructure", "67;97;", "  leadingkey"},
        {"infrastructure", "Office", "back\\nslash"},
        {"infrastructure", "Caf\xc3\xa9 \"\xc3\x9c\" #1 ", "P\xc3\xa4ss w\xc3\xb6rd #;\" "},
        {"infrastructure", "Office", "Sunny#Day;2024!"},
        {"ap", "Field-AP", "abcdefgh ", "192.168.4.1", "255.255.255.0"},
        {"ap", "Field-AP", " leading key", "192.168.4.1", "255.255.255.0"},
    };
    inputs.insert(inputs.end(), more.begin(), more.end());
    for (const op::Wifi& in : inputs) {
        SCOPED_TRACE(in.mode + ": [" + in.ssid + "] [" + in.password + "]");
        fresh();
        put("wifi.nmconnection", in.mode == "ap" ? wifiApProfile() : wifiClientProfile());
        NetworkManagerWindow& w = open();
        op::enterWifi(w, in);
        bool saved = false;
        op::captured([&] { saved = w.saveSelectedWifiMode(); });
        ASSERT_TRUE(saved);
        nmpeer::Reading nm;
        nmpeer::read(w.getWindowWifiPath(), nm);
        ASSERT_TRUE(nm.accepted()) << nm.err;
        EXPECT_EQ(nm.ssid().value_or("<none>"), in.ssid);
        EXPECT_EQ(nm.get("wifi-security", "psk").value_or("<none>"), in.password);

        // And this program reads back what it wrote.
        const std::string path = w.getWindowWifiPath();
        // The first window is closed before the second opens, and fresh() is not called, so the
        // new window loads the file just saved. Its fields then show what this program's reader
        // makes of its own encoding.
        window.reset();
        NetworkManagerWindow& again = open();
        WifiCredentials& credentials = again.getWifiGrid().getWifiCredentials();
        // raw() gives the bytes behind the GTK string, so the comparison is byte for byte, for the
        // UTF-8 names as well.
        EXPECT_EQ(credentials.getSsid().raw(), in.ssid);
        EXPECT_EQ(credentials.getPassword().raw(), in.password);
        window.reset();
    }
}

// ---- Profiles as NetworkManager itself writes them ----

std::string replaceLine(std::string text, const std::string& head, const std::string& line) {
    // The line break in front ties the match to the start of a line, so "ssid=" is not found
    // inside a longer key. It also means that the first line of the text cannot be matched;
    // insertAfter handles that case.
    const std::size_t at = text.find("\n" + head);
    EXPECT_NE(at, std::string::npos) << "no line " << head;
    if (at != std::string::npos) {
        const std::size_t end = text.find('\n', at + 1);
        // Replaces from after the line break up to, but not including, the next one, so line must
        // come without its own. In "[wifi]\nssid=Office\n" at is 6 and end is 18, and the 11
        // characters of the old line go. A last line without a line break is replaced to the end
        // of the text.
        text.replace(at + 1, end - at - 1, line);
    }
    return text;
}

std::string insertAfter(std::string text, const std::string& head, const std::string& lines) {
    // A line break is put in front for the search and cut off again on return. With it, a head on
    // the very first line, such as "[connection]", is found as well.
    text = "\n" + text;
    const std::size_t at = text.find("\n" + head);
    EXPECT_NE(at, std::string::npos) << "no line " << head;
    if (at != std::string::npos) {
        // Inserts behind the line break that ends the matched line, so lines must bring its own
        // closing "\n". For a head that occurs more than once the first one counts.
        text.insert(text.find('\n', at + 1) + 1, lines);
    }
    return text.substr(1);
}

std::string withCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Expects text with plain line feeds; a carriage return already present would stay and get
        // a second one. The explicit std::string gives both branches a common type.
        out += c == '\n' ? "\r\n" : std::string(1, c);
    }
    return out;
}

// The profile as NetworkManager normalises it: the form a profile it wrote
// and loaded again has on disk (no mode= for a client, for one).
std::string normalised(const std::string& profile) {
    // The result is NetworkManager's own output for the profile, not the text passed in. A
    // rejected profile is recorded as a failure and whatever was printed is still returned.
    TempDir t;
    writeFile(t.file("p"), profile);
    nmpeer::Reading nm;
    nmpeer::read(t.file("p"), nm);
    EXPECT_TRUE(nm.accepted()) << nm.err;
    return nm.out;
}

// Own arithmetic instead of the program's conversion, so an error there is not repeated in the
// expectation. Zero is handled apart, because shifting a 32-bit value by 32 is undefined. Prefix
// 23 shifts by 9, which gives 0xFFFFFE00 and thus 255.255.254.0. The argument must lie in 0..32.
std::string maskOf(int prefix) {
    const unsigned m = prefix == 0 ? 0u : 0xFFFFFFFFu << (32 - prefix);
    return std::to_string(m >> 24) + "." + std::to_string((m >> 16) & 255) + "." +
           std::to_string((m >> 8) & 255) + "." + std::to_string(m & 255);
}

// Tries the 33 possible prefixes until one gives the same text. A text that is no mask ends the
// loop at 33, which is no valid prefix, so the address line built from it matches nothing and the
// test fails. The bound is tested first, so maskOf is not called with 33.
int prefixOf(const std::string& mask) {
    int prefix = 0;
    while (prefix <= 32 && maskOf(prefix) != mask) {
        ++prefix;
    }
    return prefix;
}

// An address in the parts the form shows, with the mask in dotted form and not as a prefix. It
// holds both what NetworkManager printed, through addressOf, and what the fields held just before
// a save.
struct Address {
    std::string ip, mask, gateway;
};

// "ip/prefix[,gateway]" as NetworkManager prints it.
Address addressOf(const std::optional<std::string>& text) {
    Address a;
    // No address line gives three empty strings, which is what the form's fields are then compared
    // with.
    if (!text) {
        return a;
    }
    const std::size_t slash = text->find('/');
    const std::size_t comma = text->find(',');
    a.ip = text->substr(0, slash);
    // Text that is present must contain a slash and a number after it, or std::stoi throws.
    // Without a comma the length wraps to a huge value, which substr cuts to the end of the text;
    // in "/16,..." the comma lies three places after the slash and the length is 2.
    a.mask = maskOf(std::stoi(text->substr(slash + 1, comma - slash - 1)));
    a.gateway = comma == std::string::npos ? "" : text->substr(comma + 1);
    return a;
}

// A profile without a type counts as not Wi-Fi, so callers take the Ethernet branch for it.
bool isWifi(const nmpeer::Reading& nm) {
    return nm.get("connection", "type").value_or("") == "wifi";
}

// (a) Every field shows what NetworkManager reads from the profile.
void expectFormShows(NetworkManagerWindow& w, const nmpeer::Reading& nm) {
    if (isWifi(nm)) {
        // A client profile written by NetworkManager may have no mode line, so a missing mode
        // stands for "infrastructure" here and in the functions below.
        const std::string mode = nm.get("wifi", "mode").value_or("infrastructure");
        // The form has buttons for a client and an access point; a stored mode that is neither
        // must show up as "disabled" and not as one of the two.
        EXPECT_EQ(w.getSelectedWifiMode(),
                  mode == "ap" || mode == "infrastructure" ? mode : "disabled");
        WifiCredentials& credentials = w.getWifiGrid().getWifiCredentials();
        const std::string ssid = nm.ssid().value_or("");
        // A stored SSID can be bytes that are no displayable text. The field must then be empty
        // and its placeholder must not be, because an empty field alone would look as if no name
        // were stored.
        if (keyfilevalue::isShowableText(ssid)) {
            EXPECT_EQ(credentials.getSsid().raw(), ssid);
        } else {
            EXPECT_EQ(credentials.getSsid().raw(), "");
            EXPECT_NE(op::entryAt(credentials, 1, 0).get_placeholder_text(), "")
                << "the SSID field does not say the stored name is kept";
        }
        EXPECT_EQ(credentials.getPassword().raw(), nm.get("wifi-security", "psk").value_or(""));
        if (mode == "ap") {
            APCredentials& ap = w.getWifiGrid().getAPCredentials();
            const Address a = addressOf(nm.get("ipv4", "address1"));
            EXPECT_EQ(ap.getIpAddress().raw(), a.ip);
            EXPECT_EQ(ap.getSubnetMask().raw(), a.mask);
            // The channel is shown only for the bg band. For another band, or none, the form must
            // show "0", its automatic choice, whatever number the profile holds.
            const bool bg = nm.get("wifi", "band").value_or("") == "bg";
            EXPECT_EQ(ap.getChannel(), bg ? nm.get("wifi", "channel").value_or("0") : "0");
        }
        return;
    }
    const std::string method = nm.get("ipv4", "method").value_or("");
    EXPECT_EQ(w.getSelectedEthernetMode(), method);
    if (method == "manual") {
        EthernetCredentialsBox& c = w.getEthernetGrid().getEthernetCredentialsBox();
        const Address a = addressOf(nm.get("ipv4", "address1"));
        EXPECT_EQ(c.getIpAddress().raw(), a.ip);
        EXPECT_EQ(c.getSubnetMask().raw(), a.mask);
        EXPECT_EQ(c.getGateway().raw(), a.gateway);
        const std::vector<std::string> dns = nm.list("ipv4", "dns");
        // The form has one DNS field, which shows the first server. The others are looked after by
        // the save, as expectSavedAsShown checks.
        EXPECT_EQ(c.getDnsServer().raw(), dns.empty() ? "" : dns.front());
    }
}

// One profile and the changes made to it. An unset optional and an empty string are different
// things: unset leaves the field as shown, while "" is typed and clears it, as the CR LF row does
// with its DNS server. Rows are filled by position, so a new field belongs at the end.
struct ProfileRow {
    const char* what;
    std::string file;    // its name in the connection directory
    std::string profile; // its bytes
    // What the operator changes; what is not set stays as shown.
    std::optional<std::string> mode{};
    std::optional<std::string> ssid{};
    std::optional<std::string> password{};
    std::optional<std::string> ip{};
    std::optional<std::string> mask{};
    std::optional<std::string> gateway{};
    std::optional<std::string> dns{};
    std::optional<std::string> channel{};
};

// Enters just the changes a row sets and leaves the other fields as the window filled them. The
// mode is chosen before the fields, so that values go into the form as it stands for that mode.
// Gateway and DNS are ignored for Wi-Fi, SSID, password and channel for Ethernet.
void enterChanges(NetworkManagerWindow& w, const ProfileRow& r, bool wifi) {
    // Page 1 of the notebook is the Wi-Fi tab and page 0 the Ethernet tab.
    w.getNotebook().set_current_page(wifi ? 1 : 0);
    if (wifi) {
        WifiModeBox& modes = w.getWifiGrid().getWifiModeBox();
        if (r.mode) {
            (*r.mode == "ap"               ? modes.getAccessPointButton()
             : *r.mode == "infrastructure" ? modes.getClientButton()
                                           : modes.getDisabledButton())
                .set_active(true);
        }
        WifiCredentials& credentials = w.getWifiGrid().getWifiCredentials();
        APCredentials& ap = w.getWifiGrid().getAPCredentials();
        if (r.ssid) {
            // The two Wi-Fi entries are found by their place in the grid: (1, 0) is the SSID and
            // (3, 0) the password. Moving them in the panel means changing these numbers here and
            // in the other tests that use entryAt.
            op::entryAt(credentials, 1, 0).set_text(*r.ssid);
        }
        if (r.password) {
            op::entryAt(credentials, 3, 0).set_text(*r.password);
        }
        if (r.ip) {
            ap.setIpAddress(*r.ip);
        }
        if (r.mask) {
            ap.setSubnetMask(*r.mask);
        }
        if (r.channel) {
            ap.setChannel(*r.channel);
        }
        return;
    }
    EthernetIPModeBox& modes = w.getEthernetGrid().getEthernetIPModeBox();
    if (r.mode) {
        (*r.mode == "manual" ? modes.getStaticButton() : modes.getDynamicButton()).set_active(true);
    }
    EthernetCredentialsBox& c = w.getEthernetGrid().getEthernetCredentialsBox();
    if (r.ip) {
        c.setIpAddress(*r.ip);
    }
    if (r.mask) {
        c.setSubnetMask(*r.mask);
    }
    if (r.gateway) {
        c.setGateway(*r.gateway);
    }
    if (r.dns) {
        c.setDnsServer(*r.dns);
    }
}

// (b) NetworkManager reads exactly what the form held at the save: the typed
// values, and the stored ones where nothing was typed.
void expectSavedAsShown(const nmpeer::Reading& after, const nmpeer::Reading& before,
                        const ProfileRow& r, const std::string& mode, const Address& form,
                        const std::string& dns, const std::string& channel) {
    // Branches on the reading from before the save, as a save must not change the connection type.
    // The form values were taken from the window before saving, so they are what the operator saw.
    if (isWifi(before)) {
        EXPECT_EQ(after.get("wifi", "mode").value_or("infrastructure"), mode);
        // For a field that was not typed the expected value is the earlier reading itself. Both
        // sides are optionals, so a value that was missing before has to be missing still.
        EXPECT_EQ(after.ssid(), r.ssid ? r.ssid : before.ssid());
        EXPECT_EQ(after.get("wifi-security", "psk"),
                  r.password ? r.password : before.get("wifi-security", "psk"));
        if (mode == "ap") {
            // The form has no gateway field for an access point. The expected gateway is the
            // address cut after its last dot with "1" added: an address ending in .20 gives a
            // gateway ending in .1.
            const std::string gateway = form.ip.substr(0, form.ip.rfind('.') + 1) + "1";
            expectReads(after, "ipv4", "address1",
                        form.ip + "/" + std::to_string(prefixOf(form.mask)) + "," + gateway);
            EXPECT_EQ(after.get("wifi", "channel").value_or("0"), channel);
        }
    } else {
        expectReads(after, "ipv4", "method", mode);
        if (mode == "manual") {
            expectReads(after, "ipv4", "address1",
                        form.ip + "/" + std::to_string(prefixOf(form.mask)) + "," + form.gateway);
            // The form holds the first server only; a list left as shown keeps
            // its other servers.
            const std::vector<std::string> servers = after.list("ipv4", "dns");
            // A typed server is the complete new list, and an emptied field means no server. If
            // nothing was typed, the first server must still be the one shown.
            if (r.dns) {
                EXPECT_EQ(servers, dns.empty() ? std::vector<std::string>{} : std::vector{dns});
            } else {
                EXPECT_EQ(servers.empty() ? "" : servers.front(), dns);
            }
        }
    }
    // Nothing stale beside it: no second address, no other gateway.
    EXPECT_FALSE(after.get("ipv4", "address2").has_value()) << *after.get("ipv4", "address2");
    // A separate gateway key could contradict the gateway in address1, so it has to be gone even
    // when the profile started with one.
    EXPECT_FALSE(after.get("ipv4", "gateway").has_value());
    // Edited in place when the mode stayed: the rest is still NetworkManager's.
    const bool sameMode = isWifi(before)
                              ? before.get("wifi", "mode").value_or("infrastructure") == mode
                              : before.get("ipv4", "method") == mode;
    if (sameMode) {
        EXPECT_EQ(after.get("connection", "uuid"), before.get("connection", "uuid"));
    }
}

// Builds the table by running nmcli and then bending some of the texts by hand into forms nmcli
// would not write. The rows hold no expected results: those come from NetworkManager's reading of
// each profile and from the form.
std::vector<ProfileRow> profileRows() {
    const std::string client = wifiClientProfile();
    const std::string staticLan = ethernetStaticProfile();
    // Here address1 has no gateway part. The row types one in, and the save must add it to the
    // same line while address and DNS server stay as shown.
    const std::string noGateway =
        nmpeer::made({"type", "ethernet", "ifname", "eth0", "con-name", "Bench", "ipv4.method",
                      "manual", "ipv4.addresses", "10.7.0.5/24", "ipv4.dns", "10.7.0.2"});
    // Older hand-written forms NetworkManager still accepts.
    const std::string gatewayKey =
        insertAfter(replaceLine(staticLan, "address1=", "address1=10.4.4.4/24,10.4.4.254"),
                    "address1=", "gateway=10.4.4.1\n");
    const std::string olderKey =
        replaceLine(staticLan, "address1=", "addresses1=10.5.5.5/24,10.5.5.1");
    // Comments go under two section heads, and the row that uses this also changes the line ends
    // to CR LF. Both must not keep the window from finding the values, or the save from producing
    // a file NetworkManager accepts.
    const std::string commented =
        insertAfter(insertAfter(staticLan, "[ipv4]", "# set by the factory image\n"),
                    "[connection]", "# plant network\n");
    // Empty braces stand for fields the operator leaves alone, in the order of ProfileRow. The row
    // with "ssid=255;254;79;" stores bytes that are not valid UTF-8; it changes the mode without
    // typing a name, so those bytes must pass into the new access point profile unchanged.
    return {
        {"static, several DNS servers",
         "Plant LAN.nmconnection",
         staticLan,
         {},
         {},
         {},
         "10.1.2.30",
         {},
         {},
         "9.9.9.9"},
        {"DHCP, made static (from the template)",
         "Wired connection 1.nmconnection",
         ethernetDhcpProfile(),
         "manual",
         {},
         {},
         "192.168.1.50",
         "255.255.255.0",
         "192.168.1.1",
         "8.8.8.8"},
        {"DHCP saved as DHCP", "Wired connection 1.nmconnection", ethernetDhcpProfile()},
        {"static without a gateway part",
         "Bench.nmconnection",
         noGateway,
         {},
         {},
         {},
         {},
         {},
         "10.7.0.1"},
        {"static with a separate gateway key",
         "lan.nmconnection",
         gatewayKey,
         {},
         {},
         {},
         {},
         {},
         "10.4.4.9"},
        {"static with the older addresses1 key",
         "lan.nmconnection",
         olderKey,
         {},
         {},
         {},
         "10.5.5.50"},
        {"static, CR LF and comments, file name differs from the id",
         "eth-port-1.nmconnection",
         withCrLf(commented),
         {},
         {},
         {},
         {},
         {},
         {},
         ""},
        {"client with wpa-psk, new key with # and ;",
         "Office.nmconnection",
         client,
         {},
         {},
         "Sunny#Day;2024!"},
        {"client without mode=, new key",
         "Office.nmconnection",
         normalised(client),
         {},
         {},
         "Summer#2024-guest"},
        {"client whose key holds # (untouched), new SSID with blanks, quotes, backslash",
         "Guest.nmconnection",
         nmpeer::made({"type", "wifi", "ifname", "wlan0", "con-name", "Guest", "ssid", "Guest",
                       "wifi-sec.key-mgmt", "wpa-psk", "wifi-sec.psk", "Summer#2024-guest"}),
         {},
         " Gate \"7\" \\ ;x "},
        {"client with an escaped SSID (untouched), UTF-8 key",
         "Cafe.nmconnection",
         nmpeer::made({"type", "wifi", "ifname", "wlan0", "con-name", "Cafe", "ssid", "Cafe;Bar",
                       "wifi-sec.key-mgmt", "wpa-psk", "wifi-sec.psk", "CafeKey1"}),
         {},
         {},
         "P\xc3\xa4sswort #1;"},
        {"client with a UTF-8 SSID as bytes (untouched)",
         "Cafe.nmconnection",
         nmpeer::made({"type", "wifi", "ifname", "wlan0", "con-name", "Cafe", "ssid",
                       "Caf\xc3\xa9 \xc3\x9c", "wifi-sec.key-mgmt", "wpa-psk", "wifi-sec.psk",
                       "CafeKey1"}),
         {},
         {},
         "CafeKey2"},
        {"client with an SSID that is no text (kept), to access point",
         "raw.nmconnection",
         replaceLine(client, "ssid=", "ssid=255;254;79;"),
         "ap",
         {},
         "apkey_2024",
         "10.0.5.1",
         "255.255.255.0",
         {},
         {},
         "6"},
        {"hotspot as NetworkManager writes it, key with # and ;, channel only",
         "Hotspot.nmconnection",
         replaceLine(wifiApProfile(), "psk=", "psk=Sunny#Day;2024!"),
         {},
         {},
         {},
         {},
         {},
         {},
         {},
         "11"},
        {"access point to client (from the template)", "Hotspot.nmconnection", wifiApProfile(),
         "infrastructure", "Yard Net", "yardkey-2024"},
        {"client, Disabled chosen", "Office.nmconnection", client, "disabled"},
    };
}

// One row per profile: (a) the form shows what NetworkManager reads; (b)
// after the operator's changes and a save NetworkManager reads exactly the
// form, nothing stale overriding it, and this program reads it back the
// same; (c) the file stays 0600 and accepted; (d) blanks, quotes, # ; \ and
// UTF-8 arrive exactly; (e) no profile is removed unless Disabled was chosen.
TEST_F(Interop, ProfilesAsNetworkManagerWritesThem) {
    for (const ProfileRow& r : profileRows()) {
        SCOPED_TRACE(r.what);
        fresh();
        put(r.file, r.profile);
        // Sets the permissions NetworkManager keeps its own profiles with. The save is later
        // checked to leave the same ones on its file, so the starting point must not depend on the
        // umask of the test run.
        ASSERT_EQ(chmod(scratch->file(r.file).c_str(), 0600), 0);
        nmpeer::Reading before;
        nmpeer::read(scratch->file(r.file), before);
        ASSERT_TRUE(before.accepted()) << before.err;
        const bool wifi = isWifi(before);

        NetworkManagerWindow& w = open();
        // Checked before anything is typed: if the form already showed a wrong value, the
        // comparison after the save would take that value for the operator's.
        expectFormShows(w, before);

        enterChanges(w, r, wifi);
        // Taken from the window and not from the row, since most rows set no mode and keep the one
        // shown.
        const std::string mode = wifi ? w.getSelectedWifiMode() : w.getSelectedEthernetMode();
        Address form;
        std::string dns;
        std::string channel = "0";
        if (wifi) {
            APCredentials& ap = w.getWifiGrid().getAPCredentials();
            // The fields are copied now, after the changes and before the save, because the save
            // may alter the window. An access point has no gateway field, so that part stays empty
            // and expectSavedAsShown works the gateway out.
            form = {ap.getIpAddress().raw(), ap.getSubnetMask().raw(), ""};
            channel = ap.getChannel();
        } else {
            EthernetCredentialsBox& c = w.getEthernetGrid().getEthernetCredentialsBox();
            form = {c.getIpAddress().raw(), c.getSubnetMask().raw(), c.getGateway().raw()};
            dns = c.getDnsServer().raw();
        }
        bool saved = false;
        const op::Output o = op::captured(
            [&] { saved = wifi ? w.saveSelectedWifiMode() : w.saveSelectedEthernetMode(); });
        ASSERT_TRUE(saved) << o.err;
        const std::string path = wifi ? w.getWindowWifiPath() : w.getWindowEthernetPath();

        // Choosing Disabled removes the profile, so there is no file left to read. The turn ends
        // here, and the next fresh() or TearDown closes the window.
        if (mode == "disabled") {
            EXPECT_FALSE(fs::exists(scratch->file(r.file))) << "Disabled kept the profile";
            continue;
        }
        EXPECT_TRUE(fs::exists(path));
        // After an edit in place both paths are the same and there is nothing to check. After a
        // mode change the old file must be gone, or the directory would hold two profiles for one
        // device.
        if (path != scratch->file(r.file)) {
            EXPECT_FALSE(fs::exists(scratch->file(r.file)));
        }
        // The mask keeps the nine permission bits and drops the others, so the comparison is with
        // 0600 and nothing else.
        EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, fs::perms(0600));
        nmpeer::Reading after;
        nmpeer::read(path, after);
        ASSERT_TRUE(after.accepted()) << after.err << "\n" << readFile(path);
        EXPECT_EQ(after.err, "");
        expectSavedAsShown(after, before, r, mode, form, dns, channel);

        window.reset();
        // The last step closes the circle: a new window over the same directory must show what
        // NetworkManager read from the saved file, which also covers the fields that were not
        // typed.
        NetworkManagerWindow& again = open();
        SCOPED_TRACE("read back by a new window");
        expectFormShows(again, after);
        window.reset();
    }
}

// A mode change starts a new profile under the default name only when that
// name is free (or holds the profile replaced); otherwise under the first
// free name derived from it. Whatever the other files hold stays as it was.
TEST_F(Interop, ModeChangeNeverOverwritesAnotherProfileUnderTheDefaultName) {
    // A VLAN and a bridge are neither Ethernet nor Wi-Fi profiles, so they serve as files that
    // merely occupy a name. They must come through a save byte for byte.
    const std::string vlan =
        nmpeer::made({"type", "vlan", "con-name", "Lab bench", "dev", "eth0", "id", "10"});
    const std::string bridge =
        nmpeer::made({"type", "bridge", "con-name", "Lab bridge", "ifname", "br0"});
    // The files to put in, the one the window should choose and replace, the values typed and the
    // name the new profile should get. Of the two inputs just the one that belongs to the tab is
    // used; the other is left empty.
    struct Row {
        const char* what;
        std::map<std::string, std::string> files;
        std::string replaced;
        bool wifi;
        op::Wifi wifiIn;
        op::Ethernet ethernetIn;
        std::string created;
    };
    // The default names are ethernet.nmconnection and wlan0.nmconnection. With the first taken,
    // the new profile goes to "-2"; with "ethernet" and "ethernet-2" both taken it goes to "-3".
    // The holder may be of any type, even a profile the other tab shows.
    const std::vector<Row> rows = {
        {"static to DHCP, the default name holds the Wi-Fi profile",
         {{"Plant LAN.nmconnection", ethernetStaticProfile()},
          {"ethernet.nmconnection", wifiApProfile()}},
         "Plant LAN.nmconnection", false, {}, {"auto"}, "ethernet-2.nmconnection"},
        {"DHCP to static, the default name and the next hold other profiles",
         {{"Wired connection 1.nmconnection", ethernetDhcpProfile()},
          {"ethernet.nmconnection", vlan},
          {"ethernet-2.nmconnection", bridge}},
         "Wired connection 1.nmconnection", false, {},
         {"manual", "192.168.1.50", "255.255.255.0", "192.168.1.1", "8.8.8.8"},
         "ethernet-3.nmconnection"},
        {"access point to client, the default name holds the Ethernet profile",
         {{"Hotspot.nmconnection", wifiApProfile()},
          {"wlan0.nmconnection", ethernetDhcpProfile()}},
         "Hotspot.nmconnection", true, {"infrastructure", "Yard Net", "yardkey-2024"}, {},
         "wlan0-2.nmconnection"},
        {"client to access point, the default name holds a VLAN",
         {{"Office.nmconnection", wifiClientProfile()}, {"wlan0.nmconnection", vlan}},
         "Office.nmconnection", true,
         {"ap", "Field-AP", "abcd1234", "192.168.4.20", "255.255.255.0", "0"}, {},
         "wlan0-2.nmconnection"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fresh();
        for (const auto& [name, bytes] : r.files) {
            put(name, bytes);
            ASSERT_EQ(chmod(scratch->file(name).c_str(), 0600), 0);
        }
        NetworkManagerWindow& w = open();
        const std::string found = r.wifi ? w.getWindowWifiPath() : w.getWindowEthernetPath();
        // Fatal on purpose: had the window chosen another file, the checks on replaced and kept
        // files below would speak about the wrong ones.
        ASSERT_EQ(found, scratch->file(r.replaced)) << "the window chose another profile";
        bool saved = false;
        op::Output o;
        if (r.wifi) {
            op::enterWifi(w, r.wifiIn);
            o = op::captured([&] { saved = w.saveSelectedWifiMode(); });
        } else {
            op::enterEthernet(w, r.ethernetIn);
            o = op::captured([&] { saved = w.saveSelectedEthernetMode(); });
        }
        ASSERT_TRUE(saved) << o.err;
        const std::string path = scratch->file(r.created);
        EXPECT_EQ(r.wifi ? w.getWindowWifiPath() : w.getWindowEthernetPath(), path);
        // The closing line break is part of the searched text, so the message must end right after
        // the path and a longer file name does not match.
        EXPECT_NE(o.out.find(std::string("New ") + (r.wifi ? "Wi-Fi" : "Ethernet") +
                             " connection file created at: " + path + "\n"),
                  std::string::npos)
            << o.out;
        EXPECT_FALSE(fs::exists(scratch->file(r.replaced))) << "the old profile is still there";
        for (const auto& [name, bytes] : r.files) {
            if (name != r.replaced) {
                // Compared as bytes and not through NetworkManager, since even a harmless rewrite
                // of a file that was not chosen would be a change to somebody else's profile.
                EXPECT_EQ(readFile(scratch->file(name)), bytes) << name << " was overwritten";
            }
        }
        nmpeer::Reading nm;
        nmpeer::read(path, nm);
        ASSERT_TRUE(nm.accepted()) << nm.err << "\n" << readFile(path);
        if (r.wifi) {
            expectWifi(nm, r.wifiIn, r.wifiIn.mode == "ap" ? "192.168.4.20/24,192.168.4.1" : "");
        } else {
            expectEthernet(nm, r.ethernetIn, "24");
        }
        window.reset();
    }
}

// NetworkManager takes the last line of a key and merges sections of the
// same name: a save writes the line NetworkManager reads, so a stale line
// (or one in a second section) cannot outvote what was typed.
TEST_F(Interop, SaveOutvotesNoStaleLineOfAKeyItWrites) {
    // Each row holds a profile with a key given twice, what is typed, and what NetworkManager
    // should read. The address serves the Wi-Fi rows and the prefix the Ethernet row.
    struct Row {
        const char* what;
        std::string profile;
        bool wifi;
        op::Wifi wifiIn;
        op::Ethernet ethernetIn;
        const char* address;
        const char* prefix;
    };
    const std::string client = wifiClientProfile();
    const std::string ap = wifiApProfile();
    // insertAfter puts the stale line below the real one, so before the save the stale value is
    // the one in force. A save that changed the first line alone would look right in the file and
    // still leave NetworkManager with the stale value. The third row does the same with a second
    // section at the end.
    const std::vector<Row> rows = {
        {"client, a second psk line", insertAfter(client, "psk=", "psk=StaleKey99\n"), true,
         {"infrastructure", "Office", "NewKey-2024"}, {}, "", ""},
        {"client, a second ssid line", insertAfter(client, "ssid=", "ssid=Stale\n"), true,
         {"infrastructure", "Yard Net", "OfficeKey77"}, {}, "", ""},
        {"client, psk again in a second [wifi-security]",
         client + "\n[wifi-security]\npsk=StaleKey99\n", true,
         {"infrastructure", "Office", "NewKey-2024"}, {}, "", ""},
        {"access point, a second channel and psk line",
         insertAfter(insertAfter(ap, "channel=", "channel=1\n"), "psk=", "psk=StaleKey99\n"), true,
         {"ap", "OrvikAP", "NewKey-2024", "10.42.0.1", "255.255.255.0", "11"}, {},
         "10.42.0.1/24,10.42.0.1", ""},
        {"static, stale address1 and method lines",
         insertAfter(ethernetStaticProfile(), "address1=",
                     "address1=10.9.9.9/24,10.9.9.1\nmethod=auto\n"),
         false, {}, {"manual", "10.1.2.30", "255.255.0.0", "10.1.0.1", "9.9.9.9"}, "", "16"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        fresh();
        put(r.wifi ? "wifi.nmconnection" : "Plant LAN.nmconnection", r.profile);
        {
            // Confirms that NetworkManager takes a profile with repeated keys at all; without this
            // a rejection after the save could be blamed on the save.
            nmpeer::Reading before;
            nmpeer::read(scratch->file(r.wifi ? "wifi.nmconnection" : "Plant LAN.nmconnection"),
                         before);
            ASSERT_TRUE(before.accepted()) << before.err;
        }
        NetworkManagerWindow& w = open();
        bool saved = false;
        if (r.wifi) {
            op::enterWifi(w, r.wifiIn);
            op::captured([&] { saved = w.saveSelectedWifiMode(); });
        } else {
            op::enterEthernet(w, r.ethernetIn);
            op::captured([&] { saved = w.saveSelectedEthernetMode(); });
        }
        ASSERT_TRUE(saved);
        const std::string path = r.wifi ? w.getWindowWifiPath() : w.getWindowEthernetPath();
        nmpeer::Reading nm;
        nmpeer::read(path, nm);
        ASSERT_TRUE(nm.accepted()) << nm.err << "\n" << readFile(path);
        if (r.wifi) {
            // The expectations are the same as for an ordinary save: what counts is the value
            // NetworkManager ends up with, not how many lines the file still has.
            expectWifi(nm, r.wifiIn, r.address);
        } else {
            expectEthernet(nm, r.ethernetIn, r.prefix);
        }
        window.reset();
    }
}

// Stored names and passwords in the forms NetworkManager reads leniently: a
// byte list with blanks, an element too long for a byte, a leading vertical
// tab. This program takes from the line what NetworkManager takes.
TEST_F(Interop, StoredNamesAndPasswordsReadAsNetworkManagerReadsThem) {
    struct Row {
        const char* key; // "ssid" or "psk"
        std::string line;
    };
    // The rows give no expected text. NetworkManager's reading of the same line is the
    // expectation, so each row states agreement and not a fixed result. Tabs, vertical tabs and
    // form feeds are written as escapes because they differ from a blank in how they are skipped.
    const std::vector<Row> rows = {
        {"ssid", "ssid= 49 ;"},       {"ssid", "ssid=65; 66;"},   {"ssid", "ssid=65\t;66 ;\t"},
        {"ssid", "ssid=0091;"},       {"ssid", "ssid=091;"},      {"ssid", "ssid=65;66; ;"},
        {"ssid", "ssid=\vNet"},       {"ssid", "ssid=\f Net"},    {"psk", "psk=\vabcdefgh"},
        {"psk", "psk=\f\tabcdefgh"},
    };
    ConnectionSettings& cs = ConnectionSettings::getInstance();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.line);
        const std::string path = scratch->file("probe.nmconnection");
        // The line replaces the one nmcli wrote, in a file that is overwritten for each row. No
        // window is opened; the test goes straight to the reader and the decoders.
        writeFile(path, replaceLine(wifiClientProfile(), std::string(r.key) + "=", r.line));
        nmpeer::Reading nm;
        nmpeer::read(path, nm);
        ASSERT_TRUE(nm.accepted()) << nm.err;
        // The raw value is the text of the line before any decoding. It is then given to the
        // decoder for its kind, as SSIDs can be byte lists and passwords cannot share that rule.
        const std::string raw =
            cs.readRawValue(r.key == std::string("ssid") ? "wifi" : "wifi-security", r.key, path)
                .value_or("<none>");
        // key is a plain C string, so it is compared with a std::string: that compares the
        // characters, where two pointers would compare addresses.
        if (r.key == std::string("ssid")) {
            EXPECT_EQ(keyfilevalue::decodeSsid(raw).value, nm.ssid().value_or("<none>"));
        } else {
            EXPECT_EQ(keyfilevalue::decodePassword(raw).value,
                      nm.get("wifi-security", "psk").value_or("<none>"));
        }
    }
}

// A Wi-Fi name NetworkManager would reject or a password WPA cannot use is
// refused at its limits in both modes, before any file is touched; the
// values just inside the limits reach NetworkManager exactly.
TEST_F(Interop, WifiNameAndPasswordLimits) {
    const std::string e = "\xc3\xa9"; // one character, two bytes
    // Sixteen two-byte characters make exactly 32 bytes and must be accepted. One more gives 17
    // characters but 34 bytes and must be refused, which shows that the SSID limit counts bytes
    // and not characters.
    std::string utf16;
    for (int i = 0; i < 16; ++i) {
        utf16 += e;
    }
    // Ten digits, six small and six capital letters are 22 characters, and 42 sevens bring them to
    // 64. Such a string is a raw key. With the last character changed to "g" it has the same
    // length but is no longer hexadecimal and is refused.
    const std::string hex64 = "0123456789abcdefABCDEF" + std::string(42, '7');
    struct Limit {
        std::string mode, ssid, password;
        bool accepted;
    };
    // The rows come in pairs on either side of a limit: 32 and 33 bytes for the name, 7 and 8 or
    // 63 and 64 characters for the password. They are repeated in part for the access point, so
    // that the rules hold in both modes.
    const std::vector<Limit> limits = {
        {"infrastructure", kSsid32, kKey8, true},
        {"infrastructure", kSsid32 + "x", kKey8, false},
        {"infrastructure", utf16, kKey8, true},
        {"infrastructure", utf16 + e, kKey8, false},
        {"infrastructure", "", kKey8, false},
        // The profile holds a key: emptying it would make no open network.
        {"infrastructure", "Office", "", false},
        {"infrastructure", "Office", "abcd123", false},
        {"infrastructure", "Office", kKey8, true},
        {"infrastructure", "Office", kKey63, true},
        {"infrastructure", "Office", kKey63 + "x", false},
        {"infrastructure", "Office", hex64, true},
        {"infrastructure", "Office", hex64.substr(0, 63) + "g", false},
        {"ap", kSsid32 + "x", kKey8, false},
        {"ap", "Field-AP", "abcd123", false},
        {"ap", "Field-AP", kKey63, true},
        {"ap", "Field-AP", std::string(64, 'k'), false},
        {"ap", "Field-AP", hex64, true},
    };
    for (const Limit& l : limits) {
        SCOPED_TRACE(l.mode + ": " + std::to_string(l.ssid.size()) + "-byte SSID, " +
                     std::to_string(l.password.size()) + "-byte key " + l.password);
        fresh();
        put("wifi.nmconnection", l.mode == "ap" ? wifiApProfile() : wifiClientProfile());
        // Taken before the window opens, so a file changed by opening would be noticed as well as
        // one changed by the refused save.
        const auto before = snapshot(dir());
        NetworkManagerWindow& w = open();
        op::enterWifi(w, {l.mode, l.ssid, l.password, "192.168.4.1", "255.255.255.0"});
        bool saved = false;
        const op::Output o = op::captured([&] { saved = w.saveSelectedWifiMode(); });
        EXPECT_EQ(saved, l.accepted) << o.err;
        if (!saved) {
            // A refusal must be visible to the operator: the save returns false and an error
            // dialog exists.
            EXPECT_NE(w.getWifiErrorDialog(), nullptr);
            EXPECT_EQ(snapshot(dir()), before) << "a refused save touched the directory";
            // An empty password has to be left out, because find() reports an empty string at
            // position 0 in any text and the check would fail without anything having been
            // printed.
            if (!l.password.empty()) {
                EXPECT_EQ(o.out.find(l.password), std::string::npos) << "the password was printed";
                EXPECT_EQ(o.err.find(l.password), std::string::npos) << "the password was printed";
            }
        } else {
            nmpeer::Reading nm;
            nmpeer::read(w.getWindowWifiPath(), nm);
            ASSERT_TRUE(nm.accepted()) << nm.err;
            EXPECT_EQ(nm.ssid().value_or("<none>"), l.ssid);
            EXPECT_EQ(nm.get("wifi-security", "psk").value_or(""), l.password);
        }
        window.reset();
    }
}

// ---- Keys and sections given more than once ----

// Profiles as this program saves them, so that a save that changes nothing
// leaves every value NetworkManager holds as it was (a uuid of their own, or
// NetworkManager would make up a new one at every reading).
const std::string kSteadyAp = "[connection]\n"
                              "id=Hotspot\n"
                              "uuid=5b6d0c2e-4f1a-4c3e-9d7b-1a2e3f4c5d6e\n"
                              "type=wifi\n"
                              "interface-name=wlan0\n"
                              "autoconnect=true\n"
                              "[wifi]\n"
                              "mode=ap\n"
                              "ssid=RealNet\n"
                              "band=bg\n"
                              "channel=6\n"
                              "[wifi-security]\n"
                              "group=ccmp;\n"
                              "key-mgmt=wpa-psk\n"
                              "pairwise=ccmp;\n"
                              "proto=rsn;\n"
                              "psk=RealKey-2024\n"
                              "[ipv4]\n"
                              "method=shared\n"
                              "address1=192.168.4.20/24,192.168.4.1\n"
                              "[ipv6]\n"
                              "addr-gen-mode=stable-privacy\n"
                              "method=ignore\n";

// The client counterpart. It already has the id, permissions and mode line that a save writes, so
// a save without changes has nothing to add. Its mode line is replaced by a capitalised one in a
// row of the test below.
const std::string kSteadyClient = "[connection]\n"
                                  "id=Orvik\n"
                                  "uuid=6c7e1d3f-5a2b-4d4f-8e8c-2b3f4a5d6e7f\n"
                                  "type=wifi\n"
                                  "interface-name=wlan0\n"
                                  "autoconnect=true\n"
                                  "permissions=user:orvik:;\n"
                                  "[wifi]\n"
                                  "mode=infrastructure\n"
                                  "ssid=RealNet\n"
                                  "[wifi-security]\n"
                                  "auth-alg=open\n"
                                  "key-mgmt=wpa-psk\n"
                                  "psk=RealKey-2024\n"
                                  "[ipv4]\n"
                                  "method=auto\n"
                                  "[ipv6]\n"
                                  "addr-gen-mode=stable-privacy\n"
                                  "method=auto\n";

// The static Ethernet counterpart, with one DNS server, as the form holds one. "method=auto" also
// appears under [ipv6], whereas "method=manual" occurs once, so the rows below search for the
// latter.
const std::string kSteadyStatic = "[connection]\n"
                                  "id=ethernet\n"
                                  "uuid=7d8f2e4a-6b3c-4e5a-9f9d-3c4a5b6e7f8a\n"
                                  "type=ethernet\n"
                                  "autoconnect-priority=-999\n"
                                  "interface-name=eth0\n"
                                  "autoconnect=true\n"
                                  "[ethernet]\n"
                                  "[ipv4]\n"
                                  "method=manual\n"
                                  "address1=10.1.2.3/16,10.1.0.1\n"
                                  "dns=9.9.9.9\n"
                                  "[ipv6]\n"
                                  "addr-gen-mode=stable-privacy\n"
                                  "method=auto\n";

// Replaces the first occurrence anywhere in the text, not just at the start of a line. The text
// searched for must therefore be long enough to be found first where it is meant; most callers
// include the closing line break. If it is missing, the failure is recorded and the text comes
// back unchanged.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "no " << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// What NetworkManager applies: its values, a Wi-Fi profile without a mode
// being a client.
std::map<std::string, std::string> applied(const nmpeer::Reading& nm) {
    std::map<std::string, std::string> values = nm.values();
    if (isWifi(nm)) {
        // emplace adds the mode only when there is none, so a stored mode is kept. A client with
        // the line and one without then compare as equal.
        values.emplace("wifi.mode", "infrastructure");
    }
    return values;
}

// A row for the two saves of RepeatedKeysAndSectionsKeepWhatNetworkManagerApplies. The first save
// uses just the profile and its file name; the second also uses the changes and what is expected
// of them.
struct RepeatRow {
    // The profile, and the operator's change for the second save.
    ProfileRow change;
    // What NetworkManager reads after that save ("group.key": value).
    std::map<std::string, std::string> reads;
    // The change edits the profile: every other value stays as it was.
    bool inPlace;
};

// (a) The form shows what NetworkManager reads, (b) a save that changes
// nothing leaves every value NetworkManager holds as it was, and (c) a
// changed value lands on the line NetworkManager reads, nothing else
// changing with it.
TEST_F(Interop, RepeatedKeysAndSectionsKeepWhatNetworkManagerApplies) {
    const std::string ap = "hotspot.nmconnection";
    const std::string client = "client.nmconnection";
    const std::string lan = "lan.nmconnection";
    // Stale lines stand above or below the real one, in the same or a second section, or differ in
    // case alone. Names in a keyfile are case-sensitive, so "SSID=" and "[WIFI]" are not what
    // NetworkManager reads; where a key exists only as "CHANNEL=", the save has to write a proper
    // one. An expected DNS value carries a semicolon, as values() gives the list as it is written.
    const std::vector<RepeatRow> rows = {
        {{"access point, nothing repeated", ap, kSteadyAp, {}, "NewNet"},
         {{"wifi.ssid", "NewNet"}}, true},
        {{"access point, ssid=Stale above ssid=RealNet", ap,
          replaced(kSteadyAp, "ssid=RealNet\n", "ssid=Stale\nssid=RealNet\n"), {}, "NewNet"},
         {{"wifi.ssid", "NewNet"}}, true},
        {{"access point, ssid again in a second [wifi]", ap,
          replaced(kSteadyAp, "ssid=RealNet\n", "ssid=Stale\n") + "[wifi]\nssid=RealNet\n", {},
          "NewNet"},
         {{"wifi.ssid", "NewNet"}}, true},
        {{"access point, SSID=Stale above ssid=RealNet", ap,
          replaced(kSteadyAp, "ssid=RealNet\n", "SSID=Stale\nssid=RealNet\n"), {}, "NewNet"},
         {{"wifi.ssid", "NewNet"}}, true},
        {{"access point, a [WIFI] section above [wifi], channel Auto", ap,
          replaced(replaced(kSteadyAp, "channel=6\n", ""), "[wifi]\n",
                   "[WIFI]\nssid=Stale\nchannel=11\n[wifi]\n"),
          {}, {}, {}, {}, {}, {}, {}, "6"},
         {{"wifi.channel", "6"}}, true},
        {{"access point, the channel only as CHANNEL=", ap,
          replaced(kSteadyAp, "channel=6\n", "CHANNEL=11\n"), {}, {}, {}, {}, {}, {}, {}, "11"},
         {{"wifi.channel", "11"}}, true},
        {{"access point, psk again in a second [wifi-security]", ap,
          kSteadyAp + "[wifi-security]\npsk=LaterKey-2024\n", {}, {}, "NewKey-2024"},
         {{"wifi-security.psk", "NewKey-2024"}}, true},
        // Typed in quotes, which NetworkManager keeps: written on its line as
        // it reads them.
        {{"client, psk again in a second [wifi-security], a password in quotes", client,
          kSteadyClient + "[wifi-security]\npsk=LaterKey-2024\n", {}, {}, "\"Quoted-2024\""},
         {{"wifi-security.psk", "\"Quoted-2024\""}}, true},
        {{"access point, ssid=Stale above ssid=RealNet, an SSID in quotes", ap,
          replaced(kSteadyAp, "ssid=RealNet\n", "ssid=Stale\nssid=RealNet\n"), {}, "\"Quoted\""},
         {{"wifi.ssid", "\"Quoted\""}}, true},
        {{"client, the mode only as MODE=ap", client,
          replaced(kSteadyClient, "mode=infrastructure\n", "MODE=ap\n"), "ap", {}, {},
          "192.168.4.20", "255.255.255.0"},
         {{"wifi.mode", "ap"}, {"ipv4.method", "shared"},
          {"ipv4.address1", "192.168.4.20/24,192.168.4.1"}},
         false},
        {{"static, method=manual above method=auto", lan,
          replaced(kSteadyStatic, "method=manual\n", "method=manual\nmethod=auto\n"), "manual",
          {}, {}, "10.1.2.30", "255.255.0.0", "10.1.0.1", "9.9.9.9"},
         {{"ipv4.method", "manual"}, {"ipv4.address1", "10.1.2.30/16,10.1.0.1"}},
         false},
        {{"static, method=auto above method=manual", lan,
          replaced(kSteadyStatic, "method=manual\n", "method=auto\nmethod=manual\n"), {}, {}, {},
          "10.1.2.30"},
         {{"ipv4.address1", "10.1.2.30/16,10.1.0.1"}}, true},
        {{"static, the DNS server only as DNS=", lan,
          replaced(kSteadyStatic, "dns=", "DNS="), {}, {}, {}, {}, {}, {}, "9.9.9.9"},
         {{"ipv4.dns", "9.9.9.9;"}}, true},
        {{"static, an [IPV4] section above [ipv4]", lan,
          replaced(kSteadyStatic, "[ipv4]\n", "[IPV4]\nmethod=auto\n[ipv4]\n"), {}, {}, {}, {},
          {}, "10.1.0.254"},
         {{"ipv4.address1", "10.1.2.3/16,10.1.0.254"}}, true},
    };
    for (const RepeatRow& r : rows) {
        SCOPED_TRACE(r.change.what);
        const std::string& name = r.change.file;
        fresh();
        put(name, r.change.profile);
        ASSERT_EQ(chmod(scratch->file(name).c_str(), 0600), 0);
        nmpeer::Reading before;
        nmpeer::read(scratch->file(name), before);
        ASSERT_TRUE(before.accepted()) << before.err;
        const bool wifi = isWifi(before);
        // Saves on the tab the profile belongs to and returns the path afterwards. It uses
        // EXPECT_TRUE because ASSERT_ cannot be used in a function that returns a value.
        auto save = [&](NetworkManagerWindow& w) {
            bool saved = false;
            const op::Output o = op::captured(
                [&] { saved = wifi ? w.saveSelectedWifiMode() : w.saveSelectedEthernetMode(); });
            EXPECT_TRUE(saved) << o.err;
            return wifi ? w.getWindowWifiPath() : w.getWindowEthernetPath();
        };

        NetworkManagerWindow& w = open();
        expectFormShows(w, before);
        nmpeer::Reading untouched;
        nmpeer::read(save(w), untouched);
        EXPECT_TRUE(untouched.accepted()) << untouched.err;
        // The complete set of values is compared, uuid included, so a value dropped, added or
        // taken from the wrong one of two lines shows up whichever key it concerns.
        EXPECT_EQ(applied(untouched), applied(before))
            << "a save that changed nothing changed what NetworkManager applies";

        // The second save starts again from the original text. The first one may have tidied the
        // repeated lines, and the changed value must meet them as they were.
        fresh();
        put(name, r.change.profile);
        ASSERT_EQ(chmod(scratch->file(name).c_str(), 0600), 0);
        NetworkManagerWindow& again = open();
        enterChanges(again, r.change, wifi);
        const std::string path = save(again);
        nmpeer::Reading changed;
        nmpeer::read(path, changed);
        EXPECT_TRUE(changed.accepted()) << changed.err << "\n" << readFile(path);
        // For a mode change the expectation starts from the result itself, so only the keys listed
        // in reads are really checked. For an edit in place it starts from the values before, and
        // then each value not listed must be unchanged.
        std::map<std::string, std::string> want = applied(changed);
        if (r.inPlace) {
            want = applied(before);
        }
        for (const auto& [key, value] : r.reads) {
            want[key] = value;
        }
        EXPECT_EQ(applied(changed), want) << readFile(path);

        window.reset();
        SCOPED_TRACE("read back by a new window");
        // The window was closed on the line above, so this one loads the file as saved.
        expectFormShows(open(), changed);
        window.reset();
    }
}

// The Wi-Fi security keys NetworkManager holds: "group.key" and the line's
// value, for [wifi-security] and [802-1x].
std::map<std::string, std::string> securityOf(const nmpeer::Reading& nm) {
    std::map<std::string, std::string> kept;
    for (const auto& [key, value] : nm.values()) {
        // rfind with start position 0 can match only at the beginning, which makes it a test for a
        // prefix. The dot belongs to the prefix, so another group whose name merely begins the
        // same is not taken.
        if (key.rfind("wifi-security.", 0) == 0 || key.rfind("802-1x.", 0) == 0) {
            kept[key] = value;
        }
    }
    return kept;
}

// One security scheme and what a save should do with it. A row ends in one of two ways: with a
// refusal text the file must stay as it was, otherwise the settings after the save must equal
// those before, put through becomes. Leaving out the trailing fields gives an untouched save that
// changes nothing.
struct SecurityRow {
    const char* what;
    std::vector<std::string> made; // nmcli connection add arguments after ifname and ssid
    std::optional<std::string> password{}; // typed; none: left as shown
    std::optional<std::string> mode{};     // chosen; none: the profile's own
    // What NetworkManager holds after the save, from what it held before;
    // none: the same.
    std::function<void(std::map<std::string, std::string>&)> becomes{};
    std::string refused{}; // the refusal dialog's text; empty: saved
    std::string shown{};   // the security line the form shows; empty: none
};

std::vector<SecurityRow> securityRows() {
    // The key of this list is the one the test searches for in the output of the save, so the two
    // must be changed together.
    const std::vector<std::string> psk = {"wifi-sec.key-mgmt", "wpa-psk", "wifi-sec.psk",
                                          "OfficeKey77"};
    const std::vector<std::string> sae = {"wifi-sec.key-mgmt", "sae", "wifi-sec.psk",
                                          "Wpa3-Key-2024"};
    // With these flags the profile holds no key, as an agent supplies it. A save that leaves the
    // password field alone must accept the empty field here, although it refuses one that was
    // emptied over a stored key.
    const std::vector<std::string> agent = {"wifi-sec.key-mgmt", "wpa-psk", "wifi-sec.psk-flags",
                                            "1"};
    const std::vector<std::string> eap = {
        "wifi-sec.key-mgmt", "wpa-eap",        "802-1x.eap",         "peap",
        "802-1x.identity",   "field-operator", "802-1x.password",    "Enterprise-1",
        "802-1x.phase2-auth", "mschapv2"};
    // Takes its list by value, so the shared psk, sae and agent lists stay as they are for the
    // client rows. The access point arguments are added behind the security ones.
    auto ap = [](std::vector<std::string> security) {
        for (const char* a : {"mode", "ap", "802-11-wireless.band", "bg", "ipv4.method", "shared",
                              "ipv4.addresses", "10.42.0.1/24"}) {
            security.push_back(a);
        }
        return security;
    };
    // Searched for as part of the dialog's text, so a change in the program's wording has to be
    // made here as well.
    const std::string keyRule = "Invalid Password (must be 8 to 63 characters, or 64 hexadecimal "
                                "digits: the network is protected by a key)";
    // Starts with a blank and "is" because it continues a sentence: the test puts the stored
    // profile's path in front of it and compares the whole text.
    auto cannotEdit = [](const std::string& name) {
        return " is " + name + ", which this form cannot edit: the profile is kept as it is";
    };
    return {
        // Untouched saves: every scheme stays as NetworkManager reads it.
        {"an open network", {}},
        {"WPA-PSK", psk},
        {"WPA3-Personal (SAE)", sae},
        {"a key an agent keeps (psk-flags=1)", agent},
        {"an access point with WPA-PSK at NetworkManager's defaults",
         ap({"wifi-sec.key-mgmt", "wpa-psk", "wifi-sec.psk", "HotspotKey42"})},
        {"an access point with SAE", ap(sae)},
        {"an access point whose key an agent keeps", ap(agent)},
        {"Enhanced Open (OWE)", {"wifi-sec.key-mgmt", "owe"}, {}, {}, {},
         cannotEdit("Enhanced Open (OWE)"), "Security: Enhanced Open (OWE) (cannot be changed here)"},
        {"WEP", {"wifi-sec.key-mgmt", "none", "wifi-sec.wep-key-type", "1", "wifi-sec.wep-key0",
                 "abcdef1234"},
         {}, {}, {}, cannotEdit("WEP"), "Security: WEP (cannot be changed here)"},
        {"WPA2-Enterprise (PEAP)", eap, {}, {}, {}, cannotEdit("WPA Enterprise (802.1X)"),
         "Security: WPA Enterprise (802.1X) (cannot be changed here)"},
        // A typed password changes the key alone.
        {"a typed password keeps SAE", sae, std::string("New-Wpa3-Key"), {},
         [](auto& s) { s["wifi-security.psk"] = "New-Wpa3-Key"; }},
        {"a typed password replaces the agent's key", agent, std::string("Typed-Key-1"), {},
         [](auto& s) {
             // With the flag left in place NetworkManager would go on asking an agent, so the
             // typed key must come with the removal of the flag.
             s.erase("wifi-security.psk-flags");
             s["wifi-security.psk"] = "Typed-Key-1";
         }},
        {"a typed password protects an open network", {}, std::string("Cafe-Key-22"), {},
         [](auto& s) {
             // An open network has no security settings to edit, so a typed password must bring
             // the key management and the authentication along with the key.
             s["wifi-security.key-mgmt"] = "wpa-psk";
             s["wifi-security.auth-alg"] = "open";
             s["wifi-security.psk"] = "Cafe-Key-22";
         }},
        {"an emptied password over WPA-PSK", psk, std::string(""), {}, {}, keyRule},
        {"an emptied password over SAE", sae, std::string(""), {}, {}, keyRule},
        // Another mode starts a new profile, whose key the operator types.
        {"an 802.1X client becomes an access point", eap, std::string("Hotspot-Key1"),
         std::string("ap"),
         [](auto& s) {
             // The map is replaced and not amended: nothing of the 802.1X settings may be carried
             // into the new profile, neither the identity nor its password.
             s = {{"wifi-security.group", "ccmp;"},
                  {"wifi-security.key-mgmt", "wpa-psk"},
                  {"wifi-security.pairwise", "ccmp;"},
                  {"wifi-security.proto", "rsn;"},
                  {"wifi-security.psk", "Hotspot-Key1"}};
         },
         {}, "Security: WPA Enterprise (802.1X) (cannot be changed here)"},
    };
}

// Profiles as NetworkManager writes them for each security scheme: a save
// that changes nothing on the Wi-Fi tab leaves every security setting
// NetworkManager reads as it was; a typed password changes the key alone;
// a scheme the form cannot edit is shown as such and never written over.
TEST_F(Interop, WifiSecurityStaysAsNetworkManagerReadsIt) {
    for (const SecurityRow& r : securityRows()) {
        SCOPED_TRACE(r.what);
        fresh();
        // The common arguments come first and the row's own follow, so a row lists nothing but its
        // security and, for an access point, the mode and address.
        std::vector<std::string> args = {"type", "wifi", "ifname", "wlan0", "con-name", "Site",
                                         "ssid", "SiteNet"};
        args.insert(args.end(), r.made.begin(), r.made.end());
        const std::string file = "Site.nmconnection";
        put(file, nmpeer::made(args));
        const std::string path = scratch->file(file);
        const std::string bytes = readFile(path);
        nmpeer::Reading before;
        nmpeer::read(path, before);
        ASSERT_TRUE(before.accepted()) << before.err;

        NetworkManagerWindow& w = open();
        w.getNotebook().set_current_page(1);
        WifiCredentials& credentials = w.getWifiGrid().getWifiCredentials();
        // The label and the password entry are opposites: for a scheme the form cannot edit the
        // label names it and the entry is locked, for the others the label is hidden and the entry
        // can be used.
        EXPECT_EQ(credentials.getSecurityLabel().get_visible(), !r.shown.empty());
        EXPECT_EQ(credentials.getSecurityLabel().get_text().raw(), r.shown);
        EXPECT_EQ(credentials.getPasswordEntry().get_sensitive(), r.shown.empty());
        if (r.mode) {
            WifiModeBox& modes = w.getWifiGrid().getWifiModeBox();
            (*r.mode == "ap" ? modes.getAccessPointButton() : modes.getClientButton())
                .set_active(true);
            // A new profile: the field is the operator's again.
            EXPECT_TRUE(credentials.getPasswordEntry().get_sensitive());
            EXPECT_FALSE(credentials.getSecurityLabel().get_visible());
            if (*r.mode == "ap") {
                // An access point needs an address and a mask before it can be saved, and a
                // profile that was a client has none to show.
                w.getWifiGrid().getAPCredentials().setIpAddress("192.168.4.1");
                w.getWifiGrid().getAPCredentials().setSubnetMask("255.255.255.0");
            }
        }
        if (r.password) {
            op::entryAt(credentials, 3, 0).set_text(*r.password);
        }
        bool saved = false;
        const op::Output o = op::captured([&] { saved = w.saveSelectedWifiMode(); });
        // Checked before the branch on a refusal, so a stored key may appear neither in the
        // messages of a successful save nor in those of a refused one.
        EXPECT_EQ(o.out.find("OfficeKey77"), std::string::npos);
        EXPECT_EQ(o.err.find("OfficeKey77"), std::string::npos);
        if (!r.refused.empty()) {
            EXPECT_FALSE(saved);
            Gtk::MessageDialog* dialog = w.getWifiErrorDialog();
            ASSERT_NE(dialog, nullptr);
            const std::string text = dialog->property_secondary_text().get_value().raw();
            EXPECT_NE(text.find(r.refused), std::string::npos) << text;
            if (!r.shown.empty()) {
                // For schemes the form cannot edit the complete sentence is compared, with the
                // path in it; for the password rule the dialog may say more around the searched
                // text.
                EXPECT_EQ(text, "The security stored in " + path + r.refused);
            }
            // A refused save must leave the file byte for byte as it was, not just with the same
            // meaning.
            EXPECT_EQ(readFile(path), bytes);
            continue;
        }
        ASSERT_TRUE(saved) << o.err;
        const std::string written = w.getWindowWifiPath();
        // An edit in place keeps the file name, and a mode change removes the old file. The two
        // sides are therefore equal exactly when the file exists and no mode was chosen, or the
        // other way round.
        EXPECT_EQ(fs::exists(path), !r.mode) << "a profile edited in place moved";
        nmpeer::Reading after;
        nmpeer::read(written, after);
        ASSERT_TRUE(after.accepted()) << after.err << "\n" << readFile(written);
        std::map<std::string, std::string> expected = securityOf(before);
        // An empty function means that nothing may differ from before. Otherwise it turns the
        // earlier settings into the expected ones, so a row names its changes and each other
        // setting is still compared.
        if (r.becomes) {
            r.becomes(expected);
        }
        EXPECT_EQ(securityOf(after), expected) << readFile(written);
    }
}

} // namespace
