// NetworkManager reads the keyfiles the window writes as the operator meant
// them. Each case starts from profiles that NetworkManager wrote itself (or
// from the sample profiles), enters values through the panels, runs the save
// step, and hands the result to nmcli.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "NmPeer.h"
#include "Operator.h"
#include "TestSupport.h"
#include "connection/ConnectionSettings.h"
#include "window/NetworkManagerWindow.h"

namespace fs = std::filesystem;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

const std::string kSsid32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ 12345"; // 32 bytes, NM's limit
const std::string kKey63 = "abcdefghijklmnopqrstuvwxyz-ABCDEFGHIJKLMNOPQRSTUVWXYZ_0123456 8";
const std::string kKey8 = "abcd1234";

std::string ethernetDhcpProfile() {
    return nmpeer::made({"type", "ethernet", "ifname", "eth0", "con-name", "Wired connection 1"});
}

std::string ethernetStaticProfile() {
    return nmpeer::made({"type", "ethernet", "ifname", "eth0", "con-name", "Plant LAN",
                         "connection.autoconnect-priority", "5", "ipv4.method", "manual",
                         "ipv4.addresses", "10.1.2.3/16", "ipv4.gateway", "10.1.0.1", "ipv4.dns",
                         "1.1.1.1 9.9.9.9", "ipv4.dns-search", "plant.lan"});
}

std::string wifiClientProfile() {
    return nmpeer::made({"type", "wifi", "ifname", "wlan0", "con-name", "Office", "ssid", "Office",
                         "wifi-sec.key-mgmt", "wpa-psk", "wifi-sec.psk", "OfficeKey77",
                         "connection.permissions", "user:orvik"});
}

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
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        files[e.path().filename().string()] = readFile(e.path().string());
    }
    return files;
}

class Interop : public ::testing::Test {
protected:
    void SetUp() override {
        if (!nmpeer::available()) {
            GTEST_FAIL() << "nmcli is missing: install network-manager (scripts/packages.txt)";
        }
    }

    // A new, empty connection directory for the next case.
    void fresh() {
        window.reset();
        scratch = std::make_unique<TempDir>();
    }
    const std::string& dir() const { return scratch->path(); }

    void put(const std::string& name, const std::string& bytes) {
        ASSERT_FALSE(bytes.empty()) << "nmcli did not make the profile " << name;
        writeFile(scratch->file(name), bytes);
    }

    // Opens the window over the directory; the caller enters values and saves.
    NetworkManagerWindow& open() {
        window = op::openWindow(dir(), &startup);
        return *window;
    }

    void TearDown() override { window.reset(); }

    std::unique_ptr<TempDir> scratch = std::make_unique<TempDir>();
    std::unique_ptr<NetworkManagerWindow> window;
    op::Output startup;
};

void expectReads(const nmpeer::Reading& nm, const char* group, const char* key,
                 const std::string& want) {
    std::optional<std::string> got = nm.get(group, key);
    EXPECT_TRUE(got.has_value()) << group << "." << key << " missing";
    if (got) {
        EXPECT_EQ(*got, want) << group << "." << key;
    }
}

