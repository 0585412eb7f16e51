// One whole save in process: the window built on a fresh copy of the sample
// profiles, the form filled as an operator would, then the save step timed.
// The same edit done with GKeyFile (one load, the same keys set, one save)
// is the reference. Marker opens of a path that cannot exist bracket the
// timed part, so that a system-call trace can be cut to it. The saves write
// the record at its fixed path in /tmp, which on a device is the handler's:
// the process works in a /tmp of its own, and does not run without one.
//
//   bench_save MODE SAMPLE_DIR REPEAT RESULT_FILE
//   MODE: ethernet | wifi-ap | gkeyfile-ethernet | gkeyfile-wifi-ap
#include <gtkmm.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "PrivateTmp.h"
#include "connection/ConnectionSettings.h"
#include "window/NetworkManagerWindow.h"

namespace fs = std::filesystem;

namespace {

const char* const ethernetIp = "192.168.10.77";
const char* const ethernetMask = "255.255.255.0";
const char* const ethernetGateway = "192.168.10.1";
const char* const ethernetDns = "9.9.9.9";
const char* const apIp = "192.168.4.1";
const char* const apMask = "255.255.255.0";
const char* const apChannel = "6";
const char* const apSsid = "Field-AP";
const char* const apPassword = "FieldPass2024";

void mark(const char* what) {
    const std::string path = std::string("/nonexistent/orvik-bench-") + what;
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd >= 0)
        ::close(fd);
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "bench_save: %s\n", why.c_str());
    std::exit(1);
}

// The Wi-Fi sample is an access point already; as a client profile it makes
// the access-point save start from the template, as on a change of mode.
void makeClientProfile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    if (text.find("type=wifi\n") == std::string::npos)
        return;
    const std::string from = "mode=ap\n";
    const auto at = text.find(from);
    if (at != std::string::npos)
        text.replace(at, from.size(), "mode=infrastructure\n");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The copies lie where they would without the private /tmp (on the same
// file system as before), in a directory made before it.
std::string workDir;

std::string copySamples(const std::string& samples) {
    std::string pattern = workDir + "/run-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        fail("mkdtemp failed");
    const std::string dir = pattern + "/Ethernet_Test_Connections";
    fs::create_directory(dir);
    for (const auto& entry : fs::directory_iterator(samples)) {
        if (!entry.is_regular_file())
            continue;
        const fs::path target = fs::path(dir) / entry.path().filename();
        fs::copy_file(entry.path(), target);
        chmod(target.c_str(), 0600);
        makeClientProfile(target);
    }
    return dir;
}

// Every entry below `root`, depth first, in widget order.
void collectEntries(Gtk::Widget& root, std::vector<Gtk::Entry*>& found) {
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* entry = dynamic_cast<Gtk::Entry*>(child))
            found.push_back(entry);
        collectEntries(*child, found);
    }
}

// The client panel offers no setters: type into its entries as the operator
// does. The SSID entry shows its text, the password entry masks it.
void typeWifiCredentials(WifiCredentials& panel) {
    std::vector<Gtk::Entry*> entries;
    collectEntries(panel, entries);
    Gtk::Entry* ssid = nullptr;
    Gtk::Entry* password = nullptr;
    for (Gtk::Entry* entry : entries)
        (entry->get_visibility() ? ssid : password) = entry;
    if (!ssid || !password)
        fail("SSID and password entries not found");
    ssid->set_text(apSsid);
    password->set_text(apPassword);
}

void fillEthernet(NetworkManagerWindow& window) {
    window.getNotebook().set_current_page(0);
    window.getEthernetGrid().getEthernetIPModeBox().getStaticButton().set_active(true);
    EthernetCredentialsBox& form = window.getEthernetGrid().getEthernetCredentialsBox();
    form.setIpAddress(ethernetIp);
    form.setSubnetMask(ethernetMask);
    form.setGateway(ethernetGateway);
    form.setDnsServer(ethernetDns);
    if (window.getSelectedEthernetMode() != "manual")
        fail("the static Ethernet mode could not be selected");
}

void fillAccessPoint(NetworkManagerWindow& window) {
    window.getNotebook().set_current_page(1);
    window.getWifiGrid().getWifiModeBox().getAccessPointButton().set_active(true);
    APCredentials& ap = window.getWifiGrid().getAPCredentials();
    ap.setIpAddress(apIp);
    ap.setSubnetMask(apMask);
    ap.setChannel(apChannel);
    typeWifiCredentials(window.getWifiGrid().getWifiCredentials());
    if (window.getSelectedWifiMode() != "ap")
        fail("the access-point mode could not be selected");
}

using Keys = std::vector<std::pair<std::pair<const char*, const char*>, std::string>>;

// The keys the two writers set, with the values the form above gives.
Keys ethernetKeys() {
    return {{{"connection", "id"}, "ethernet"},
            {{"connection", "type"}, "ethernet"},
            {{"connection", "autoconnect-priority"}, "-999"},
            {{"connection", "autoconnect"}, "true"},
            {{"connection", "interface-name"}, "eth0"},
            {{"ipv4", "method"}, "manual"},
            {{"ipv4", "address1"}, std::string(ethernetIp) + "/24," + ethernetGateway},
            {{"ipv4", "dns"}, ethernetDns},
            {{"ipv6", "addr-gen-mode"}, "stable-privacy"},
            {{"ipv6", "method"}, "auto"}};
}

