// The two writers, the record in /tmp, the quote fix-up and "Save And Exit",
// on scratch keyfiles with a fake permissions handler on a private PATH.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include "TestSupport.h"
#include "connection/ConnectionSettings.h"
#include "window/NetworkManagerWindow.h"

using testsupport::Capture;
using testsupport::kEthernetTemplate;
using testsupport::kWifiTemplate;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// An absolute name outside the scratch directories, so it outlives a test that leaves it behind.
// SetUp and TearDown both clear it, and a test that loops over several saves has to clear it
// between rounds itself.
const std::string kRecordPath = "/tmp/ethernetUpdateSettings";

// The static example: 192.168.1.50, 255.255.255.0, 192.168.1.1, DNS 8.8.8.8.
const std::string kEthernetStaticFromTemplate = "[connection]\n"
                                                "id=ethernet\n"
                                                "type=ethernet\n"
                                                "autoconnect-priority=-999\n"
                                                "interface-name=eth0\n"
                                                "\n"
                                                "autoconnect=true\n"
                                                "[ethernet]\n"
                                                "\n"
                                                "[ipv4]\n"
                                                "method=manual\n"
                                                "\n"
                                                "address1=192.168.1.50/24,192.168.1.1\n"
                                                "dns=8.8.8.8\n"
                                                "[ipv6]\n"
                                                "addr-gen-mode=stable-privacy\n"
                                                "method=auto\n"
                                                "\n"
                                                "[proxy]";

// The same profile as the static one, but with method=auto and neither address1 nor dns. Both
// constants end at "[proxy]" without a newline: that is what the writer alone leaves. After a
// whole save the tests compare with this text plus "\n".
const std::string kEthernetDhcpFromTemplate = "[connection]\n"
                                              "id=ethernet\n"
                                              "type=ethernet\n"
                                              "autoconnect-priority=-999\n"
                                              "interface-name=eth0\n"
                                              "\n"
                                              "autoconnect=true\n"
                                              "[ethernet]\n"
                                              "\n"
                                              "[ipv4]\n"
                                              "method=auto\n"
                                              "\n"
                                              "[ipv6]\n"
                                              "addr-gen-mode=stable-privacy\n"
                                              "method=auto\n"
                                              "\n"
                                              "[proxy]";

// SSID Field-AP, channel Auto, 192.168.4.20 / 255.255.255.0, password abcdefgh1.
const std::string kWifiApFromTemplate = "[connection]\n"
                                        "id=Hotspot\n"
                                        "type=wifi\n"
                                        "interface-name=wlan0\n"
                                        "autoconnect=true\n"
                                        "[wifi]\n"
                                        "ssid=Field-AP\n"
                                        "mode=ap\n"
                                        "band=bg\n"
                                        "channel=0\n"
                                        "[ipv4]\n"
                                        "method=shared\n"
                                        "address1=192.168.4.20/24,192.168.4.1\n"
                                        "[proxy]\n"
                                        "[wifi-security]\n"
                                        "group=\"ccmp;\"\n"
                                        "key-mgmt=wpa-psk\n"
                                        "pairwise=\"ccmp;\"\n"
                                        "proto=\"rsn;\"\n"
                                        "psk=abcdefgh1\n"
                                        "[ipv6]\n"
                                        "addr-gen-mode=stable-privacy\n"
                                        "method=ignore\n";

// SSID HomeNet, password secretpass.
const std::string kWifiClientFromTemplate = "[connection]\n"
                                            "id=Orvik\n"
                                            "type=wifi\n"
                                            "interface-name=wlan0\n"
                                            "autoconnect=true\n"
                                            "permissions=\"user:orvik:;\"\n"
                                            "[wifi]\n"
                                            "ssid=HomeNet\n"
                                            "mode=infrastructure\n"
                                            "[ipv4]\n"
                                            "method=auto\n"
                                            "[proxy]\n"
                                            "[wifi-security]\n"
                                            "auth-alg=open\n"
                                            "key-mgmt=wpa-psk\n"
                                            "psk=secretpass\n"
                                            "[ipv6]\n"
                                            "addr-gen-mode=stable-privacy\n"
                                            "method=auto\n";

const std::string kStaticRecord = "00 C0 A8 01 32 FF FF FF 00 C0 A8 01 01 ";
// 01 marks DHCP and the twelve bytes after it are zero. Dropping the first three characters leaves
// just those zeros, which one test uses to build the record of a static save without a usable
// address.
const std::string kDhcpRecord = "01 00 00 00 00 00 00 00 00 00 00 00 00 ";

// A profile as a device carries it: keys the program never writes, comments,
// blank lines and a section of its own.
const std::string kRealisticEthernet = "# provisioned at the factory\n"
                                       "[connection]\n"
                                       "id=ethernet\n"
                                       "uuid=5b1c3f0e-1111-2222-3333-444455556666\n"
                                       "type=ethernet\n"
                                       "autoconnect-priority=-999\n"
                                       "autoconnect=true\n"
                                       "interface-name=eth0\n"
                                       "timestamp=1700000000\n"
                                       "\n"
                                       "[ethernet]\n"
                                       "mac-address=00:11:22:33:44:55\n"
                                       "\n"
                                       "[ipv4]\n"
                                       "method=manual\n"
                                       "address1=10.0.0.5/24,10.0.0.1\n"
                                       "dns=10.0.0.1\n"
                                       "; keep this comment\n"
                                       "may-fail=false\n"
                                       "\n"
                                       "[ipv6]\n"
                                       "addr-gen-mode=stable-privacy\n"
                                       "method=auto\n"
                                       "\n"
                                       "[x-vendor]\n"
                                       "note=keep \"this\" as it is\n"
                                       "\n"
                                       "[proxy]\n";

// The list in permissions stands without quotes and one key is commented out. A save that stays in
// client mode has to leave both as they are and change nothing but the ssid and psk lines, so the
// tests derive the expected file by replacing those two.
const std::string kRealisticClient = "[connection]\n"
                                     "id=Orvik\n"
                                     "uuid=0f0e0d0c-aaaa-bbbb-cccc-ddddeeeeffff\n"
                                     "type=wifi\n"
                                     "autoconnect=true\n"
                                     "interface-name=wlan0\n"
                                     "permissions=user:orvik:;\n"
                                     "timestamp=1700000001\n"
                                     "\n"
                                     "[wifi]\n"
                                     "mode=infrastructure\n"
                                     "ssid=OldNet\n"
                                     "# hidden=true\n"
                                     "\n"
                                     "[wifi-security]\n"
                                     "auth-alg=open\n"
                                     "key-mgmt=wpa-psk\n"
                                     "psk=oldpassword\n"
                                     "\n"
                                     "[ipv4]\n"
                                     "method=auto\n"
                                     "\n"
                                     "[ipv6]\n"
                                     "addr-gen-mode=stable-privacy\n"
                                     "method=auto\n"
                                     "\n"
                                     "[proxy]\n";

// The id is "ethernet" while many tests store the profile as Wired.nmconnection. A handler call
// with "ethernet" and a file still named Wired therefore show that the id comes from the contents
// and not from the file name.
const std::string kStaticEthernet = "[connection]\nid=ethernet\ntype=ethernet\n"
                                    "autoconnect-priority=-999\nautoconnect=true\n"
                                    "interface-name=eth0\n[ipv4]\nmethod=manual\n"
                                    "address1=192.168.1.50/24,192.168.1.1\ndns=8.8.8.8\n"
                                    "[ipv6]\naddr-gen-mode=stable-privacy\nmethod=auto\n";

// Its id is "Wired", which differs from the template's. After a switch to static the handler must
// be given "ethernet", so the id tells whether the profile was started afresh from the template.
const std::string kDhcpEthernet = "[connection]\nid=Wired\ntype=ethernet\n[ipv4]\nmethod=auto\n";

// SSID and password are the ones in the expected access point profile. A test that switches this
// client profile to access point mode can therefore fill in the address alone and still compare
// the whole file.
const std::string kClientWifi = "[connection]\nid=Home\ntype=wifi\ninterface-name=wlan0\n"
                                "[wifi]\nmode=infrastructure\nssid=Field-AP\n"
                                "[wifi-security]\npsk=abcdefgh1\n";

// Already an access point, with channel 6 and address 192.168.4.20. It serves as the start for
// address cases that need no mode change, and for the switch back to client mode.
const std::string kApWifi = "[connection]\nid=Hotspot\ntype=wifi\ninterface-name=wlan0\n"
                            "[wifi]\nmode=ap\nssid=Field-AP\nband=bg\nchannel=6\n"
                            "[wifi-security]\npsk=abcdefgh1\n"
                            "[ipv4]\nmethod=shared\naddress1=192.168.4.20/24,192.168.4.1\n";

// Every fork of the process is a handler start; the window's visibility at
// that moment tells whether it was hidden before or after the call.
NetworkManagerWindow* windowUnderTest = nullptr;
// One entry for each fork made while a window is registered. Comparing the whole vector checks two
// things at once: {false} means exactly one handler was started and the window was already hidden
// by then, {true} that it was still showing.
std::vector<bool> visibleAtFork;
// Runs in the parent just before the fork, so it sees the window as it is at that moment. Without
// a registered window nothing is recorded, which keeps forks made while a window is being built or
// destroyed out of the count.
void noteFork() {
    if (windowUnderTest != nullptr) {
        visibleAtFork.push_back(windowUnderTest->get_visible());
    }
}
// A hook set with pthread_atfork cannot be taken back, so it is registered once for the process
// and not once per test, which would record each fork several times. The result is kept because a
// failure here can only be reported later, in SetUp.
const int forkHookRegistered = pthread_atfork(noteFork, nullptr, nullptr);

// Equal bytes do not prove that a file was left alone. A replacement through a rename changes the
// inode, and a rewrite in place changes the modification time, so the three together tell "not
// touched" from "written again with the same content".
struct FileState {
    std::string bytes;
    ino_t inode;
    timespec mtime;
};

// Maps each name in the directory to its state. Comparing two snapshots also finds files that were
// added or removed, such as a temporary left behind. It does not descend into subdirectories, so
// tests that plant a file inside one check that file separately.
std::map<std::string, FileState> snapshot(const std::string& directory) {
    std::map<std::string, FileState> result;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        // lstat describes a link itself and not what it points to, so a link replaced by a regular
        // file shows up as a change.
        struct stat st {};
        lstat(entry.path().c_str(), &st);
        // Only regular files are read. Anything else, a link included, gets the text "<dir>", and
        // its inode and time still take part in the comparison.
        result[entry.path().filename()] = {S_ISREG(st.st_mode) ? readFile(entry.path()) : "<dir>",
                                           st.st_ino, st.st_mtim};
    }
    return result;
}

// The comparison of two snapshot maps uses this for their values. The nanoseconds matter: two
// writes within one second differ in nothing else when the bytes are equal and the file was
// rewritten in place.
bool operator==(const FileState& a, const FileState& b) {
    return a.bytes == b.bytes && a.inode == b.inode && a.mtime.tv_sec == b.mtime.tv_sec &&
           a.mtime.tv_nsec == b.mtime.tv_nsec;
}

