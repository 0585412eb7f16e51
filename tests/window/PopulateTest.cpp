// Filling the static-address and access-point fields from the keyfiles.
#include "WindowTestSupport.h"

using namespace windowtest;

namespace {

// Writes keyfiles to a scratch directory, builds the window over them and compares the address,
// mask, gateway, DNS and channel fields with the rows of two tables. The Ethernet test looks
// twice: after construction, when the entries began empty, and after a direct second call over old
// text, where a cleared entry can be told from an untouched one. The access-point test looks once,
// after construction. Printed text is compared too, so changing a message in the window breaks
// rows here.
const std::string kKeep = "<as before>";

// out and err are the whole output of the second run, but need only occur somewhere in what
// construction printed. An empty err is found in any text, so it is held strictly on the second
// run alone.
struct EthernetCase {
    const char* name;
    std::string ipv4; // body of the [ipv4] section
    bool clearMode;   // run with no Ethernet mode recorded
    std::string out;
    std::string err;
    std::string ip, mask, gateway, dns; // kKeep: entry not touched
};

std::string staticLines(const std::string& address) {
    return "populateEthernetSettingsFromFile called with mode: manual\n"
           "ETHERNET_STATIC_MODE constant: manual\n"
           "Ethernet mode matches static.\n"
           "Read fullEthernetAddress: " +
           address + "\nPopulated Ethernet settings successfully.\n";
}

class PopulateEthernet : public WindowFixture,
                         public ::testing::WithParamInterface<EthernetCase> {};

// Run once by the constructor over empty entries, and once more over filled
// entries to see which ones are left alone.
TEST_P(PopulateEthernet, FillsFieldsFromAddressAndFirstDnsServer) {
    const EthernetCase& c = GetParam();
    // The row's text goes straight after the section header, so it brings its own line ends and
    // its method line.
    put("wired.nmconnection", "[connection]\nid=ethernet\ntype=ethernet\n\n[ipv4]\n" + c.ipv4);
    open();
    EthernetCredentialsBox& box = win().getEthernetGrid().getEthernetCredentialsBox();
    // Entries start empty, so an untouched one reads as "" after construction; kKeep and "" mean
    // the same at this point.
    auto asBuilt = [](const std::string& v) { return v == kKeep ? std::string() : v; };
    if (!c.clearMode) {
        EXPECT_EQ(box.getIpAddress().raw(), asBuilt(c.ip));
        EXPECT_EQ(box.getSubnetMask().raw(), asBuilt(c.mask));
        EXPECT_EQ(box.getGateway().raw(), asBuilt(c.gateway));
        EXPECT_EQ(box.getDnsServer().raw(), asBuilt(c.dns));
        EXPECT_NE(startup.out.find(c.out), std::string::npos) << startup.out;
        EXPECT_NE(startup.err.find(c.err), std::string::npos) << startup.err;
    } else {
        // The keyfile says manual, so construction runs with that mode and its output cannot match
        // this row. Passing an empty mode leaves none recorded; what that prints is captured here
        // to keep it out of o.
        captured([&] { win().updateLayoutForMode(""); });
    }

    // None of these texts is an expected value, so a kept entry cannot pass for a filled one. The
    // DHCP row relies on it: three entries keep their old text and DNS turns empty.
    box.setIpAddress("old-ip");
    box.setSubnetMask("old-mask");
    box.setGateway("old-gateway");
    box.setDnsServer("old-dns");
    const Output o = captured([&] { win().populateEthernetSettingsFromFile(); });

    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err);
    // For kKeep with "old-ip" this gives "old-ip"; for "" it gives "", which asks for a cleared
    // entry.
    auto expected = [](const std::string& v, const char* old) { return v == kKeep ? old : v; };
    EXPECT_EQ(box.getIpAddress().raw(), expected(c.ip, "old-ip"));
    EXPECT_EQ(box.getSubnetMask().raw(), expected(c.mask, "old-mask"));
    EXPECT_EQ(box.getGateway().raw(), expected(c.gateway, "old-gateway"));
    EXPECT_EQ(box.getDnsServer().raw(), expected(c.dns, "old-dns"));
}

// Ends with a newline so that rows can append their dns line. The prefix 24 means 24 leading one
// bits, hence 255.255.255.0.
const std::string kAddress = "address1=192.168.1.10/24,192.168.1.1\n";