void expectEthernet(const nmpeer::Reading& nm, const op::Ethernet& in, const std::string& prefix) {
    expectReads(nm, "connection", "id", "ethernet");
    expectReads(nm, "connection", "type", "ethernet");
    expectReads(nm, "connection", "interface-name", "eth0");
    expectReads(nm, "ipv4", "method", in.mode);
    if (in.mode == "manual") {
        expectReads(nm, "ipv4", "address1", in.ip + "/" + prefix + "," + in.gateway);
        std::vector<std::string> dns = nm.list("ipv4", "dns");
        EXPECT_EQ(dns, in.dns.empty() ? std::vector<std::string>{} : std::vector{in.dns});
    }
}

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
        EXPECT_EQ(nm.list("wifi-security", "proto"), std::vector<std::string>{"rsn"});
        EXPECT_EQ(nm.list("wifi-security", "group"), std::vector<std::string>{"ccmp"});
        EXPECT_EQ(nm.list("wifi-security", "pairwise"), std::vector<std::string>{"ccmp"});
        expectReads(nm, "ipv4", "method", "shared");
        expectReads(nm, "ipv4", "address1", address);
        EXPECT_FALSE(nm.get("connection", "permissions").has_value());
    } else {
        EXPECT_EQ(nm.list("connection", "permissions"), std::vector<std::string>{"user:orvik:"});
        expectReads(nm, "ipv4", "method", "auto");
    }
}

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
        TempDir local;
        fresh();
        const std::string original = c.start();
        put("Wired connection 1.nmconnection", original);
        NetworkManagerWindow& w = open();
        op::enterEthernet(w, c.in);
        bool saved = false;
        op::captured([&] { saved = w.saveSelectedEthernetMode(); });
        ASSERT_TRUE(saved);

        nmpeer::Reading nm;
        nmpeer::read(w.getWindowEthernetPath(), nm);
        ASSERT_TRUE(nm.accepted()) << nm.err << "\n" << readFile(w.getWindowEthernetPath());
        EXPECT_EQ(nm.err, "");
        expectEthernet(nm, c.in, c.prefix);

        if (c.keepsProfile) {
            // What the operator did not touch is still NetworkManager's.
            nmpeer::Reading before;
            writeFile(local.file("before"), original);
            nmpeer::read(local.file("before"), before);
            EXPECT_EQ(nm.get("connection", "uuid"), before.get("connection", "uuid"));
            EXPECT_EQ(nm.get("ipv4", "dns-search"), before.get("ipv4", "dns-search"));
        }
        window.reset();
    }
}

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
    const op::Ethernet eth[] = {
        {"manual", "192.168.10.20", "255.255.254.0", "192.168.10.1", "192.168.10.1"}, {"auto"}};
    const op::Wifi wifi[] = {{"infrastructure", "Yard Net", "yardkey-2024"},
                             {"ap", "Orvik-Yard", "apkey_2024", "10.0.5.1", "255.255.255.0", "6"}};
    int saves = 0;
    for (const fs::path& sample : profiles) {
        {
            // NetworkManager takes the sample as it is.
            nmpeer::Reading nm;
            nmpeer::read(sample.string(), nm);
            EXPECT_TRUE(nm.accepted()) << sample << ": " << nm.err;
        }
        for (int variant = 0; variant < 2; ++variant) {
            SCOPED_TRACE(sample.filename().string() + " variant " + std::to_string(variant));
            fresh();
            for (const fs::path& p : profiles) {
                writeFile(scratch->file(p.filename().string()), readFile(p.string()));
            }
            NetworkManagerWindow& w = open();
            const std::string type = ConnectionSettings::getInstance().readValue(
                "connection", "type", "", sample.string());
            bool saved = false;
            std::string path;
            if (type == "ethernet" &&
                w.getWindowEthernetPath().find(sample.filename().string()) != std::string::npos) {
                op::enterEthernet(w, eth[variant]);
                op::captured([&] { saved = w.saveSelectedEthernetMode(); });
                path = w.getWindowEthernetPath();
            } else if (type == "wifi" && w.getWindowWifiPath().find(sample.filename().string()) !=
                                             std::string::npos) {
                op::enterWifi(w, wifi[variant]);
                op::captured([&] { saved = w.saveSelectedWifiMode(); });
                path = w.getWindowWifiPath();
            } else {
                window.reset();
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
    EXPECT_GE(saves, 2) << "the window chose none of the sample profiles";
}

// Values the engine must quote: NetworkManager does not strip the quotes, so
// the SSID or key it holds is not the one typed.
const std::vector<std::string> kQuotedByEngine = {"Bar;Cafe", "Net#2", "say \"hi\" 1",
                                                  "trailing  "};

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
        EXPECT_NE(nm.ssid().value_or(""), value);
        EXPECT_NE(nm.get("wifi-security", "psk").value_or(""), value);
    }
}