// Looks at the name itself and does not follow a link, which lets callers check that a planted
// link became a regular file. If the name is missing the test is marked as failed, but it runs on
// with a zeroed result.
struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

// The temporaries a record write may leave in /tmp, by name, sorted.
std::vector<std::string> recordTemporaries() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp")) {
        const std::string name = entry.path().filename().string();
        // rfind with position 0 can match only at the very start, so this is a prefix test. The
        // record's own name has no leading dot and is not counted as a temporary.
        if (name.rfind(".ethernetUpdateSettings", 0) == 0) {
            names.push_back(name);
        }
    }
    // Directory order is not defined. Sorting lets a caller compare the list taken before a save
    // with the one taken after it.
    std::sort(names.begin(), names.end());
    return names;
}

// The value line of a key, or "" when the file has none.
std::string lineOf(const std::string& bytes, const std::string& key) {
    // Walks the text line by line and returns the first line that begins with the key and "=".
    // Sections are not looked at, so a key found in several sections, such as method, gives the
    // first one. A missing key gives "", while a key with an empty value gives "dns=", so the two
    // stay distinct.
    std::string::size_type start = 0;
    while (start < bytes.size()) {
        std::string::size_type end = bytes.find('\n', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        const std::string line = bytes.substr(start, end - start);
        // Including the "=" keeps a longer key from matching: for "dns" the first four characters
        // must be "dns=", so a line "dns-search=x" is passed over. A line shorter than that simply
        // does not match.
        if (line.compare(0, key.size() + 1, key + "=") == 0) {
            return line;
        }
        // After a last line without a newline, end is the size of the text and start becomes one
        // more, which ends the loop.
        start = end + 1;
    }
    return "";
}

void removeRecord() {
    struct stat st {};
    // lstat also finds a link whose target does not exist, which a following stat would report as
    // missing. The unlink removes the link, a file or a FIFO, but not a directory: a test that
    // puts a directory here must remove it before it ends.
    if (lstat(kRecordPath.c_str(), &st) == 0) {
        ASSERT_EQ(unlink(kRecordPath.c_str()), 0) << "cannot clear " << kRecordPath;
    }
}

// Standard output and error into pipes: pipes are not limited by
// RLIMIT_FSIZE, so the lines of a save under a file size limit still arrive.
class PipeCapture {
public:
    PipeCapture() {
        // Whatever is still buffered belongs to the output before the capture and must go out
        // first. Otherwise it would be flushed into the pipe later and be taken for the output of
        // the save.
        std::fflush(nullptr);
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(pipe(pipes_[i]), 0);
            // Nothing reads the pipe until the capture ends, so a writer would block for good once
            // the pipe is full. The capacity is raised to 1 << 20, which is 1048576 bytes, to
            // leave ample room.
            fcntl(pipes_[i][0], F_SETPIPE_SZ, 1 << 20);
            saved_[i] = dup(i + 1);
            // Index 0 stands for descriptor 1 and index 1 for descriptor 2. Once the extra write
            // end is closed, the standard descriptor is this process's one remaining write end,
            // and finish can bring about the end of input by restoring it.
            dup2(pipes_[i][1], i + 1);
            close(pipes_[i][1]);
        }
    }
    ~PipeCapture() { finish(); }
    // Asking for either text ends the capture of both streams, so output printed after the first
    // call goes to the real descriptors again. The references stay valid as long as the object
    // does.
    const std::string& out() { return finish()[0]; }
    const std::string& err() { return finish()[1]; }

private:
    const std::array<std::string, 2>& finish() {
        // The descriptors can be restored and closed just once. Later calls, the one from the
        // destructor among them, return the text already collected.
        if (!done_) {
            std::fflush(nullptr);
            for (int i = 0; i < 2; ++i) {
                // Putting the saved descriptor back closes the pipe's write end in this process.
                // This must come before the read loop, which ends only when no write end is open
                // any more; a child that inherited one would delay that until it exits.
                dup2(saved_[i], i + 1);
                close(saved_[i]);
                char buffer[4096];
                ssize_t n;
                while ((n = read(pipes_[i][0], buffer, sizeof buffer)) > 0) {
                    text_[i].append(buffer, n);
                }
                close(pipes_[i][0]);
            }
            done_ = true;
        }
        return text_;
    }

    int pipes_[2][2];
    int saved_[2];
    bool done_ = false;
    std::array<std::string, 2> text_;
};

// Keeps every regular file the process writes below `bytes` for its lifetime.
class FileSizeLimit {
public:
    // Past the limit a write normally raises SIGXFSZ, which ends the process. With the signal
    // ignored the write fails with EFBIG, "File too large", and the program's own error path can
    // be tested. The signal is therefore ignored before the limit is set, and restored after the
    // limit is lifted.
    explicit FileSizeLimit(rlim_t bytes) {
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit limited = previous_;
        // Only the soft limit is lowered. The hard limit stays, so the destructor can raise the
        // soft one again without special rights.
        limited.rlim_cur = bytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

// The usual order is useKeyfiles, open, edits in the forms, clickSave, and then checks on files,
// dialogs and handlerCalls. useKeyfiles has to come before open, because the window's forms show
// the settings loaded by then. The settings object is shared by the whole process, so each test
// loads it afresh from its own directory.
class SaveFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the hook visibleAtFork would stay empty and expectStillOpen would pass even if a
        // handler had been started. The failed assertion in SetUp keeps the test body from running
        // at all.
        ASSERT_EQ(forkHookRegistered, 0);
        handlerLog = bin.file("handler.log");
        const std::string handler = bin.file("orvik-network-permissions-handler");
        writeFile(handler, "#!/bin/sh\nline=\nfor a in \"$@\"; do line=\"$line[$a]\"; done\n"
                           "printf '%s\\n' \"$line\" >> '" +
                               handlerLog + "'\n");
        chmod(handler.c_str(), 0755);
        // The scratch directory comes first, so its handler is found before one installed in the
        // system directories. Those stay on the path for the tools that a started process may
        // need.
        setenv("PATH", (bin.path() + ":/usr/bin:/bin").c_str(), 1);
        // The vector is shared by all tests of the process and would still hold the forks of the
        // previous one.
        visibleAtFork.clear();
        removeRecord();
    }

    void TearDown() override {
        // The hook must lose its pointer before the window is destroyed. In the other order a fork
        // during the destruction would ask a dead window whether it is visible.
        windowUnderTest = nullptr;
        window.reset();
        removeRecord();
    }

    // Writes the keyfiles into `into` and makes it the connection directory.
    void useKeyfiles(const TempDir& into, const Files& files) {
        // With an empty list the directory keeps the files it has, and the settings are merely
        // read again. Tests use this to act as a new run of the program on what an earlier save
        // left, or on links they planted themselves.
        for (const auto& file : files) {
            writeFile(into.file(file.first), file.second);
            chmod(into.file(file.first).c_str(), 0600);
        }
        // The directory must be in the environment before init reads the settings. Standard output
        // is captured meanwhile, so that the lines printed while loading do not mix with those of
        // the test.
        setenv("ORVIK_NETWORKMANAGER_DEBUG_PATH", into.path().c_str(), 1);
        Capture quiet(1);
        ConnectionSettings::getInstance().init(1);
    }
    // Uses the one directory that lives as long as the test. Tests that loop over cases pass a
    // TempDir of their own instead, so that no case sees the files of the one before.
    void useKeyfiles(const Files& files) { useKeyfiles(dir, files); }

    NetworkManagerWindow& open() {
        // The old window is unregistered first and destroyed next, and only then is the new one
        // built: assigning the new one directly would keep both alive during its construction. The
        // new window is registered last, when it is already visible, so forks from before that
        // point are not recorded.
        windowUnderTest = nullptr;
        window.reset();
        window = std::make_unique<NetworkManagerWindow>();
        window->set_visible(true);
        windowUnderTest = window.get();
        return *window;
    }

    // Page 0 is the Ethernet tab and page 1 the Wi-Fi tab. A save concerns just the page that is
    // showing, so a Wi-Fi test that forgets this call would save the Ethernet settings.
    void showTab(int page) { window->getNotebook().set_current_page(page); }

    // Finds the field by its place in the first row of the grid: column 1 holds the SSID and
    // column 3 the password. If the layout changes so that another kind of widget stands there,
    // the cast gives null and the expectation reports it.
    Gtk::Entry& wifiEntry(int column) {
        auto* grid =
            dynamic_cast<Gtk::Grid*>(window->getWifiGrid().getWifiCredentials().get_first_child());
        EXPECT_NE(grid, nullptr);
        auto* entry = dynamic_cast<Gtk::Entry*>(grid->get_child_at(column, 0));
        EXPECT_NE(entry, nullptr);
        return *entry;
    }
    void setSsid(const std::string& text) { wifiEntry(1).set_text(text); }
    void setPassword(const std::string& text) { wifiEntry(3).set_text(text); }

    // The user's pick in the channel drop-down (row n is channel n, row 0 "Auto").
    void chooseChannelRow(unsigned int row) {
        auto* grid =
            dynamic_cast<Gtk::Grid*>(window->getWifiGrid().getAPCredentials().get_first_child());
        ASSERT_NE(grid, nullptr);
        auto* dropDown = dynamic_cast<Gtk::DropDown*>(grid->get_child_at(1, 2));
        ASSERT_NE(dropDown, nullptr);
        // Selecting the row changes the drop-down as a click would. Row 6 ends up as channel=6 in
        // the keyfile and row 0 as channel=0.
        dropDown->set_selected(row);
    }

    // Only fills the fields. The values are judged when a save is clicked, while a test that calls
    // the writer directly passes them on without validation.
    void setEthernet(const std::string& ip, const std::string& mask, const std::string& gateway,
                     const std::string& dns) {
        EthernetCredentialsBox& form = window->getEthernetGrid().getEthernetCredentialsBox();
        form.setIpAddress(ip);
        form.setSubnetMask(mask);
        form.setGateway(gateway);
        form.setDnsServer(dns);
    }

    // Takes no gateway, because the access point form has none to fill in: the writer derives it
    // from the address.
    void setAccessPoint(const std::string& ip, const std::string& mask) {
        APCredentials& ap = window->getWifiGrid().getAPCredentials();
        ap.setIpAddress(ip);
        ap.setSubnetMask(mask);
    }

    // A signal emission runs its handlers before it returns, so the files and dialogs can be
    // checked right after this call. The permissions handler is a process of its own and may still
    // be running, so its log has to be waited for.
    void clickSave() { g_signal_emit_by_name(window->getSaveButton().gobj(), "clicked"); }