INSTANTIATE_TEST_SUITE_P(
    Table, PopulateEthernet,
    ::testing::Values(
        EthernetCase{"ListWithTrailingSeparator",
                     kAddress + "dns=8.8.8.8;8.8.4.4;\nmethod=manual\n", false,
                     staticLines("192.168.1.10/24,192.168.1.1"), "", "192.168.1.10",
                     "255.255.255.0", "192.168.1.1", "8.8.8.8"},
        EthernetCase{"QuotedList", kAddress + "dns=\"8.8.8.8;8.8.4.4;\"\nmethod=manual\n", false,
                     staticLines("192.168.1.10/24,192.168.1.1"), "", "192.168.1.10",
                     "255.255.255.0", "192.168.1.1", "8.8.8.8"},
        EthernetCase{"LeadingSeparators", kAddress + "dns=\";, 1.1.1.1\"\nmethod=manual\n", false,
                     staticLines("192.168.1.10/24,192.168.1.1"), "", "192.168.1.10",
                     "255.255.255.0", "192.168.1.1", "1.1.1.1"},
        EthernetCase{"NoDns", "address1=10.0.0.5/8,10.0.0.1\nmethod=manual\n", false,
                     staticLines("10.0.0.5/8,10.0.0.1"), "", "10.0.0.5", "255.0.0.0", "10.0.0.1",
                     ""},
        EthernetCase{"NoGatewayPart", "address1=192.168.1.10/24\ndns=1.1.1.1\nmethod=manual\n",
                     false, staticLines("192.168.1.10/24"), "", "192.168.1.10", "255.255.255.0", "",
                     "1.1.1.1"},
        // NetworkManager applies a separate gateway key over the address's part.
        EthernetCase{"SeparateGatewayKey",
                     "address1=10.4.4.4/24\ngateway=10.4.4.1\nmethod=manual\n", false,
                     staticLines("10.4.4.4/24"), "", "10.4.4.4", "255.255.255.0", "10.4.4.1", ""},
        EthernetCase{"GatewayKeyWinsOverAddressPart",
                     "address1=10.4.4.4/24,10.4.4.254\ngateway=10.4.4.1\nmethod=manual\n", false,
                     staticLines("10.4.4.4/24,10.4.4.254"), "", "10.4.4.4", "255.255.255.0",
                     "10.4.4.1", ""},
        EthernetCase{"OlderAddressesKey", "addresses1=10.5.5.5/16,10.5.0.1\nmethod=manual\n", false,
                     staticLines("10.5.5.5/16,10.5.0.1"), "", "10.5.5.5", "255.255.0.0", "10.5.0.1",
                     ""},
        EthernetCase{"StaticWithoutAddress", "dns=8.8.8.8\nmethod=manual\n", false,
                     "populateEthernetSettingsFromFile called with mode: manual\n"
                     "ETHERNET_STATIC_MODE constant: manual\n"
                     "Ethernet mode matches static.\n",
                     "Error: No Ethernet address information found in the configuration file.\n",
                     kKeep, kKeep, kKeep, kKeep},
        EthernetCase{"DhcpClearsOnlyDns", kAddress + "dns=8.8.8.8\nmethod=auto\n", false,
                     "populateEthernetSettingsFromFile called with mode: auto\n"
                     "ETHERNET_STATIC_MODE constant: manual\n"
                     "Ethernet mode is dynamic; no manual settings to populate.\n",
                     "", kKeep, kKeep, kKeep, ""},
        EthernetCase{"NoModeRecorded", kAddress + "method=manual\n", true,
                     "populateEthernetSettingsFromFile called with mode: \n"
                     "ETHERNET_STATIC_MODE constant: manual\n",
                     "Error: Ethernet mode not set. Cannot populate settings.\n", kKeep, kKeep,
                     kKeep, kKeep}),
    [](const ::testing::TestParamInfo<EthernetCase>& info) {
        // GoogleTest wants these names unique within the suite and free of spaces and punctuation.
        return std::string(info.param.name);
    });

// channel is text, with "0" where no channel is taken from the file. err is the whole error output
// of construction, not a part of it.
struct AccessPointCase {
    const char* name;
    std::string wifi; // body of the [wifi] section
    std::string ipv4; // body of the [ipv4] section
    std::string ip, mask, channel;
    std::string err;
};

class PopulateAccessPoint : public WindowFixture,
                            public ::testing::WithParamInterface<AccessPointCase> {};

TEST_P(PopulateAccessPoint, FillsAddressMaskAndChannel) {
    const AccessPointCase& c = GetParam();
    // A DHCP wired file adds no error of its own, which matters because startup.err is compared
    // whole below.
    put("wired.nmconnection", kDhcpEthernet);
    put("hotspot.nmconnection",
        "[connection]\nid=Hotspot\ntype=wifi\n\n[wifi]\n" + c.wifi + "\n[ipv4]\n" + c.ipv4);
    open();

    APCredentials& ap = win().getWifiGrid().getAPCredentials();
    EXPECT_EQ(ap.getIpAddress().raw(), c.ip);
    EXPECT_EQ(ap.getSubnetMask().raw(), c.mask);
    EXPECT_EQ(ap.getChannel(), c.channel);
    EXPECT_EQ(startup.err, c.err);
}

const std::string kApAddress = "address1=10.42.0.1/24,10.42.0.1\nmethod=shared\n";

// The file's channel counts only together with band=bg: channel 36 with band=a and channel 6 with
// no band both give "0". The client row has a complete address, yet its fields stay empty because
// the mode is not ap.
INSTANTIATE_TEST_SUITE_P(
    Table, PopulateAccessPoint,
    ::testing::Values(
        AccessPointCase{"Band24", "band=bg\nchannel=6\nmode=ap\n", kApAddress, "10.42.0.1",
                        "255.255.255.0", "6", ""},
        AccessPointCase{"Band5UsesAuto", "band=a\nchannel=36\nmode=ap\n", kApAddress, "10.42.0.1",
                        "255.255.255.0", "0", ""},
        AccessPointCase{"Band24WithoutChannel", "band=bg\nmode=ap\n", kApAddress, "10.42.0.1",
                        "255.255.255.0", "0", ""},
        AccessPointCase{"NoBandUsesAuto", "channel=6\nmode=ap\n", kApAddress, "10.42.0.1",
                        "255.255.255.0", "0", ""},
        // A hotspot as NetworkManager writes it.
        AccessPointCase{"NoGatewayPart", "band=bg\nchannel=11\nmode=ap\n",
                        "address1=10.42.0.1/24\n", "10.42.0.1", "255.255.255.0", "11", ""},
        AccessPointCase{"OlderAddressesKey", "band=bg\nchannel=3\nmode=ap\n",
                        "addresses1=10.9.0.1/16\n", "10.9.0.1", "255.255.0.0", "3", ""},
        AccessPointCase{"ClientIsNotFilled", "band=bg\nchannel=6\nmode=infrastructure\n",
                        kApAddress, "", "", "0", ""}),
    [](const ::testing::TestParamInfo<AccessPointCase>& info) {
        return std::string(info.param.name);
    });

} // namespace