// A Wi-Fi save that would hand NetworkManager a different value than the
// one typed stops with the Wi-Fi error dialog before any file is touched.
void expectRefused(NetworkManagerWindow& w, const std::string& dir,
                   const std::map<std::string, std::string>& before) {
    bool saved = true;
    op::captured([&] { saved = w.saveSelectedWifiMode(); });
    EXPECT_FALSE(saved);
    EXPECT_NE(w.getWifiErrorDialog(), nullptr);
    EXPECT_EQ(snapshot(dir), before) << "a refused save touched the connection directory";
}

TEST_F(Interop, WifiValuesNetworkManagerWouldMangleAreRefused) {
    struct Field {
        const char* name;
        op::Wifi in;
    };
    std::vector<Field> fields;
    for (const std::string& v : kQuotedByEngine) {
        fields.push_back({"client SSID", {"infrastructure", v, kKey8}});
        fields.push_back({"client key", {"infrastructure", "Office", v}});
        fields.push_back({"AP SSID", {"ap", v, kKey8, "192.168.4.1", "255.255.255.0"}});
    }
    fields.push_back({"AP key ending in a space",
                      {"ap", "Field-AP", "abcdefgh ", "192.168.4.1", "255.255.255.0"}});
    for (const Field& f : fields) {
        SCOPED_TRACE(std::string(f.name) + ": [" + f.in.ssid + "] [" + f.in.password + "]");
        fresh();
        put("Wired connection 1.nmconnection", ethernetDhcpProfile());
        // A mode change would first replace the profile by the template.
        put("wifi.nmconnection", f.in.mode == "ap" ? wifiApProfile() : wifiClientProfile());
        const auto before = snapshot(dir());
        NetworkManagerWindow& w = open();
        op::enterWifi(w, f.in);
        expectRefused(w, dir(), before);
        window.reset();
    }
}

// Values the app accepts must reach NetworkManager as typed; a value it cannot
// carry must be refused like the quoted ones. Leading blanks are dropped by
// every keyfile reader, and NetworkManager's reader turns backslash sequences
// into other characters.
TEST_F(Interop, EveryAcceptedWifiValueReachesNetworkManagerUnchanged) {
    const std::vector<op::Wifi> inputs = {
        {"infrastructure", " Lead", kKey8},
        {"infrastructure", "Line\\nBreak", kKey8},
        {"infrastructure", "Ends\\", kKey8},
        {"infrastructure", "Office", "  leadingkey"},
        {"infrastructure", "Office", "back\\nslash"},
        {"infrastructure", "Office", "back\\slash9"},
        {"ap", "Field-AP", " leading key", "192.168.4.1", "255.255.255.0"},
    };
    for (const op::Wifi& in : inputs) {
        SCOPED_TRACE(in.mode + ": [" + in.ssid + "] [" + in.password + "]");
        fresh();
        put("Wired connection 1.nmconnection", ethernetDhcpProfile());
        put("wifi.nmconnection", in.mode == "ap" ? wifiApProfile() : wifiClientProfile());
        const auto before = snapshot(dir());
        NetworkManagerWindow& w = open();
        op::enterWifi(w, in);
        bool saved = false;
        op::captured([&] { saved = w.saveSelectedWifiMode(); });
        if (!saved) {
            EXPECT_NE(w.getWifiErrorDialog(), nullptr);
            EXPECT_EQ(snapshot(dir()), before);
        } else {
            nmpeer::Reading nm;
            nmpeer::read(w.getWindowWifiPath(), nm);
            ASSERT_TRUE(nm.accepted()) << nm.err;
            EXPECT_EQ(nm.ssid().value_or("<none>"), in.ssid) << "saved, but the SSID changed";
            EXPECT_EQ(nm.get("wifi-security", "psk").value_or("<none>"), in.password)
                << "saved, but the key changed";
        }
        window.reset();
    }
}

} // namespace