    // Waits for the fake handler's lines; children are never waited for.
    std::string handlerCalls(std::size_t lines) {
        // Polls for up to 500 times 10 ms, about five seconds, and then returns whatever is there,
        // so that a missing call shows up as a difference in the text. The log is returned whole,
        // so an extra call is seen too. With 0 lines the condition holds at once: the log is
        // looked at a single time, without waiting.
        for (int i = 0; i < 500; ++i) {
            const std::string log = readFile(handlerLog);
            if (static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n')) >= lines) {
                return log;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return readFile(handlerLog);
    }

    void expectDialog(Gtk::MessageDialog* dialog, const std::string& primary,
                      const std::string& secondary) {
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->get_visible());
        EXPECT_EQ(dialog->property_text().get_value().raw(), primary);
        EXPECT_EQ(dialog->property_secondary_text().get_value().raw(), secondary);
    }

    // A save that could not be written: the dialog gives "Unable to <verb>
    // FILE: CAUSE", the cause ending as given and in the same words as on
    // standard error.
    void expectFailureDialog(Gtk::MessageDialog* dialog, const std::string& primary,
                             const std::string& lead, const std::string& causeEnd,
                             const std::string& err) {
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->get_visible());
        EXPECT_EQ(dialog->property_text().get_value().raw(), primary);
        const std::string text = dialog->property_secondary_text().get_value().raw();
        // The cause starts after the lead and the two characters ": ". With the lead "Unable to
        // write F" and the text "Unable to write F: File too large", the cause is "File too
        // large".
        ASSERT_EQ(text.rfind(lead + ": ", 0), 0u) << text;
        const std::string cause = text.substr(lead.size() + 2);
        // Must hold before the next line, where the difference of the two sizes is unsigned and
        // would wrap round if the cause were shorter than the expected ending.
        ASSERT_GE(cause.size(), causeEnd.size()) << cause;
        EXPECT_EQ(cause.substr(cause.size() - causeEnd.size()), causeEnd) << cause;
        EXPECT_NE(err.find(": " + cause + "\n"), std::string::npos) << err;
    }

    // A failed save: window open, no handler started.
    void expectStillOpen() {
        EXPECT_TRUE(window->get_visible());
        // Covers every fork since the vector was last cleared, not just the last save. A test that
        // goes on after a successful save has to clear it first.
        EXPECT_TRUE(visibleAtFork.empty()) << "a handler was started";
    }

    TempDir dir;
    // Kept apart from the keyfile directory, so that the handler script and its growing log do not
    // turn up in a snapshot of the keyfiles.
    TempDir bin;
    std::string handlerLog;
    std::unique_ptr<NetworkManagerWindow> window;
};

// ---- The writers on their own ----

TEST_F(SaveFlow, EthernetWriterFillsTheTemplateForBothModes) {
    useKeyfiles({{"ethernet.nmconnection", kEthernetTemplate}});
    open();
    setEthernet("192.168.1.50", "255.255.255.0", "192.168.1.1", "8.8.8.8");
    EXPECT_TRUE(window->writeEthernetSettingsToFile("manual"));
    EXPECT_EQ(readFile(dir.file("ethernet.nmconnection")), kEthernetStaticFromTemplate);

    // The writer works on the file as it stands, so the template is put back to give the second
    // mode the same start as the first.
    writeFile(dir.file("ethernet.nmconnection"), kEthernetTemplate);
    EXPECT_TRUE(window->writeEthernetSettingsToFile("auto"));
    EXPECT_EQ(readFile(dir.file("ethernet.nmconnection")), kEthernetDhcpFromTemplate);

    // The writer knows the method words of the keyfile, "manual" and "auto". Another word is
    // refused with false and the file keeps its bytes.
    EXPECT_FALSE(window->writeEthernetSettingsToFile("static"));
    EXPECT_EQ(readFile(dir.file("ethernet.nmconnection")), kEthernetDhcpFromTemplate);
}

TEST_F(SaveFlow, WifiWriterFillsTheTemplateForBothModes) {
    useKeyfiles({{"wlan0.nmconnection", kWifiTemplate}});
    open();
    window->getWifiGrid().getWifiModeBox().getAccessPointButton().set_active(true);
    setSsid("Field-AP");
    setPassword("abcdefgh1");
    setAccessPoint("192.168.4.20", "255.255.255.0");
    ASSERT_TRUE(window->validateWifiValues());
    EXPECT_TRUE(window->writeWifiSettingsToFile("ap"));
    EXPECT_EQ(readFile(dir.file("wlan0.nmconnection")), kWifiApFromTemplate);

    writeFile(dir.file("wlan0.nmconnection"), kWifiTemplate);
    setSsid("HomeNet");
    setPassword("secretpass");
    // The access point button is still active here, yet a client profile comes out: the word
    // handed to the writer decides the mode, not the state of the form.
    EXPECT_TRUE(window->writeWifiSettingsToFile("infrastructure"));
    EXPECT_EQ(readFile(dir.file("wlan0.nmconnection")), kWifiClientFromTemplate);
}

TEST_F(SaveFlow, EthernetWriterQuotesWhatTheEngineMustAndStoresCanonicalAddresses) {
    struct Case {
        std::string ip, gateway, dns, address1Line, dnsLine;
    };
    const std::vector<Case> cases = {
        {"192.168.1.50", "192.168.1.1", "8.8.8.8;8.8.4.4", "address1=192.168.1.50/24,192.168.1.1",
         "dns=\"8.8.8.8;8.8.4.4\""},
        {"192.168.1.50", "192.168.1.1", "8.8.8.8#x", "address1=192.168.1.50/24,192.168.1.1",
         "dns=\"8.8.8.8#x\""},
        {"192.168.1.50", "192.168.1.1", "8.8\"8.8", "address1=192.168.1.50/24,192.168.1.1",
         "dns=\"8.8\\\"8.8\""},
        {"192.168.1.50", "192.168.1.1", " \t8.8.8.8 \n", "address1=192.168.1.50/24,192.168.1.1",
         "dns=8.8.8.8"},
        {"192.168.1.50", "192.168.1.1", "", "address1=192.168.1.50/24,192.168.1.1", "dns="},
        // Blanks and leading zeros pass validation but not NetworkManager's reader.
        {"192.168.1.50", "192.168.1.1 ", "", "address1=192.168.1.50/24,192.168.1.1", "dns="},
        {" 192.168.1.50", "\t192.168.1.1", "", "address1=192.168.1.50/24,192.168.1.1", "dns="},
        {"192.168.001.050", "192 . 168 . 1 . 1", "008.8.8.8 ",
         "address1=192.168.1.50/24,192.168.1.1", "dns=8.8.8.8"},
    };
    useKeyfiles({{"ethernet.nmconnection", kStaticEthernet}});
    open();
    // The file is not reset between the cases, so each one must overwrite what the previous one
    // wrote, including going from a quoted value back to a plain one.
    for (const Case& c : cases) {
        setEthernet(c.ip, "255.255.255.0", c.gateway, c.dns);
        EXPECT_TRUE(window->writeEthernetSettingsToFile("manual"));
        const std::string bytes = readFile(dir.file("ethernet.nmconnection"));
        EXPECT_EQ(lineOf(bytes, "address1"), c.address1Line) << c.gateway;
        EXPECT_EQ(lineOf(bytes, "dns"), c.dnsLine) << c.dns;
    }
}

// The writer reports success here although no address could be formed: it writes address1 with no
// value and gives the reason on standard error. Keeping such input from being saved is the task of
// the validation, which this test bypasses.
TEST_F(SaveFlow, EthernetWriterWritesAnEmptyAddressWhenTheFormCannotBeBuilt) {
    useKeyfiles({{"ethernet.nmconnection", kStaticEthernet}});
    open();
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"192.168.1.50", "255.0.255.0", "192.168.1.1"},
         "Unable to create ethernet address: invalid subnet mask\n"},
        {{"192.168.1.500", "255.255.255.0", "192.168.1.1"},
         "Unable to create ethernet address: invalid IP, subnet, or gateway format\n"},
        {{"192.168.1.50", "255.255.255.0", "gateway"},
         "Unable to create ethernet address: invalid IP, subnet, or gateway format\n"},
    };
    for (const auto& c : cases) {
        setEthernet(c.first[0], c.first[1], c.first[2], "");
        Capture err(2);
        EXPECT_TRUE(window->writeEthernetSettingsToFile("manual"));
        EXPECT_EQ(err.text(), c.second);
        EXPECT_EQ(lineOf(readFile(dir.file("ethernet.nmconnection")), "address1"), "address1=");
        window->writeEthernetUpdateSettings();
        // The mode is static, so the first byte is 00, followed by twelve zero bytes because there
        // is no address to record. The result differs from the DHCP record in the first byte
        // alone.
        EXPECT_EQ(readFile(kRecordPath), "00 " + kDhcpRecord.substr(3));
    }
}

TEST_F(SaveFlow, AccessPointAddressTakesItsGatewayFromTheAddress) {
    const std::vector<std::vector<std::string>> cases = {
        {" 192.168.4.20\t", "255.255.255.0", "address1=192.168.4.20/24,192.168.4.1"},
        {"192.168.004.020", "255.255.255.0", "address1=192.168.4.20/24,192.168.4.1"},
        {"192.168.4.20", "255.255.0.0", "address1=192.168.4.20/16,192.168.4.1"},
        {"10.42.0.1", "255.255.255.252", "address1=10.42.0.1/30,10.42.0.1"},
    };
    useKeyfiles({{"wlan0.nmconnection", kApWifi}});
    open();
    for (const auto& c : cases) {
        setAccessPoint(c[0], c[1]);
        ASSERT_TRUE(window->validateWifiValues());
        EXPECT_TRUE(window->writeWifiSettingsToFile("ap"));
        EXPECT_EQ(lineOf(readFile(dir.file("wlan0.nmconnection")), "address1"), c[2]);
    }

    // Should the writer ever see values that failed validation, the address
    // is written empty and the build failure is said.
    for (const auto& bad : std::vector<std::vector<std::string>>{{"192.168.4", "255.255.255.0"},
                                                                 {"192.168.4.20", "255.0.255.0"}}) {
        // The validation must reject these values first; otherwise the case would not show what
        // the writer does with input that failed it.
        setAccessPoint(bad[0], bad[1]);
        ASSERT_FALSE(window->validateWifiValues());
        Capture out(1);
        Capture err(2);
        EXPECT_TRUE(window->writeWifiSettingsToFile("ap"));
        EXPECT_EQ(err.text(), "Unable to create AP address: invalid IP or subnet mask\n");
        EXPECT_EQ(out.text().rfind("Wifi Device name: wlan0\n", 0), 0u);
        EXPECT_EQ(lineOf(readFile(dir.file("wlan0.nmconnection")), "address1"), "address1=");
    }
}