Keys accessPointKeys() {
    return {{{"connection", "id"}, "Hotspot"},
            {{"connection", "type"}, "wifi"},
            {{"connection", "autoconnect"}, "true"},
            {{"connection", "interface-name"}, "wlan0"},
            {{"wifi", "mode"}, "ap"},
            {{"wifi", "ssid"}, apSsid},
            {{"wifi", "band"}, "bg"},
            {{"wifi", "channel"}, apChannel},
            {{"wifi-security", "group"}, "ccmp;"},
            {{"wifi-security", "key-mgmt"}, "wpa-psk"},
            {{"wifi-security", "pairwise"}, "ccmp;"},
            {{"wifi-security", "proto"}, "rsn;"},
            {{"wifi-security", "psk"}, apPassword},
            {{"ipv4", "method"}, "shared"},
            {{"ipv4", "address1"}, std::string(apIp) + "/24,192.168.4.1"},
            {{"ipv6", "addr-gen-mode"}, "stable-privacy"},
            {{"ipv6", "method"}, "ignore"}};
}

bool gkeyfileEdit(const std::string& path, const Keys& keys) {
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    bool ok = g_key_file_load_from_file(
        file, path.c_str(), GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS),
        &error);
    if (ok) {
        for (const auto& key : keys)
            g_key_file_set_string(file, key.first.first, key.first.second, key.second.c_str());
        ok = g_key_file_save_to_file(file, path.c_str(), &error);
    }
    if (error) {
        std::fprintf(stderr, "GKeyFile: %s\n", error->message);
        g_error_free(error);
    }
    g_key_file_free(file);
    return ok;
}

double timed(const std::function<bool()>& work) {
    mark("begin");
    const auto start = std::chrono::steady_clock::now();
    const bool ok = work();
    const auto end = std::chrono::steady_clock::now();
    mark("end");
    if (!ok)
        fail("the save failed");
    return std::chrono::duration<double, std::milli>(end - start).count();
}

double runOnce(const std::string& mode, const std::string& samples) {
    const std::string dir = copySamples(samples);
    setenv("ORVIK_NETWORKMANAGER_DEBUG_PATH", dir.c_str(), 1);
    ConnectionSettings& settings = ConnectionSettings::getInstance();
    settings.init(1);

    double ms = 0;
    if (mode == "ethernet" || mode == "wifi-ap") {
        auto window = std::make_unique<NetworkManagerWindow>();
        if (mode == "ethernet") {
            fillEthernet(*window);
            ms = timed([&] { return window->saveEthernetMode("manual"); });
        } else {
            fillAccessPoint(*window);
            ms = timed([&] { return window->saveWifiMode("ap"); });
        }
    } else if (mode == "gkeyfile-ethernet") {
        const std::string path = settings.getEthernetPath();
        if (path.empty())
            fail("no Ethernet profile among the samples");
        ms = timed([&] { return gkeyfileEdit(path, ethernetKeys()); });
    } else if (mode == "gkeyfile-wifi-ap") {
        // As the window does on a change of mode: a fresh profile from the
        // template in place of the old one, then the keys.
        const std::string old = settings.getWifiPath();
        ms = timed([&] {
            if (!settings.createDefaultWifiConnection())
                return false;
            if (!old.empty() && old != settings.getWifiPath())
                std::remove(old.c_str());
            return gkeyfileEdit(settings.getWifiPath(), accessPointKeys());
        });
    } else {
        fail("unknown mode " + mode);
    }

    std::error_code ignored;
    fs::remove_all(fs::path(dir).parent_path(), ignored);
    return ms;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc != 5)
        fail("usage: bench_save MODE SAMPLE_DIR REPEAT RESULT_FILE");
    const std::string mode = argv[1];
    const std::string samples = argv[2];
    const int repeat = std::atoi(argv[3]);
    std::ofstream result(argv[4]);

    // The trace lines of the program are part of its work, but not of the report.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);

    const char* base = std::getenv("TMPDIR");
    const std::string parent = base && *base ? base : "/tmp";
    std::string pattern = parent + "/orvik-save-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        fail("mkdtemp failed");
    workDir = pattern;
    // Held from before the namespace: the work directory is removed from the
    // shared file system, where a bind mount of it does not reach.
    const int parentFd = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const std::string workName = fs::path(workDir).filename().string();
    auto removeWorkDir = [&] {
        if (parentFd >= 0)
            ::unlinkat(parentFd, workName.c_str(), AT_REMOVEDIR);
    };
    if (!testsupport::usePrivateTmpKeeping(workDir)) {
        removeWorkDir();
        fail("no private /tmp here (it needs root and mount namespaces); the save would "
             "write the machine's /tmp/ethernetUpdateSettings");
    }

    auto app = Gtk::Application::create("io.orvik.NetworkManager.BenchSave");
    app->register_application();
    gtk_init();

    for (int i = 0; i < repeat; ++i)
        result << runOnce(mode, samples) << "\n";
    removeWorkDir();
    return result.good() ? 0 : 1;
}