TEST_F(SaveFlow, ChannelChangeRewritesOneLineInPlaceAndARepeatTouchesNothing) {
    useKeyfiles({{"wlan0.nmconnection", kWifiTemplate}});
    open();
    window->getWifiGrid().getWifiModeBox().getAccessPointButton().set_active(true);
    setSsid("Field-AP");
    setPassword("abcdefgh1");
    setAccessPoint("192.168.4.20", "255.255.255.0");
    ASSERT_TRUE(window->validateWifiValues());
    const std::string path = dir.file("wlan0.nmconnection");

    chooseChannelRow(6);
    ASSERT_TRUE(window->writeWifiSettingsToFile("ap"));
    std::string expected = kWifiApFromTemplate;
    // "channel=0" has nine characters, and so has its replacement. The rest of the expected text
    // stays that of the template.
    expected.replace(expected.find("channel=0"), 9, "channel=6");
    EXPECT_EQ(readFile(path), expected);
    const struct stat first = statOf(path);

    chooseChannelRow(3);
    ASSERT_TRUE(window->writeWifiSettingsToFile("ap"));
    expected.replace(expected.find("channel=6"), 9, "channel=3");
    EXPECT_EQ(readFile(path), expected);
    const struct stat second = statOf(path);
    // The same inode means the file was changed in place. unquoteListValues works the other way
    // and puts a new file under the name, as its own test checks.
    EXPECT_EQ(second.st_ino, first.st_ino);

    // The row is still 3, so nothing differs from the file. Equal snapshots, with inode and time,
    // show that the writer did not even write the same bytes again.
    const auto before = snapshot(dir.path());
    ASSERT_TRUE(window->writeWifiSettingsToFile("ap"));
    EXPECT_EQ(snapshot(dir.path()), before);
}

// ---- The record for the handler ----

TEST_F(SaveFlow, RecordHoldsThirtyNineBytesForStaticAndDhcp) {
    // Only what this test leaves counts: where /tmp is shared, other
    // processes' files are there too.
    const std::vector<std::string> before = recordTemporaries();
    useKeyfiles({{"ethernet.nmconnection", kStaticEthernet}});
    open();
    setEthernet("192.168.1.50", "255.255.255.0", "192.168.1.1", "");
    ASSERT_TRUE(window->writeEthernetSettingsToFile("manual"));
    {
        Capture out(1);
        window->writeEthernetUpdateSettings();
        // The captured text is compared as a whole, so this line is the only one a successful
        // record write prints on standard output.
        EXPECT_EQ(out.text(), "File created at /tmp/ethernetUpdateSettings\n");
    }
    EXPECT_EQ(readFile(kRecordPath), kStaticRecord);
    const struct stat st = statOf(kRecordPath);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // Others may read the record but not write it, and it belongs to the user the program runs as.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, geteuid());

    ASSERT_TRUE(window->writeEthernetSettingsToFile("auto"));
    window->writeEthernetUpdateSettings();
    EXPECT_EQ(readFile(kRecordPath), kDhcpRecord);
    // Thirteen bytes at three characters each, the trailing blank included, make 39.
    EXPECT_EQ(kDhcpRecord.size(), 39u);
    EXPECT_EQ(kStaticRecord.size(), 39u);
    EXPECT_EQ(recordTemporaries(), before) << "temporary file left behind";
}

TEST_F(SaveFlow, RecordReplacesAPlantedLinkWithoutFollowingIt) {
    TempDir elsewhere;
    const std::string target = elsewhere.file("precious");
    writeFile(target, "do not touch");
    // Had the record been written through the link, the target would now hold it. The target must
    // keep its text, and lstat must find a regular file at the record's path instead of a link.
    ASSERT_EQ(symlink(target.c_str(), kRecordPath.c_str()), 0);
    useKeyfiles({{"ethernet.nmconnection", kStaticEthernet}});
    open();
    ASSERT_TRUE(window->writeEthernetSettingsToFile("auto"));
    window->writeEthernetUpdateSettings();
    EXPECT_EQ(readFile(target), "do not touch");
    EXPECT_TRUE(S_ISREG(statOf(kRecordPath).st_mode));
    EXPECT_EQ(readFile(kRecordPath), kDhcpRecord);
}

// A directory at the record's path cannot be replaced: the save fails, and
// nothing of it reaches the keyfiles.
TEST_F(SaveFlow, RecordThatCannotBeWrittenIsAFailedSave) {
    ASSERT_EQ(mkdir(kRecordPath.c_str(), 0755), 0);
    useKeyfiles({{"ethernet.nmconnection", kStaticEthernet}});
    open();
    // Taken after the window has loaded the profile and before the mode changes, so any trace of
    // the refused save in the directory shows up.
    const auto before = snapshot(dir.path());
    window->getEthernetGrid().getEthernetIPModeBox().selectDynamicMode();
    Capture err(2);
    clickSave();
    EXPECT_NE(err.text().find("Error: Unable to create the file.\n"), std::string::npos);
    EXPECT_EQ(snapshot(dir.path()), before);
    // No call is expected, so the log is looked at once. That no handler was started at all is
    // checked by expectStillOpen, which does not depend on how fast a handler would have written.
    EXPECT_EQ(handlerCalls(0), "");
    // The file named is the record, not the keyfile.
    expectFailureDialog(window->getEthernetErrorDialog(),
                        "Your Ethernet settings could not be saved",
                        "Unable to write " + kRecordPath, "not a regular file: " + kRecordPath,
                        err.text());
    expectStillOpen();
    // removeRecord uses unlink, which does not remove directories. Left in place, this one would
    // make TearDown fail, and SetUp of the tests that follow.
    ASSERT_EQ(rmdir(kRecordPath.c_str()), 0);
}

// Temporaries and set-aside records in /tmp, by name.
std::vector<std::string> hiddenOfOursInTmp() {
    // Unlike recordTemporaries this is compared with an empty list and not with an earlier state,
    // so a name with this prefix left in /tmp by something else fails the test as well.
    std::vector<std::string> names;
    for (const std::string& name : testsupport::listNames("/tmp")) {
        if (name.rfind(".orvik-", 0) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

// What holds the record's name, seen without following it.
struct RecordState {
    // The defaults describe a missing record, so two absent ones compare equal. The inode is part
    // of the state because a record that was taken away and written anew with the same bytes is
    // not the one that was there before.
    bool present = false;
    mode_t type = 0;
    ino_t inode = 0;
    uid_t owner = 0;
    std::string bytes; // a link's target for a link
};

RecordState recordState() {
    RecordState state;
    struct stat st {};
    if (lstat(kRecordPath.c_str(), &st) != 0) {
        return state;
    }
    state = {true, st.st_mode & S_IFMT, st.st_ino, st.st_uid, ""};
    if (S_ISLNK(st.st_mode)) {
        char target[4096] = {};
        // readlink gives the length and adds no terminating zero, so the string is built from that
        // count. The link's text is read without touching its target, which need not exist.
        state.bytes = std::string(target, readlink(kRecordPath.c_str(), target, sizeof target));
    } else if (S_ISREG(st.st_mode)) {
        // Only a regular file is read. Opening a FIFO for reading would block until somebody opens
        // it for writing.
        state.bytes = readFile(kRecordPath);
    }
    return state;
}

bool operator==(const RecordState& a, const RecordState& b) {
    return a.present == b.present && a.type == b.type && a.inode == b.inode &&
           a.owner == b.owner && a.bytes == b.bytes;
}

// gtest uses this to print both states when a comparison fails. The type is the numeric value of
// the file type bits.
std::ostream& operator<<(std::ostream& out, const RecordState& s) {
    return out << (s.present ? "type " + std::to_string(s.type) + ", inode " +
                                   std::to_string(s.inode) + ", owner " + std::to_string(s.owner) +
                                   ", [" + s.bytes + "]"
                             : std::string("absent"));
}

// Plants what a row of the record tests finds at the record's path.
void plantRecord(const std::string& kind) {
    // A kind that is not listed, such as "none", plants nothing and leaves the path free. The path
    // must be empty beforehand, since creating a link or a FIFO fails where a name exists; callers
    // run removeRecord first.
    if (kind == "ours") {
        writeFile(kRecordPath, kStaticRecord);
    } else if (kind == "another user's file") {
        writeFile(kRecordPath, "someone else's");
        ASSERT_EQ(chown(kRecordPath.c_str(), 65534, 65534), 0);
    } else if (kind == "another user's FIFO") {
        ASSERT_EQ(mkfifo(kRecordPath.c_str(), 0666), 0);
        ASSERT_EQ(lchown(kRecordPath.c_str(), 65534, 65534), 0);
    } else if (kind == "a link") {
        // The target does not exist, so the link dangles. A check that followed it would see no
        // record at all, although the name is taken.
        ASSERT_EQ(symlink("/nonexistent/record", kRecordPath.c_str()), 0);
    }
}

// The record tells only of a save that was made: a save refused after the
// record was written (here its commit fails, the old profile having turned
// into a directory) leaves what the record's name held, or nothing.
TEST_F(SaveFlow, RefusedSaveLeavesTheRecordAsItWas) {
    const bool root = geteuid() == 0;
    for (const std::string kind : {"none", "ours", "another user's file", "a link"}) {
        if (kind == "another user's file" && !root) {
            continue; // planting a file of another owner needs root
        }
        SCOPED_TRACE(kind);
        removeRecord();
        plantRecord(kind);
        const RecordState before = recordState();
        // A fresh directory for each round, because a round ends with a directory standing where
        // the profile was.
        TempDir keyfiles;
        useKeyfiles(keyfiles, {{"Wired.nmconnection", kStaticEthernet}});
        open();
        // Going from static to DHCP makes the save write ethernet.nmconnection from the template
        // and take the old Wired.nmconnection away. That is what makes the save depend on the old
        // profile at its end, after the record.
        window->getEthernetGrid().getEthernetIPModeBox().selectDynamicMode();
        const std::string old = keyfiles.file("Wired.nmconnection");
        // The swap comes after open, so the window has loaded a normal profile and meets the
        // directory only during the save.
        ASSERT_EQ(unlink(old.c_str()), 0);
        ASSERT_EQ(mkdir(old.c_str(), 0700), 0);
        PipeCapture capture;
        clickSave();
        // Proves that the save got as far as the record. If it were refused earlier, an unchanged
        // record would say nothing about putting the old one back.
        EXPECT_NE(capture.out().find("File created at /tmp/ethernetUpdateSettings\n"),
                  std::string::npos)
            << "the save was refused before the record was written";
        EXPECT_NE(window->getEthernetErrorDialog(), nullptr);
        expectStillOpen();
        EXPECT_EQ(recordState(), before);
        // The new ethernet.nmconnection must be gone again too: the old name is all that may be
        // left in the directory.
        EXPECT_EQ(testsupport::listNames(keyfiles.path()),
                  std::vector<std::string>{"Wired.nmconnection"});
        EXPECT_EQ(hiddenOfOursInTmp(), std::vector<std::string>{});
        removeRecord();
    }
}

// As root, a record of another user (or anything but a directory) is
// replaced by the program's own file through a rename, never opened or
// written through, and the save goes on.
TEST_F(SaveFlow, RecordOfAnotherUserIsReplacedNotWrittenThrough) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "planting a file of another owner needs root";
    }
    for (const std::string kind : {"another user's file", "another user's FIFO"}) {
        SCOPED_TRACE(kind);
        removeRecord();
        plantRecord(kind);
        // O_PATH refers to the file without opening it for reading, so a FIFO does not block. The
        // descriptor also keeps the inode alive after its name is gone, so its number cannot be
        // given to the new record and the comparison of inodes below is meaningful. The leading ::
        // is needed because the fixture has an open of its own.
        const int held = ::open(kRecordPath.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        ASSERT_GE(held, 0);
        TempDir keyfiles;
        useKeyfiles(keyfiles, {{"ethernet.nmconnection", kStaticEthernet}});
        open();
        window->getEthernetGrid().getEthernetIPModeBox().selectDynamicMode();
        visibleAtFork.clear();
        {
            Capture out(1);
            clickSave();
        }
        EXPECT_EQ(handlerCalls(1), "[finalize_ethernet][ethernet]\n");
        const struct stat now = statOf(kRecordPath);
        ASSERT_TRUE(S_ISREG(now.st_mode)); // a FIFO would block the read below
        EXPECT_EQ(now.st_uid, geteuid());
        EXPECT_EQ(now.st_mode & 07777, 0644u);
        EXPECT_EQ(readFile(kRecordPath), kDhcpRecord);
        // What was there is untouched, and no longer under any name of ours.
        struct stat planted {};
        ASSERT_EQ(fstat(held, &planted), 0);
        EXPECT_NE(planted.st_ino, now.st_ino);
        EXPECT_EQ(planted.st_uid, 65534u);
        // No link left means that the planted file was not merely moved aside under another name.
        EXPECT_EQ(planted.st_nlink, 0u);
        if (S_ISREG(planted.st_mode)) {
            // The file has no name any more, but /proc/self/fd still leads to it through the open
            // descriptor. The FIFO is left out, as reading it would block.
            EXPECT_EQ(readFile("/proc/self/fd/" + std::to_string(held)), "someone else's");
        }
        close(held);
        EXPECT_EQ(hiddenOfOursInTmp(), std::vector<std::string>{});
        // handlerCalls counts the lines from the start of the log, so the next round needs an
        // empty one.
        std::remove(handlerLog.c_str());
        removeRecord();
    }
}

// ---- The quote fix-up ----

TEST_F(SaveFlow, FixUpStripsQuotesFromListLinesOnlyAndKeepsTheMode) {
    useKeyfiles({});
    open();
    const std::string path = dir.file("profile");
    // Quotes go from permissions, group, pairwise and proto, and stay on ssid and psk, where they
    // may be part of what protects the value. The note line shows that group="x" is matched in the
    // middle of a line too. The carriage return after group survives, and the last line gains the
    // newline it lacked.
    writeFile(path, "[connection]\n"
                    "permissions=\"user:orvik:;\"\n"
                    "[wifi]\n"
                    "ssid=\"a;b\"\n"
                    "note=see group=\"x\" too\n"
                    "[wifi-security]\n"
                    "group=\"ccmp;\"\r\n"
                    "psk=\"p#w\"\n"
                    "pairwise=\"ccmp;\"\n"
                    "\n"
                    "proto=\"rsn;\"");
    // A mode other than the 0600 used for keyfiles here, so that a new file which did not take
    // over the old mode would be noticed.
    chmod(path.c_str(), 0640);
    const ino_t before = statOf(path).st_ino;
    EXPECT_TRUE(window->unquoteListValues(path));
    EXPECT_EQ(readFile(path), "[connection]\n"
                              "permissions=user:orvik:;\n"
                              "[wifi]\n"
                              "ssid=\"a;b\"\n"
                              "note=see group=x too\n"
                              "[wifi-security]\n"
                              "group=ccmp;\r\n"
                              "psk=\"p#w\"\n"
                              "pairwise=ccmp;\n"
                              "\n"
                              "proto=rsn;\n");
    const struct stat after = statOf(path);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_NE(after.st_ino, before) << "rewritten in place instead of replaced";
    EXPECT_EQ(snapshot(dir.path()).size(), 1u) << "temporary file left behind";
}

TEST_F(SaveFlow, FixUpLeavesAFileWithNothingToStripUntouched) {
    useKeyfiles({});
    open();
    const std::string path = dir.file("profile");
    // The value is quoted and holds a ";", but ssid is not one of the list keys. With nothing to
    // strip the file must not be replaced, which the equal inode and time confirm.
    writeFile(path, "[wifi]\nssid=\"a;b\"\n");
    const auto before = snapshot(dir.path());
    EXPECT_TRUE(window->unquoteListValues(path));
    EXPECT_EQ(snapshot(dir.path()), before);

    // A missing file and an empty path count as success, since there is nothing to strip, and
    // neither call may create a file.
    EXPECT_TRUE(window->unquoteListValues(dir.file("missing")));
    EXPECT_TRUE(window->unquoteListValues(""));
    EXPECT_EQ(snapshot(dir.path()), before);
}

TEST_F(SaveFlow, FixUpThatCannotReadOrWriteLeavesTheFileAndSaysSo) {
    useKeyfiles({});
    open();
    const std::string sub = dir.file("profile.d");
    mkdir(sub.c_str(), 0700);
    writeFile(sub + "/inside", "x");
    const std::string path = dir.file("profile");
    // The 200 characters alone exceed the limit of 64 bytes set below, so writing the new version
    // is certain to fail, while the file itself was written before the limit applies.
    const std::string bytes = std::string(200, '#') + "\ngroup=\"ccmp;\"\n";
    writeFile(path, bytes);
    const auto before = snapshot(dir.path());
    {
        Capture err(2);
        EXPECT_FALSE(window->unquoteListValues(sub));
        EXPECT_NE(err.text().find("Error: Unable to read " + sub), std::string::npos);
    }
    {
        PipeCapture capture;
        {
            // The limit has a scope of its own inside the capture, so it is lifted before the
            // captured text is checked and before the snapshot is taken.
            FileSizeLimit limit(64);
            EXPECT_FALSE(window->unquoteListValues(path));
        }
        EXPECT_NE(capture.err().find("Error: Unable to rewrite " + path), std::string::npos);
    }
    // The file has its old inode and bytes, and no partly written temporary is left. The file
    // inside the subdirectory needs its own check, as a snapshot does not look there.
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_EQ(readFile(sub + "/inside"), "x");
}

namespace {
// Changed in a signal handler and read in the test body, which is why it has the type that the
// language allows for that purpose.
volatile sig_atomic_t alarms = 0;
void countAlarm(int) {
    alarms = alarms + 1;
}
} // namespace

TEST_F(SaveFlow, FixUpPausesFiftyMillisecondsThroughSignals) {
    useKeyfiles({});
    open();
    const std::string path = dir.file("profile");
    writeFile(path, "group=\"ccmp;\"\n");
    struct sigaction action {};
    // Each alarm interrupts a sleeping call. A pause made of one plain sleep would end at the
    // first alarm, after about 5 ms, so the test tells whether the remaining time is slept as
    // well.
    action.sa_handler = countAlarm;
    struct sigaction previous {};
    sigaction(SIGALRM, &action, &previous);
    // The first alarm comes after 5000 microseconds and then one every 5000. A pause of 50 ms
    // leaves room for about ten; requiring three allows for a busy machine and still proves that
    // the pause was interrupted.
    itimerval every5ms{{0, 5000}, {0, 5000}};
    itimerval off{};
    alarms = 0;
    const auto start = std::chrono::steady_clock::now();
    setitimer(ITIMER_REAL, &every5ms, nullptr);
    const bool fixed = window->unquoteListValues(path);
    // The timer is stopped before the old action returns. By default SIGALRM ends the process, so
    // one late alarm in the other order could kill the test program.
    setitimer(ITIMER_REAL, &off, nullptr);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    sigaction(SIGALRM, &previous, nullptr);
    EXPECT_TRUE(fixed);
    EXPECT_GE(alarms, 3);
    EXPECT_GE(elapsed, std::chrono::milliseconds(50));
    EXPECT_EQ(readFile(path), "group=ccmp;\n");
}

// ---- Save And Exit ----

TEST_F(SaveFlow, StaticSaveFromDhcpStartsFromTheTemplateAndFinalizesAfterHiding) {
    useKeyfiles({{"Wired.nmconnection", kDhcpEthernet}, {"Home.nmconnection", kClientWifi}});
    open();
    window->getEthernetGrid().getEthernetIPModeBox().selectStaticMode();
    setEthernet("192.168.1.50", "255.255.255.0", "192.168.1.1", "8.8.8.8");
    Capture out(1);
    clickSave();
    const std::string printed = out.text();
    EXPECT_FALSE(testsupport::exists(dir.file("Wired.nmconnection")));
    // The profile has the template's name and contents, and the final newline that the writer
    // alone does not add. The Wi-Fi profile next to it must be untouched.
    EXPECT_EQ(readFile(dir.file("ethernet.nmconnection")), kEthernetStaticFromTemplate + "\n");
    EXPECT_EQ(readFile(dir.file("Home.nmconnection")), kClientWifi);
    EXPECT_EQ(readFile(kRecordPath), kStaticRecord);
    EXPECT_NE(printed.find("File created at /tmp/ethernetUpdateSettings\n"), std::string::npos);
    // The id is the template's "ethernet" and not the "Wired" of the profile the save started
    // from.
    EXPECT_EQ(handlerCalls(1), "[finalize_ethernet][ethernet]\n");
    // One handler, started when the window was already hidden. For Wi-Fi the order is the reverse,
    // and the tests there expect true.
    EXPECT_EQ(visibleAtFork, std::vector<bool>{false});
    EXPECT_FALSE(window->get_visible());
}

TEST_F(SaveFlow, DhcpSaveFromAStaticProfile) {
    useKeyfiles({{"Wired.nmconnection", kRealisticEthernet}});
    open();
    window->getEthernetGrid().getEthernetIPModeBox().selectDynamicMode();
    clickSave();
    EXPECT_FALSE(testsupport::exists(dir.file("Wired.nmconnection")));
    // The mode changed, so the profile is started from the template: the uuid, the comments and
    // the vendor section of the old one are not carried over. Saving without a mode change keeps
    // them, as the next test shows.
    EXPECT_EQ(readFile(dir.file("ethernet.nmconnection")), kEthernetDhcpFromTemplate + "\n");
    EXPECT_EQ(readFile(kRecordPath), kDhcpRecord);
    EXPECT_EQ(handlerCalls(1), "[finalize_ethernet][ethernet]\n");
    EXPECT_EQ(visibleAtFork, std::vector<bool>{false});
}

TEST_F(SaveFlow, StaticSaveKeepsEverythingElseOfAnExistingProfile) {
    useKeyfiles({{"Wired.nmconnection", kRealisticEthernet}});
    open();
    setEthernet("10.0.0.9", "255.255.0.0", "10.0.0.254", "9.9.9.9");
    clickSave();
    std::string expected = kRealisticEthernet;
    expected.replace(expected.find("address1=10.0.0.5/24,10.0.0.1"), 29,
                     "address1=10.0.0.9/16,10.0.0.254");
    expected.replace(expected.find("dns=10.0.0.1"), 12, "dns=9.9.9.9");
    EXPECT_EQ(readFile(dir.file("Wired.nmconnection")), expected);
    EXPECT_EQ(readFile(kRecordPath), "00 0A 00 00 09 FF FF 00 00 0A 00 00 FE ");
    EXPECT_EQ(handlerCalls(1), "[finalize_ethernet][ethernet]\n");
}

TEST_F(SaveFlow, SecondUnchangedStaticSaveTouchesNoKeyfile) {
    useKeyfiles({{"Wired.nmconnection", kDhcpEthernet}});
    open();
    window->getEthernetGrid().getEthernetIPModeBox().selectStaticMode();
    setEthernet("192.168.1.50", "255.255.255.0", "192.168.1.1", "8.8.8.8");
    clickSave();
    ASSERT_EQ(readFile(dir.file("ethernet.nmconnection")), kEthernetStaticFromTemplate + "\n");
    const auto before = snapshot(dir.path());

    // A new run reads the saved profile back into its form and saves it again.
    useKeyfiles({});
    open();
    // With the first record gone, the one found afterwards must come from the second save.
    removeRecord();
    clickSave();
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_EQ(readFile(kRecordPath), kStaticRecord);
    // A save that changes no keyfile still writes the record and still calls the handler.
    EXPECT_EQ(handlerCalls(2), "[finalize_ethernet][ethernet]\n[finalize_ethernet][ethernet]\n");
}

// The fix-up used to rewrite a Wi-Fi profile on every save ("ccmp;" reads
// back as "ccmp"); a save whose bytes equal the keyfile's replaces nothing.
TEST_F(SaveFlow, SecondUnchangedAccessPointSaveTouchesNoKeyfile) {
    useKeyfiles({{"Home.nmconnection", kClientWifi}});
    open();
    showTab(1);
    window->getWifiGrid().getWifiModeBox().getAccessPointButton().set_active(true);
    setAccessPoint("192.168.4.20", "255.255.255.0");
    clickSave();
    ASSERT_TRUE(testsupport::exists(dir.file("wlan0.nmconnection")));
    // Taken after the first save, which turned the client profile into an access point profile.
    // The second save must read that file back into the form and arrive at the same bytes.
    const auto before = snapshot(dir.path());

    useKeyfiles({});
    open();
    showTab(1);
    clickSave();
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_EQ(handlerCalls(2), "[finalize_wifi][Hotspot]\n[finalize_wifi][Hotspot]\n");
}

TEST_F(SaveFlow, AccessPointSaveFromAClientProfileFinalizesBeforeHiding) {
    useKeyfiles({{"Home.nmconnection", kClientWifi}, {"Wired.nmconnection", kStaticEthernet}});
    open();
    showTab(1);
    window->getWifiGrid().getWifiModeBox().getAccessPointButton().set_active(true);
    setAccessPoint("192.168.4.20", "255.255.255.0");
    clickSave();
    std::string expected = kWifiApFromTemplate;
    // The expected text is what the writer alone leaves, so the quotes are taken out of the three
    // list lines here: group="ccmp;" becomes group=ccmp; and so on. SSID and password come from
    // the old client profile.
    for (const char* quoted : {"group=\"ccmp;\"", "pairwise=\"ccmp;\"", "proto=\"rsn;\""}) {
        std::string bare = quoted;
        bare.erase(std::remove(bare.begin(), bare.end(), '"'), bare.end());
        expected.replace(expected.find(quoted), std::strlen(quoted), bare);
    }
    EXPECT_FALSE(testsupport::exists(dir.file("Home.nmconnection")));
    EXPECT_EQ(readFile(dir.file("wlan0.nmconnection")), expected);
    EXPECT_EQ(readFile(dir.file("Wired.nmconnection")), kStaticEthernet);
    // The record is about Ethernet alone, so a Wi-Fi save must not create one.
    EXPECT_FALSE(testsupport::exists(kRecordPath));
    EXPECT_EQ(handlerCalls(1), "[finalize_wifi][Hotspot]\n");
    EXPECT_EQ(visibleAtFork, std::vector<bool>{true});
    EXPECT_FALSE(window->get_visible());
}

TEST_F(SaveFlow, ClientSaveFromAnAccessPointProfile) {
    // The file has no .nmconnection ending and is still recognised as the Wi-Fi profile. The save
    // replaces it with wlan0.nmconnection and removes the old name.
    useKeyfiles({{"hotspot", kApWifi}});
    open();
    showTab(1);
    window->getWifiGrid().getWifiModeBox().getClientButton().set_active(true);
    setSsid("HomeNet");
    setPassword("secretpass");
    clickSave();
    std::string expected = kWifiClientFromTemplate;
    // The 26 characters are 12 for "permissions=", 12 for the value and two quotes. The id in the
    // handler call below is the template's "Orvik" and not the old "Hotspot".
    expected.replace(expected.find("permissions=\"user:orvik:;\""), 26, "permissions=user:orvik:;");
    EXPECT_FALSE(testsupport::exists(dir.file("hotspot")));
    EXPECT_EQ(readFile(dir.file("wlan0.nmconnection")), expected);
    EXPECT_EQ(handlerCalls(1), "[finalize_wifi][Orvik]\n");
    EXPECT_EQ(visibleAtFork, std::vector<bool>{true});
}

TEST_F(SaveFlow, ClientSaveKeepsEverythingElseOfAnExistingProfile) {
    useKeyfiles({{"Home.nmconnection", kRealisticClient}});
    open();
    showTab(1);
    // Both values contain blanks and must be written without quotes. The password has 11
    // characters and so meets the minimum of eight.
    setSsid("New Net");
    setPassword("a short one");
    clickSave();
    std::string expected = kRealisticClient;
    expected.replace(expected.find("ssid=OldNet"), 11, "ssid=New Net");
    expected.replace(expected.find("psk=oldpassword"), 15, "psk=a short one");
    EXPECT_EQ(readFile(dir.file("Home.nmconnection")), expected);
    EXPECT_EQ(handlerCalls(1), "[finalize_wifi][Orvik]\n");
}

TEST_F(SaveFlow, DisabledWifiRemovesTheProfileAndFinalizesWithoutAnId) {
    useKeyfiles({{"Home.nmconnection", kClientWifi}});
    open();
    showTab(1);
    window->getWifiGrid().getWifiModeBox().getDisabledButton().set_active(true);
    clickSave();
    // Disabling leaves no profile, so there is no id to hand over and the handler gets the action
    // as its only argument.
    EXPECT_FALSE(testsupport::exists(dir.file("Home.nmconnection")));
    EXPECT_EQ(handlerCalls(1), "[finalize_wifi]\n");
    EXPECT_EQ(visibleAtFork, std::vector<bool>{true});
    EXPECT_FALSE(window->get_visible());
}

// A mode the form cannot show selects no mode; a save then changes and
// removes nothing until the operator chooses one.
TEST_F(SaveFlow, UnknownModeRemovesNothingUntilAModeIsChosen) {
    std::string adhoc = kClientWifi;
    adhoc.replace(adhoc.find("mode=infrastructure"), 19, "mode=adhoc");
    useKeyfiles({{"Home.nmconnection", adhoc}});
    open();
    showTab(1);
    WifiModeBox& modes = window->getWifiGrid().getWifiModeBox();
    // No button is active, which is the state under test. If one were chosen by default, a save
    // could rewrite or remove a profile that the form never showed.
    ASSERT_EQ(modes.getSelectedMode(), "");
    Capture err(2);
    clickSave();
    EXPECT_NE(err.text().find("cannot be shown and no mode was chosen"), std::string::npos)
        << err.text();
    EXPECT_EQ(readFile(dir.file("Home.nmconnection")), adhoc);
    expectDialog(window->getWifiErrorDialog(), "Your Wifi settings could not be saved",
                 "Choose Client, Access Point or Disabled: the mode stored in " +
                     dir.file("Home.nmconnection") + " cannot be shown");
    expectStillOpen();
    // Chosen by the operator, it removes the profile.
    modes.getClientButton().set_active(true);
    modes.getDisabledButton().set_active(true);
    clickSave();
    EXPECT_FALSE(testsupport::exists(dir.file("Home.nmconnection")));
    EXPECT_EQ(handlerCalls(1), "[finalize_wifi]\n");
}

TEST_F(SaveFlow, DisabledWifiWhoseProfileCannotBeDeletedIsAFailedSave) {
    useKeyfiles({{"Home.nmconnection", kClientWifi}});
    open();
    // A non-empty directory cannot be removed, even by root.
    const std::string path = dir.file("Home.nmconnection");
    // The directory takes the profile's place after the window has loaded it, so the failure comes
    // up during the save and not while reading.
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    writeFile(path + "/kept", "kept");
    showTab(1);
    window->getWifiGrid().getWifiModeBox().getDisabledButton().set_active(true);
    Capture err(2);
    clickSave();
    EXPECT_EQ(readFile(path + "/kept"), "kept");
    EXPECT_NE(err.text().find("Error: Unable to remove the Wifi settings file " + path),
              std::string::npos);
    expectFailureDialog(window->getWifiErrorDialog(), "Your Wifi settings could not be saved",
                        "Unable to remove " + path, "not a keyfile: " + path, err.text());
    // The window goes on pointing at the profile that it could not remove, and nothing was
    // finalized.
    EXPECT_EQ(window->getWindowWifiPath(), path);
    expectStillOpen();
}

// Only the showing tab is saved; edits on the other one are named in a
// dialog before anything is written. "Save ... Only" saves the showing tab
// as before; going back shows the edited tab, and nothing is written; Escape
// (the dialog's close) leaves both as they are.
TEST_F(SaveFlow, EditsOnTheOtherTabAreNamedBeforeAnythingIsWritten) {
    struct Case {
        const char* what;
        int savedTab;
        // The edits are functions because each round opens a new window. They capture the fixture
        // and look the window up when called, so they act on the one of the current round. A null
        // secondary means that this text is not compared.
        std::function<void()> edit;
        const char* primary;
        const char* secondary;
    };
    const std::vector<Case> cases = {
        {"Ethernet address and mode, saving Wifi", 1,
         [this] {
             setEthernet("10.9.9.9", "255.0.0.0", "10.0.0.1", "");
             window->getEthernetGrid().getEthernetIPModeBox().selectDynamicMode();
         },
         "Your Ethernet changes will not be saved",
         "Save And Exit saves only the Wifi tab. Go back to the Ethernet tab to save its "
         "changes, or save the Wifi tab alone."},
        {"Ethernet DNS only, saving Wifi", 1,
         [this] {
             window->getEthernetGrid().getEthernetCredentialsBox().setDnsServer("9.9.9.9");
         },
         "Your Ethernet changes will not be saved", nullptr},
        {"Wifi SSID, saving Ethernet", 0,
         [this] {
             showTab(1);
             setSsid("Elsewhere");
             showTab(0);
         },
         "Your Wifi changes will not be saved",
         "Save And Exit saves only the Ethernet tab. Go back to the Wifi tab to save its "
         "changes, or save the Ethernet tab alone."},
        {"Wifi mode, saving Ethernet", 0,
         [this] {
             showTab(1);
             window->getWifiGrid().getWifiModeBox().getDisabledButton().set_active(true);
             showTab(0);
         },
         "Your Wifi changes will not be saved", nullptr},
    };
    for (const Case& c : cases) {
        // Every edit is tried with all three answers, each in a fresh directory and a fresh
        // window.
        for (const Gtk::ResponseType answer : {Gtk::ResponseType::ACCEPT, Gtk::ResponseType::CANCEL,
                                               Gtk::ResponseType::DELETE_EVENT}) {
            SCOPED_TRACE(std::string(c.what) + (answer == Gtk::ResponseType::ACCEPT   ? ", saved alone"
                                                : answer == Gtk::ResponseType::CANCEL ? ", gone back"
                                                                                      : ", escaped"));
            TempDir keyfiles;
            useKeyfiles(keyfiles, {{"Wired.nmconnection", kStaticEthernet},
                                   {"Home.nmconnection", kRealisticClient}});
            // Rounds that end with a save leave an entry here, and expectStillOpen in the next
            // round would take it for a handler of its own.
            visibleAtFork.clear();
            open();
            c.edit();
            showTab(c.savedTab);
            const auto before = snapshot(keyfiles.path());
            // Returns with the dialog showing and the save not yet made. What happens next depends
            // on the response given further down.
            clickSave();
            Gtk::MessageDialog* dialog = window->getUnsavedEditsDialog();
            ASSERT_NE(dialog, nullptr);
            EXPECT_TRUE(dialog->get_visible());
            EXPECT_EQ(dialog->property_text().get_value().raw(), c.primary);
            if (c.secondary != nullptr) {
                EXPECT_EQ(dialog->property_secondary_text().get_value().raw(), c.secondary);
            }
            // Nothing is written while the operator decides.
            EXPECT_EQ(snapshot(keyfiles.path()), before);
            EXPECT_FALSE(testsupport::exists(kRecordPath));
            EXPECT_TRUE(window->get_visible());
            // Emitting "close" goes the way of the key press, so the test covers how GTK turns
            // Escape into a response instead of handing in that response directly.
            if (answer == Gtk::ResponseType::DELETE_EVENT) {
                // What Escape does.
                g_signal_emit_by_name(dialog->gobj(), "close");
            } else {
                dialog->response(answer);
            }
            if (answer != Gtk::ResponseType::ACCEPT) {
                // The pages are 0 and 1, so 1 - savedTab is the other one. Going back while saving
                // Wi-Fi (1) shows Ethernet (0); Escape stays on the page that was showing.
                EXPECT_EQ(window->getNotebook().get_current_page(),
                          answer == Gtk::ResponseType::CANCEL ? 1 - c.savedTab : c.savedTab);
                // Answered: the dialog is gone.
                Gtk::MessageDialog* left = window->getUnsavedEditsDialog();
                // A dismissed dialog may show in three ways: no pointer, a wrapper whose GTK
                // object is gone, or a hidden dialog. The checks run in this order so that a
                // destroyed object is not asked for its visibility.
                EXPECT_TRUE(left == nullptr || left->gobj() == nullptr || !left->get_visible());
                EXPECT_EQ(snapshot(keyfiles.path()), before);
                EXPECT_EQ(handlerCalls(0), "");
                expectStillOpen();
                continue;
            }
            // Saved as before: the showing tab alone.
            const std::string other = c.savedTab == 1 ? "Wired.nmconnection" : "Home.nmconnection";
            // Only the profile of the other tab is compared, since the showing one was really
            // saved. Its inode and time must be unchanged as well as its bytes.
            EXPECT_EQ(snapshot(keyfiles.path())[other], before.at(other));
            EXPECT_EQ(handlerCalls(1), c.savedTab == 1 ? "[finalize_wifi][Orvik]\n"
                                                       : "[finalize_ethernet][ethernet]\n");
            EXPECT_FALSE(window->get_visible());
            // The next round expects no record before its answer and counts the handler's lines
            // from an empty log.
            std::remove(kRecordPath.c_str());
            std::remove(handlerLog.c_str());
        }
    }
}

// An edit typed and taken back is no edit: the save goes ahead unasked.
TEST_F(SaveFlow, EditsTakenBackOnTheOtherTabAskNothing) {
    useKeyfiles({{"Wired.nmconnection", kStaticEthernet}, {"Home.nmconnection", kRealisticClient}});
    open();
    EthernetCredentialsBox& form = window->getEthernetGrid().getEthernetCredentialsBox();
    // The original value is put back after another one was set, and the mode is switched there and
    // back. What counts is whether the form differs from what was loaded, not whether it was ever
    // changed.
    const Glib::ustring ip = form.getIpAddress();
    form.setIpAddress("10.1.1.1");
    form.setIpAddress(ip);
    EthernetIPModeBox& modes = window->getEthernetGrid().getEthernetIPModeBox();
    modes.selectDynamicMode();
    modes.selectStaticMode();
    showTab(1);
    clickSave();
    EXPECT_EQ(window->getUnsavedEditsDialog(), nullptr);
    EXPECT_EQ(handlerCalls(1), "[finalize_wifi][Orvik]\n");
}

// ---- Saves that must not happen ----

TEST_F(SaveFlow, UnknownModeWordSavesNothing) {
    useKeyfiles({{"Wired.nmconnection", kStaticEthernet}, {"Home.nmconnection", kClientWifi}});
    open();
    const auto before = snapshot(dir.path());
    // A word from outside the tab's buttons is recorded as the tab's mode.
    window->updateLayoutForMode("static");
    {
        Capture err(2);
        clickSave();
        // The whole text is compared, so the unknown word must be the only thing reported and no
        // further step of the save may print an error.
        EXPECT_EQ(err.text(), "Unexpected Ethernet mode: static\n");
    }
    showTab(1);
    window->updateLayoutForMode("mesh");
    {
        Capture err(2);
        clickSave();
        // The Ethernet word above is an edit of that tab: saved alone.
        ASSERT_NE(window->getUnsavedEditsDialog(), nullptr);
        // The answer carries on with the Wi-Fi save, which then meets its own unknown word. It
        // runs inside the same capture, so the message is in the text checked next.
        window->getUnsavedEditsDialog()->response(Gtk::ResponseType::ACCEPT);
        EXPECT_EQ(err.text(), "Unexpected Wi-Fi mode: mesh\n");
    }
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_FALSE(testsupport::exists(kRecordPath));
    expectStillOpen();
}

TEST_F(SaveFlow, RejectedStaticValuesAfterAModeChangeTouchNoFile) {
    useKeyfiles({{"Wired.nmconnection", kDhcpEthernet}, {"Home.nmconnection", kClientWifi}});
    open();
    // The mode change would replace Wired.nmconnection with a file from the template. The values
    // must be judged before that begins, or a rejected mask would cost the user the old profile.
    window->getEthernetGrid().getEthernetIPModeBox().selectStaticMode();
    setEthernet("192.168.1.50", "255.0.255.0", "192.168.1.1", "");
    const auto before = snapshot(dir.path());
    Capture err(2);
    clickSave();
    EXPECT_NE(err.text().find("Invalid format for IP Address or Subnet Mask\n"), std::string::npos);
    EXPECT_EQ(snapshot(dir.path()), before);
    EXPECT_FALSE(testsupport::exists(kRecordPath));
    // The dialog names just the field that is wrong, while standard error carries the general
    // message.
    expectDialog(window->getEthernetErrorDialog(), "You entered invalid Ethernet Credentials",
                 "Invalid Subnet Mask");
    expectStillOpen();
}

TEST_F(SaveFlow, RejectedAccessPointValuesAfterAModeChangeTouchNoFile) {
    useKeyfiles({{"Home.nmconnection", kClientWifi}});
    open();
    showTab(1);
    window->getWifiGrid().getWifiModeBox().getAccessPointButton().set_active(true);
    // The address has three parts instead of four. SSID and password come from the loaded profile
    // and are valid, so the address is the one thing to reject.
    setAccessPoint("192.168.4", "255.255.255.0");
    const auto before = snapshot(dir.path());
    Capture err(2);
    clickSave();
    EXPECT_NE(
        err.text().find("Invalid format for IP Address or Subnet Mask, or invalid wifi mode\n"),
        std::string::npos);
    EXPECT_EQ(snapshot(dir.path()), before);
    expectDialog(window->getWifiErrorDialog(), "You entered invalid Wifi Credentials",
                 "Invalid IP Address");
    expectStillOpen();
}

// A typed SSID or password that NetworkManager would refuse or WPA could not
// use, or that the file cannot hold, stops the save before any file is
// touched, in both modes. The message names the field and the rule, never
// the value.
TEST_F(SaveFlow, SsidOrPasswordNetworkManagerWouldRefuseStopsTheSaveBeforeAnyFile) {
    const std::string length = "SSID (must be 1 to 32 bytes long)";
    const std::string ssidControl = "SSID (must not contain control characters)";
    // Both profiles hold a key, so the rule checked leaves no empty password.
    const std::string key = "Password (must be 8 to 63 characters, or 64 hexadecimal digits: the "
                            "network is protected by a key)";
    const std::string keyControl = "Password (must not contain control characters)";
    // The dialog shows "Invalid " followed by fields, and standard error holds a message starting
    // with traced. When both values are bad, the dialog joins the rules with a comma and standard
    // error with a semicolon.
    struct Case {
        bool accessPoint;
        std::string ssid, password, fields, traced;
    };
    // The lengths sit right at the limits: 33 bytes for an SSID of at most 32, 7 characters for a
    // password of at least 8. The 64 characters of "k" have the length of a raw key but are not
    // hexadecimal digits. "pass word1" with a tab is long enough, so only the rule on control
    // characters applies to it.
    const std::vector<Case> cases = {
        {false, "", "secretpass", length, "the SSID must be 1 to 32 bytes long"},
        {false, std::string(33, 's'), "secretpass", length, "the SSID must be 1 to 32 bytes long"},
        {false, "Tab\tNet", "secretpass", ssidControl, "the SSID must not contain control"},
        {false, "Line\nBreak", "secretpass", ssidControl, "the SSID must not contain control"},
        {false, "HomeNet", "short7!", key, "the Password must be 8 to 63"},
        {false, "HomeNet", std::string(64, 'k'), key, "the Password must be 8 to 63"},
        {false, "HomeNet", "pass\tword1", keyControl, "the Password must not contain control"},
        {false, "A\tB", "c#d", ssidControl + ", " + key,
         "the SSID must not contain control characters; the Password must be 8 to 63"},
        {true, std::string(33, 's'), "abcdefgh1", length, "the SSID must be 1 to 32 bytes long"},
        {true, "Field-AP", std::string(64, 'k'), key, "the Password must be 8 to 63"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ssid + " / " + c.fields);
        TempDir keyfiles;
        useKeyfiles(keyfiles, {{"Home.nmconnection", kClientWifi}});
        open();
        showTab(1);
        if (c.accessPoint) {
            window->getWifiGrid().getWifiModeBox().getAccessPointButton().set_active(true);
            setAccessPoint("192.168.4.20", "255.255.255.0");
        }
        setSsid(c.ssid);
        setPassword(c.password);
        const auto before = snapshot(keyfiles.path());
        Capture out(1);
        Capture err(2);
        clickSave();
        // Both streams are joined, so a password printed on either one is found. Every case has a
        // non-empty password, as a search for an empty text would succeed at once.
        const std::string printed = out.text() + err.text();
        EXPECT_EQ(snapshot(keyfiles.path()), before);
        expectDialog(window->getWifiErrorDialog(), "You entered invalid Wifi Credentials",
                     "Invalid " + c.fields);
        EXPECT_NE(err.text().find("Error: Wifi settings not saved: " + c.traced), std::string::npos)
            << printed;
        EXPECT_EQ(printed.find(c.password), std::string::npos) << "password printed";
        expectStillOpen();
    }
}

// What the operator left as stored is written back as stored and judged by
// no rule, even where a typed value would be refused.
TEST_F(SaveFlow, UntouchedStoredValuesAreKeptAndNeverBlockTheSave) {
    // The stored SSID is a list of byte values that do not form text, and the psk holds "#" and
    // ";" without quotes. A typed value with these characters would be written in quotes, so
    // writing them back unchanged shows that they were not treated as typed.
    const std::string stored = "[connection]\nid=Home\ntype=wifi\ninterface-name=wlan0\n"
                               "[wifi]\nmode=ap\nssid=255;254;\nband=bg\nchannel=6\n"
                               "[wifi-security]\npsk=Sunny#Day;2024!\n"
                               "[ipv4]\nmethod=shared\naddress1=192.168.4.20/24\n";
    useKeyfiles({{"Home.nmconnection", stored}});
    open();
    showTab(1);
    WifiCredentials& credentials = window->getWifiGrid().getWifiCredentials();
    // The field is empty, which would be refused as a typed SSID. Here it must not block the save,
    // because the operator did not touch it.
    EXPECT_EQ(credentials.getSsid(), "");
    EXPECT_EQ(wifiEntry(1).get_placeholder_text(), "stored name is not text: kept unless replaced");
    EXPECT_EQ(credentials.getPassword(), "Sunny#Day;2024!");
    // Gives the save something to write. Without a change, stored values that survive would prove
    // little, as the file might not be written at all.
    window->getWifiGrid().getAPCredentials().setChannel("11");
    Capture out(1);
    Capture err(2);
    clickSave();
    EXPECT_FALSE(window->get_visible()) << err.text();
    const std::string saved = readFile(dir.file("Home.nmconnection"));
    // The newlines on both sides make the search match a complete line, so added quotes or a cut
    // value would be noticed.
    EXPECT_NE(saved.find("\nssid=255;254;\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\npsk=Sunny#Day;2024!\n"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\nchannel=11\n"), std::string::npos) << saved;
}

TEST_F(SaveFlow, FailedKeyfileWriteIsAFailedSaveAndPutsTheOldFileBack) {
    useKeyfiles({{"Wired.nmconnection", kRealisticEthernet}});
    open();
    setEthernet("10.0.0.99", "255.255.255.0", "10.0.0.1", "10.0.0.1");
    const std::string path = dir.file("Wired.nmconnection");
    const struct stat old = statOf(path);
    // A capture into a file would fall under the limit as well and could lose the very messages
    // that are checked here.
    PipeCapture capture;
    {
        // Room for a copy of the old file, not for the first key that grows it.
        FileSizeLimit limit(static_cast<long>(kRealisticEthernet.size()));
        clickSave();
    }
    EXPECT_NE(capture.err().find("Error: Unable to save the Ethernet settings to " + path + "\n"),
              std::string::npos)
        << capture.err();
    // The old file is back under its name: same bytes, mode, owner and time,
    // and nothing else is left in the directory.
    EXPECT_EQ(readFile(path), kRealisticEthernet);
    // The inode is not compared: the old file may come back as the same file or as a copy, as long
    // as mode, owner and time are the old ones.
    const struct stat now = statOf(path);
    EXPECT_EQ(now.st_mode, old.st_mode);
    EXPECT_EQ(now.st_uid, old.st_uid);
    EXPECT_EQ(now.st_mtim.tv_sec, old.st_mtim.tv_sec);
    EXPECT_EQ(now.st_mtim.tv_nsec, old.st_mtim.tv_nsec);
    EXPECT_EQ(snapshot(dir.path()).size(), 1u);
    EXPECT_FALSE(testsupport::exists(kRecordPath));
    expectFailureDialog(window->getEthernetErrorDialog(),
                        "Your Ethernet settings could not be saved", "Unable to write " + path,
                        "File too large", capture.err());
    expectStillOpen();
}

TEST_F(SaveFlow, FailedSaveThroughALinkedKeyfileKeepsTheLinkAndItsTarget) {
    TempDir store;
    const std::string target = store.file("wired");
    writeFile(target, kRealisticEthernet);
    chmod(target.c_str(), 0600);
    const std::string link = dir.file("Wired.nmconnection");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // The keyfile is planted by hand as a link, so the list is empty and the directory is just
    // read again.
    useKeyfiles({});
    open();
    setEthernet("10.0.0.99", "255.255.255.0", "10.0.0.1", "10.0.0.1");
    PipeCapture capture;
    {
        FileSizeLimit limit(static_cast<long>(kRealisticEthernet.size()));
        clickSave();
    }
    char pointsTo[4096] = {};
    // One byte less than the buffer is offered, so the zero from its initialisation remains as the
    // end of the string, which readlink does not write itself.
    ASSERT_GT(readlink(link.c_str(), pointsTo, sizeof pointsTo - 1), 0);
    EXPECT_EQ(std::string(pointsTo), target);
    EXPECT_EQ(readFile(target), kRealisticEthernet);
    // One entry in each directory: no temporary is left beside the link, nor beside the file it
    // points to.
    EXPECT_EQ(snapshot(dir.path()).size(), 1u);
    EXPECT_EQ(snapshot(store.path()).size(), 1u);
    expectStillOpen();
}

// Devices link profiles into persistent storage: a mode change that writes
// the template over the linked keyfile keeps the link, and the file it points
// to gets the new profile (0600, nothing else left in either directory).
TEST_F(SaveFlow, ModeChangeThroughALinkedKeyfileKeepsTheLink) {
    TempDir store;
    const std::string target = store.file("eth0.profile");
    writeFile(target, kRealisticEthernet);
    chmod(target.c_str(), 0600);
    // The link already has the name that a mode change writes to, so here the new profile goes
    // over the linked file instead of under a new name beside it.
    const std::string link = dir.file("ethernet.nmconnection");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    useKeyfiles({});
    open();
    window->getEthernetGrid().getEthernetIPModeBox().selectDynamicMode();
    clickSave();
    char pointsTo[4096] = {};
    ASSERT_GT(readlink(link.c_str(), pointsTo, sizeof pointsTo - 1), 0);
    EXPECT_EQ(std::string(pointsTo), target);
    EXPECT_EQ(readFile(target), kEthernetDhcpFromTemplate + "\n");
    // The target has the new contents and is still readable by its owner alone, even though the
    // save replaced the whole profile.
    EXPECT_EQ(statOf(target).st_mode & 07777, 0600u);
    EXPECT_EQ(testsupport::listNames(dir.path()),
              std::vector<std::string>{"ethernet.nmconnection"});
    EXPECT_EQ(testsupport::listNames(store.path()), std::vector<std::string>{"eth0.profile"});
    EXPECT_EQ(handlerCalls(1), "[finalize_ethernet][ethernet]\n");
}

TEST_F(SaveFlow, SaveThatCannotCopyTheKeyfileChangesNothing) {
    useKeyfiles({{"Home.nmconnection", kRealisticClient}});
    open();
    showTab(1);
    // The new SSID is as long as the old one, so the file would not grow. The save fails because
    // the limit of 64 bytes is too small for even a copy of the profile.
    setSsid("NewNet");
    const auto before = snapshot(dir.path());
    PipeCapture capture;
    {
        FileSizeLimit limit(64);
        clickSave();
    }
    const std::string path = dir.file("Home.nmconnection");
    EXPECT_NE(capture.err().find("Error: Unable to save the Wifi settings to " + path + "\n"),
              std::string::npos)
        << capture.err();
    // Equal inode and time show that the old file was not moved away and brought back: the save
    // stopped before it touched the name.
    EXPECT_EQ(snapshot(dir.path()), before);
    expectFailureDialog(window->getWifiErrorDialog(), "Your Wifi settings could not be saved",
                        "Unable to write " + path, "File too large", capture.err());
    expectStillOpen();
}

TEST_F(SaveFlow, KeyfileTurnedIntoADirectoryIsAFailedSave) {
    for (int page : {0, 1}) {
        SCOPED_TRACE(page);
        TempDir keyfiles;
        useKeyfiles(keyfiles, {{"ethernet.nmconnection", kStaticEthernet},
                               {"wlan0.nmconnection", kClientWifi}});
        open();
        const std::string name = page == 0 ? "ethernet.nmconnection" : "wlan0.nmconnection";
        const std::string path = keyfiles.file(name);
        // Done after the window has loaded the profile. The form is not edited at all, so even a
        // save without changes must notice that the path is no longer a regular file and must not
        // report success.
        ASSERT_EQ(unlink(path.c_str()), 0);
        ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
        writeFile(path + "/kept", "kept");
        showTab(page);
        // Taken once the directory with its file is in place, so the comparison covers the planted
        // directory and the profile of the other tab alike.
        const auto before = snapshot(keyfiles.path());
        Capture err(2);
        clickSave();
        EXPECT_EQ(snapshot(keyfiles.path()), before);
        EXPECT_EQ(readFile(path + "/kept"), "kept");
        if (page == 0) {
            EXPECT_NE(err.text().find("Error: Unable to save the Ethernet settings to " + path),
                      std::string::npos);
            expectFailureDialog(window->getEthernetErrorDialog(),
                                "Your Ethernet settings could not be saved",
                                "Unable to write " + path, "not a regular file: " + path,
                                err.text());
        } else {
            EXPECT_NE(err.text().find("Error: Unable to save the Wifi settings to " + path),
                      std::string::npos);
            expectFailureDialog(window->getWifiErrorDialog(),
                                "Your Wifi settings could not be saved", "Unable to write " + path,
                                "not a regular file: " + path, err.text());
        }
        expectStillOpen();
    }
}

} // namespace
