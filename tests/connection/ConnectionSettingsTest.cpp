// The locator, the keyfile adapters and the template creators, on real
// scratch directories.
#include "connection/ConnectionSettings.h"
#include "keyfile/keyfile.h"
#include "privileged/PermissionsHandler.h"

#include "TestSupport.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using testsupport::Capture;
using testsupport::exists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

// Drives ConnectionSettings from outside: a test plants files, runs init or one adapter, then
// compares the printed lines, the chosen paths, and the bytes, modes and names left on disk. The
// tests share the one instance that getInstance returns, whose directory and paths come from the
// latest init, so a test that reads those calls init first. The environment, working directory,
// umask and PATH belong to the whole process too, and the fixtures put back what they change.
// Listing order is the file system's, so expected winners are computed from readdir. Writes under
// a file-size limit run in a forked child.
const char* const debugVariable = "ORVIK_NETWORKMANAGER_DEBUG_PATH";

// What one init printed, kept apart by stream: the chosen directory and paths belong in `out`,
// refusals and failures in `err`, so a line sent to the wrong stream fails a test.
struct Output {
    std::string out;
    std::string err;
};

// init(1) on `directory`, with what it printed.
Output initOn(const std::string& directory) {
    // init(1) takes its directory from this variable. It stays set after the return, so a test
    // that wants it unset or different has to arrange that itself.
    setenv(debugVariable, directory.c_str(), 1);
    Capture out(1);
    Capture err(2);
    ConnectionSettings::getInstance().init(1);
    std::string outText = out.text();
    return {outText, err.text()};
}

// The type goes in as given, so a near miss such as "Ethernet" can be planted as easily as a real
// one. The [ipv4] section gives a save something to edit.
std::string keyfileOfType(const std::string& type) {
    return "[connection]\nid=x\ntype=" + type + "\n\n[ipv4]\nmethod=auto\n";
}

// Names in the order the directory itself yields them.
std::vector<std::string> readdirOrder(const std::string& directory) {
    // The order is whatever the file system yields and need not be sorted. An expectation built
    // from it holds only while the directory stays unchanged between this call and the listing it
    // is compared with. The directory must exist and be readable.
    std::vector<std::string> names;
    DIR* dir = opendir(directory.c_str());
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        // readdir also yields the directory itself and its parent. Without them the result can be
        // compared with the exact files a test expects, which is how leftover temporaries are
        // noticed.
        if (name != "." && name != "..") {
            names.push_back(name);
        }
    }
    closedir(dir);
    return names;
}

// Walks `names`, not `keep`, so the result has the directory's order rather than the sorted order
// of the set. A kept name that is not in the directory is simply absent, which callers notice by
// comparing sizes.
std::vector<std::string> filterBy(const std::vector<std::string>& names,
                                  const std::set<std::string>& keep) {
    std::vector<std::string> result;
    for (const std::string& name : names) {
        if (keep.count(name) != 0) {
            result.push_back(name);
        }
    }
    return result;
}

// The mask drops the file type, so a regular file whose st_mode is 0100600 compares equal to 0600.
// Set-id and sticky bits stay in and would fail a comparison.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Creates missing parents as well, and an existing directory is no error. Any other failure throws
// and ends the test.
void makeDirectory(const std::string& path) {
    std::filesystem::create_directories(path);
}

} // namespace

// Plants one entry of each kind the locator has to tell apart, then expects just the four names in
// `regular`, in readdir order.
TEST(ConnectionLocator, ListsRegularFilesAndLinksToThemInDirectoryOrder) {
    TempDir dir;
    // A hidden name is a regular file NetworkManager never loads: not listed.
    const std::set<std::string> regular = {"eth.nmconnection", "no extension", "a b;c.txt",
                                           "link.nmconnection"};
    for (const char* name : {"eth.nmconnection", ".hidden", "no extension", "a b;c.txt"}) {
        writeFile(dir.file(name), keyfileOfType("ethernet"));
    }
    // The link text is relative to the directory holding the link, so this one reaches the regular
    // file beside it. The next one names nothing, and the third resolves to the scratch directory
    // itself.
    ASSERT_EQ(symlink("eth.nmconnection", dir.file("link.nmconnection").c_str()), 0);
    ASSERT_EQ(symlink("gone.nmconnection", dir.file("broken.nmconnection").c_str()), 0);
    ASSERT_EQ(symlink(".", dir.file("dirlink.nmconnection").c_str()), 0);
    makeDirectory(dir.file("sub.nmconnection"));
    writeFile(dir.file("sub.nmconnection/inner.nmconnection"), keyfileOfType("wifi"));
    ASSERT_EQ(mkfifo(dir.file("fifo.nmconnection").c_str(), 0600), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string socketPath = dir.file("sock.nmconnection");
    // sun_path is a small fixed array. The strict comparison leaves room for the terminating null
    // that strcpy adds, so a long scratch path stops the test here instead of overrunning the
    // array.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    // Binding is what creates the socket's entry in the directory. Closing the descriptor later
    // does not remove that entry.
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    Output output = initOn(dir.path());
    close(sock);

    auto& settings = ConnectionSettings::getInstance();
    std::vector<std::string> expected = filterBy(readdirOrder(dir.path()), regular);
    // Proves that all four names were really found on disk. It also guarantees that `expected` is
    // not empty, which the call to front() below relies on.
    ASSERT_EQ(expected.size(), regular.size());
    EXPECT_EQ(settings.listConnectionFiles(), expected);
    EXPECT_EQ(output.err, "");
    // The Wi-Fi profile inside the subdirectory is never seen.
    EXPECT_EQ(settings.getWifiPath(), "");
    // All four listed files have the type ethernet, so whichever comes first in the listing must
    // be the one taken.
    EXPECT_EQ(settings.getEthernetPath(), dir.path() + "/" + expected.front());
}

// The names NetworkManager passes over are never taken for a profile, so the
// program edits exactly the profile NetworkManager loads.
TEST(ConnectionLocator, SkipsNamesNetworkManagerNeverLoads) {
    // Pairs a name with whether it is listed. A dot and six letters or digits at the end hide a
    // file, so "eth.nmconnection.abcdef" is skipped, while "eth.12345" has five, "eth.1234567" has
    // seven and "eth.ab-123" has a dash, and all three are listed. The .pem ending counts only in
    // lower case and only at the very end, so "eth.PEM" and "a.pem.txt" are listed.
    const std::vector<std::pair<std::string, bool>> names = {
        {".orvik-tmp-Ab12Cd", false},    {".hidden.nmconnection", false},
        {"wlan0.nmconnectio~", false},   {"wlan0.nmconnection~", false},
        {"eth.nmconnection.Ab12Cd", false}, {"eth.nmconnection.abcdef", false},
        {"client.pem", false},           {"client.der", false},
        {"eth.nmconnection", true},      {"eth.12345", true},
        {"eth.1234567", true},           {"eth.ab-123", true},
        {"eth.PEM", true},               {"a.pem.txt", true},
    };
    TempDir dir;
    std::vector<std::string> listed;
    for (const auto& [name, shown] : names) {
        writeFile(dir.file(name), keyfileOfType("ethernet"));
        if (shown) {
            listed.push_back(name);
        }
    }
    initOn(dir.path());
    std::vector<std::string> got = ConnectionSettings::getInstance().listConnectionFiles();
    // Only membership matters here, so both sides are sorted to take the directory's own order out
    // of the comparison.
    std::sort(got.begin(), got.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(got, listed);
}

// Two valid files of each type compete with names that differ by case, by extra words or by an
// alias. The type must equal "ethernet" or "wifi" exactly, and the first such file in the listing
// wins.
TEST(ConnectionLocator, TakesFirstFileInListingOrderWithExactTypeWord) {
    TempDir dir;
    // Near misses come first in every listing order only by chance, so the
    // expectation is computed from the directory's own order below.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"upper.nmconnection", "Ethernet"},
        {"longer.nmconnection", "ethernet-legacy"},
        {"inside.nmconnection", "my ethernet"},
        {"alias.nmconnection", "802-3-ethernet"},
        {"wifiupper.nmconnection", "WIFI"},
        {"wifi2.nmconnection", "wifi2"},
        {"first.nmconnection", "ethernet"},
        {"second.nmconnection", "ethernet"},
        {"wireless", "wifi"},
        {"wireless2.nmconnection", "wifi"}};
    for (const auto& [name, type] : files) {
        writeFile(dir.file(name), keyfileOfType(type));
    }
    // The type line stands under [ipv4], so a reader that ignored sections would take this file
    // for an Ethernet profile. The empty file checks that having no type at all is no error.
    writeFile(dir.file("notype.nmconnection"), "[connection]\nid=x\n[ipv4]\ntype=ethernet\n");
    writeFile(dir.file("empty.nmconnection"), "");

    Output output = initOn(dir.path());

    std::vector<std::string> order = readdirOrder(dir.path());
    // Gives the first of the candidates in directory order. The iterator is dereferenced
    // unchecked, so at least one candidate must have been written to the directory.
    auto firstOf = [&](std::set<std::string> candidates) {
        return *std::find_if(order.begin(), order.end(),
                             [&](const std::string& n) { return candidates.count(n) != 0; });
    };
    const std::string ethernet =
        dir.path() + "/" + firstOf({"first.nmconnection", "second.nmconnection"});
    const std::string wifi = dir.path() + "/" + firstOf({"wireless", "wireless2.nmconnection"});
    auto& settings = ConnectionSettings::getInstance();
    EXPECT_EQ(settings.getEthernetPath(), ethernet);
    EXPECT_EQ(settings.getWifiPath(), wifi);
    EXPECT_EQ(settings.getDirectoryPath(), dir.path());
    // The whole output is compared, which fixes the order of the lines: directory, then Ethernet,
    // then Wi-Fi.
    EXPECT_EQ(output.out, "NetworkManagerDirectoryPath: " + dir.path() +
                              "\nEthernet Connection Path: " + ethernet +
                              "\nWifi Connection Path: " + wifi + "\n");
    EXPECT_EQ(output.err, "");
}

// The path is the given text, a slash and the name, with nothing tidied up. A directory given with
// a trailing slash therefore yields a path with "//" before "wlan.nmconnection".
TEST(ConnectionLocator, KeepsTheDirectoryTextAsGiven) {
    TempDir dir;
    writeFile(dir.file("wlan.nmconnection"), keyfileOfType("wifi"));
    const std::string given = dir.path() + "/";

    Output output = initOn(given);

    EXPECT_EQ(ConnectionSettings::getInstance().getWifiPath(), given + "/wlan.nmconnection");
    EXPECT_EQ(output.out, "NetworkManagerDirectoryPath: " + given +
                              "\nNo Ethernet Connection Exists\nEthernet Connection Path: "
                              "\nWifi Connection Path: " +
                              given + "/wlan.nmconnection\n");
}

// A directory that is empty, missing or not a directory at all: nothing is
// found, and only a listing failure prints its "Error: " line.
TEST(ConnectionLocator, ReportsUnlistableDirectoryAndFindsNothing) {
    TempDir work;
    // One state of the directory: `prepare` puts it in place at the target path, and
    // `listingFails` says whether an error line is due. `what` also names the case's working
    // directory, so it must be a valid file name and differ between cases.
    struct Case {
        const char* what;
        void (*prepare)(const std::string& target);
        bool listingFails;
    };
    const Case cases[] = {
        {"empty", [](const std::string& t) { makeDirectory(t); }, false},
        {"missing", [](const std::string&) {}, true},
        {"regular file", [](const std::string& t) { writeFile(t, keyfileOfType("wifi")); }, true},
        {"unreadable",
         [](const std::string& t) {
             makeDirectory(t);
             chmod(t.c_str(), 0);
         },
         true},
    };
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (std::string(c.what) == "unreadable" && geteuid() == 0) {
            continue; // permission bits do not stop root
        }
        const std::string cwd = work.file(c.what);
        makeDirectory(cwd);
        // Debug mode falls back to this path even when it is not a directory.
        const std::string target = cwd + "/Ethernet_Test_Connections";
        c.prepare(target);
        // With the variable unset, init(1) searches from the working directory. No other test
        // directory exists near it, so the target is chosen in all the cases.
        unsetenv(debugVariable);
        ASSERT_EQ(chdir(cwd.c_str()), 0);
        Capture out(1);
        Capture err(2);
        ConnectionSettings::getInstance().init(1);
        // Both texts are taken before anything is judged, and the working directory is restored
        // first, so the next case starts from the original place.
        std::string outText = out.text();
        std::string errText = err.text();
        ASSERT_EQ(chdir(saved), 0);
        // Gives the owner access again after the unreadable case, since a directory of mode 0
        // cannot be listed or emptied by an ordinary user. For the missing target the call fails,
        // which does no harm.
        chmod(target.c_str(), 0700);

        EXPECT_EQ(outText, "NetworkManagerDirectoryPath: " + target +
                               "\nNo Ethernet Connection Exists\nEthernet Connection Path: "
                               "\nNo Wifi Connection Exists\nWifi Connection Path: \n");
        if (c.listingFails) {
            // In the program's words, never the library's.
            EXPECT_EQ(errText.rfind("Error: Unable to list the connection directory " + target +
                                        ": ",
                                    0),
                      0u)
                << errText;
            EXPECT_EQ(errText.find("filesystem error"), std::string::npos) << errText;
            // Exactly one newline means exactly one line: the failure is reported once, not once
            // for Ethernet and once more for Wi-Fi.
            EXPECT_EQ(std::count(errText.begin(), errText.end(), '\n'), 1) << errText;
        } else {
            EXPECT_EQ(errText, "");
        }
        EXPECT_EQ(ConnectionSettings::getInstance().getEthernetPath(), "");
        EXPECT_EQ(ConnectionSettings::getInstance().getWifiPath(), "");
    }
}

// A keyfile NetworkManager would not load is no profile: it is passed over
// with a line, however early it is listed, and the 0600 one beside it is the
// one a save edits. The refused ones keep every byte.
TEST(ConnectionLocator, TakesOnlyTheFilesNetworkManagerLoads) {
    const bool root = geteuid() == 0;
    if (!root) {
        std::printf("Another user's keyfile is not checked: only root can give a file away\n");
    }
    // A keyfile that must be passed over: its mode, whether it is given to uid 65534, and the
    // words expected after "NetworkManager does not load it: ".
    struct Refused {
        const char* what;
        mode_t mode;
        bool foreign;
        std::string why;
    };
    // Built at run time because the row with another owner needs chown, which only root may do.
    // The count of expected lines is taken from the files planted, so it fits both three rows and
    // four.
    const std::vector<Refused> refused = [root] {
        std::vector<Refused> all = {
            {"left by an editor under umask 022", 0644, false,
             "its mode 0644 gives group or others access"},
            {"writable by its group", 0620, false, "its mode 0620 gives group or others access"},
            {"executable by others", 0601, false, "its mode 0601 gives group or others access"},
        };
        if (root) {
            all.push_back({"owned by nobody", 0600, true,
                           "it is owned by uid 65534, not by root"});
        }
        return all;
    }();
    for (const char* type : {"ethernet", "wifi"}) {
        SCOPED_TRACE(type);
        TempDir dir;
        const std::string good = std::string(type) + "-good.nmconnection";
        writeFile(dir.file(good), keyfileOfType(type));
        // Each refused file must come before the good one in the listing, or
        // taking the first match would pass the test by luck.
        std::vector<std::pair<std::string, std::string>> planted;  // name, line
        for (const Refused& r : refused) {
            SCOPED_TRACE(r.what);
            bool before = false;
            // Tries up to 200 names until one is listed before the good file. A name that lands
            // after it is removed and the next number tried, and a name kept for an earlier row is
            // skipped, so each row gets a file of its own.
            for (int n = 0; n < 200 && !before; ++n) {
                const std::string name = std::string(type) + "-" + std::to_string(n) + ".nmconnection";
                if (exists(dir.file(name))) {
                    continue;
                }
                writeFile(dir.file(name), keyfileOfType(type));
                const std::vector<std::string> order = readdirOrder(dir.path());
                // Both positions come from the same vector, so the comparison is one of listing
                // order. Both names are known to be present, and neither search ends at end().
                before = std::find(order.begin(), order.end(), name) <
                         std::find(order.begin(), order.end(), good);
                if (!before) {
                    unlink(dir.file(name).c_str());
                    continue;
                }
                // Mode and owner are changed only once the position is right, so the discarded
                // attempts stay ordinary files that are easy to remove.
                ASSERT_EQ(chmod(dir.file(name).c_str(), r.mode), 0);
                if (r.foreign) {
                    ASSERT_EQ(chown(dir.file(name).c_str(), 65534, 65534), 0);
                }
                planted.push_back({name, "Passing over " + dir.file(name) +
                                             ": NetworkManager does not load it: " + r.why + "\n"});
            }
            ASSERT_TRUE(before) << "no name is listed before " << good;
        }

        Output output = initOn(dir.path());

        auto& settings = ConnectionSettings::getInstance();
        const std::string& taken = std::string(type) == "ethernet" ? settings.getEthernetPath()
                                                                   : settings.getWifiPath();
        EXPECT_EQ(taken, dir.file(good));
        for (const auto& [name, line] : planted) {
            EXPECT_NE(output.err.find(line), std::string::npos) << output.err;
        }
        // Together with the search for each line above, the count shows that every refused file is
        // reported once and that nothing else is printed, in particular nothing about the good
        // file.
        EXPECT_EQ(std::count(output.err.begin(), output.err.end(), '\n'),
                  static_cast<long>(planted.size()))
            << output.err;

        // Goes through a whole save to show that the path found is the one edited. The save must
        // stay silent, keep mode 0600 and leave the refused files beside it alone.
        Capture err(2);
        settings.beginSave();
        ASSERT_TRUE(settings.writeValue("connection", "id", "edited", taken));
        ASSERT_TRUE(settings.commitSave());
        EXPECT_EQ(err.text(), "");
        EXPECT_EQ(settings.readValue("connection", "id", "", dir.file(good)), "edited");
        EXPECT_EQ(modeOf(dir.file(good)), 0600u);
        for (const auto& [name, line] : planted) {
            EXPECT_EQ(readFile(dir.file(name)), keyfileOfType(type)) << name;
        }
    }
}

// A keyfile that stopped being one NetworkManager loads after it was found
// (its mode widened, or another file put in its place) is not written over:
// the save is refused and the file keeps every byte.
TEST(ConnectionLocator, ASaveRefusesAKeyfileNetworkManagerNoLongerLoads) {
    TempDir dir;
    const std::string path = dir.file("eth.nmconnection");
    writeFile(path, keyfileOfType("ethernet"));
    initOn(dir.path());
    auto& settings = ConnectionSettings::getInstance();
    ASSERT_EQ(settings.getEthernetPath(), path);
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);

    Capture err(2);
    settings.beginSave();
    EXPECT_FALSE(settings.writeValue("ipv4", "method", "manual", path));
    settings.abandonSave();
    const std::string errText = err.text();
    EXPECT_NE(errText.find("not a profile NetworkManager loads: " + path +
                           ": its mode 0644 gives group or others access"),
              std::string::npos)
        << errText;
    EXPECT_EQ(readFile(path), keyfileOfType("ethernet"));
    // The keyfile is the only entry left, so the refused and abandoned save leaves no temporary
    // file behind.
    EXPECT_EQ(readdirOrder(dir.path()), std::vector<std::string>{"eth.nmconnection"});
}

TEST(ConnectionLocator, FindsTheShippedSampleProfiles) {
    TempDir dir;
    const std::string samples =
        std::string(ORVIK_SOURCE_DIR) + "/examples/Ethernet_Test_Connections";
    // The samples are copied so that their modes can be set. Files in a source tree are commonly
    // readable by others, and the locator would pass over them with such a mode.
    for (const auto& entry : std::filesystem::directory_iterator(samples)) {
        std::string copy = dir.file(entry.path().filename().string());
        std::filesystem::copy_file(entry.path(), copy);
        chmod(copy.c_str(), 0600);
    }

    initOn(dir.path());

    auto& settings = ConnectionSettings::getInstance();
    // These names and values come from the sample files themselves, so a change to the samples has
    // to be matched here.
    EXPECT_EQ(settings.getEthernetPath(), dir.file("Wired connection 1.nmconnection"));
    EXPECT_EQ(settings.getWifiPath(), dir.file("Hotspot.nmconnection"));
    EXPECT_EQ(settings.readValue("ipv4", "address1", "", settings.getEthernetPath()),
              "192.168.1.10/24,192.168.1.1");
    EXPECT_EQ(settings.readValue("wifi", "mode", "", settings.getWifiPath()), "ap");
    EXPECT_EQ(settings.readValue("wifi-security", "pairwise", "", settings.getWifiPath()), "ccmp");
}

// The debug directory: the variable when it names a directory, else the
// first test directory found from the working directory, else the first
// candidate even though it is missing.
class DebugDirectory : public ::testing::Test {
protected:
    // The working directory is held as a descriptor rather than as a path, so TearDown can return
    // to it even from a directory that has been removed. `hadEnv_` tells an unset variable from an
    // empty one, which the saved text alone cannot do.
    void SetUp() override {
        savedCwd_ = open(".", O_RDONLY | O_DIRECTORY);
        ASSERT_GE(savedCwd_, 0);
        const char* env = std::getenv(debugVariable);
        hadEnv_ = env != nullptr;
        savedEnv_ = env ? env : "";
    }
    void TearDown() override {
        EXPECT_EQ(fchdir(savedCwd_), 0);
        close(savedCwd_);
        // An unset variable is unset again instead of being set to "", so later tests see the
        // environment as it was.
        if (hadEnv_) {
            setenv(debugVariable, savedEnv_.c_str(), 1);
        } else {
            unsetenv(debugVariable);
        }
    }

    // What standard error said is left in `said`.
    std::string resolveIn(const std::string& cwd, const char* env, std::string* said = nullptr) {
        // The directory is changed before resolving because a relative value in the variable is
        // judged from there. Afterwards the saved directory is restored, while the variable keeps
        // its value until the next call or TearDown.
        EXPECT_EQ(chdir(cwd.c_str()), 0) << cwd;
        if (env == nullptr) {
            unsetenv(debugVariable);
        } else {
            setenv(debugVariable, env, 1);
        }
        Capture out(1);
        Capture err(2);
        std::string result = ConnectionSettings::getInstance().resolveDebugDirectory();
        EXPECT_EQ(out.text(), "");
        // A caller that passes no `said` thereby expects silence, and any line on standard error
        // fails its test.
        if (said != nullptr) {
            *said = err.text();
        } else {
            EXPECT_EQ(err.text(), "");
        }
        EXPECT_EQ(fchdir(savedCwd_), 0);
        return result;
    }

private:
    int savedCwd_ = -1;
    bool hadEnv_ = false;
    std::string savedEnv_;
};

TEST_F(DebugDirectory, FollowsTheRulesInOrder) {
    // Bits saying what is planted before the call. Cwd and CwdIsFile put a directory and a file
    // under the same name, so a case may use only one of them.
    enum Present { Cwd = 1, GtkTest = 2, Parent = 4, CwdIsFile = 8 };
    // Which of the possible answers is expected. EnvValue means the variable's text unchanged, so
    // "./envdir//" must come back with its dot and both slashes.
    enum Expect { EnvValue, CwdCandidate, GtkTestCandidate, ParentCandidate };
    struct Case {
        const char* env; // relative to the working directory; "<abs>" = absolute directory
        int present;
        Expect expect;
    };
    // Each row breaks one rule or sets two against each other. With "envfile" and GtkTest the
    // variable names a plain file and the directory under gtkTest is used. With CwdIsFile alone
    // nothing usable exists, so the first candidate is returned although it is a file. An empty
    // variable counts as unset.
    const Case cases[] = {
        {nullptr, 0, CwdCandidate},
        {nullptr, Cwd | GtkTest | Parent, CwdCandidate},
        {nullptr, GtkTest | Parent, GtkTestCandidate},
        {nullptr, Parent, ParentCandidate},
        {nullptr, CwdIsFile | GtkTest, GtkTestCandidate},
        {nullptr, CwdIsFile, CwdCandidate},
        {"<abs>", Cwd, EnvValue},
        {"envdir", Cwd, EnvValue},
        {"./envdir//", 0, EnvValue},
        {"envlink", Cwd, EnvValue},
        {"", Cwd, CwdCandidate},
        {"envfile", GtkTest, GtkTestCandidate},
        {"missing", Parent, ParentCandidate},
        {"envfile/sub", 0, CwdCandidate},
        {"looplink", GtkTest, GtkTestCandidate},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(index++));
        TempDir root;
        // getcwd reports the resolved path, so the expectations use it too.
        const std::string base = std::filesystem::canonical(root.path()).string();
        // The working directory sits two levels down, so the candidate beside its parent still
        // falls inside this case's own scratch directory.
        const std::string parent = base + "/p";
        const std::string cwd = parent + "/c";
        // This also creates the directories p and c, which the later lines need.
        makeDirectory(cwd + "/envdir");
        writeFile(cwd + "/envfile", "");
        ASSERT_EQ(symlink("envdir", (cwd + "/envlink").c_str()), 0);
        // A link to itself can never be resolved, so the check for a directory meets an error
        // rather than a plain no. That must count as no directory, not end the program.
        ASSERT_EQ(symlink("looplink", (cwd + "/looplink").c_str()), 0);
        if (c.present & Cwd) {
            makeDirectory(cwd + "/Ethernet_Test_Connections");
        }
        if (c.present & CwdIsFile) {
            writeFile(cwd + "/Ethernet_Test_Connections", "");
        }
        if (c.present & GtkTest) {
            makeDirectory(cwd + "/gtkTest/Ethernet_Test_Connections");
        }
        if (c.present & Parent) {
            makeDirectory(parent + "/Ethernet_Test_Connections");
        }
        std::string env;
        // `env` holds the text for the whole case, since resolveIn is given a pointer into it. An
        // absolute path can only be filled in now, as the scratch directory is new for each case.
        if (c.env != nullptr) {
            env = std::string(c.env) == "<abs>" ? cwd + "/envdir" : c.env;
        }
        std::string expected;
        switch (c.expect) {
        case EnvValue:
            expected = env;
            break;
        case CwdCandidate:
            expected = cwd + "/Ethernet_Test_Connections";
            break;
        case GtkTestCandidate:
            expected = cwd + "/gtkTest/Ethernet_Test_Connections";
            break;
        case ParentCandidate:
            expected = parent + "/Ethernet_Test_Connections";
            break;
        }
        std::string said;
        EXPECT_EQ(resolveIn(cwd, c.env ? env.c_str() : nullptr, &said), expected);
        // A variable that names no directory is said in one line, with what
        // is used instead; nothing else is.
        if (c.env != nullptr && *c.env != '\0' && c.expect != EnvValue) {
            const bool fallBackExists = std::filesystem::is_directory(expected);
            EXPECT_EQ(said, std::string(debugVariable) + " names " + env +
                                ", which is not a directory: using " + expected + " instead" +
                                (fallBackExists ? "" : ", which does not exist either") + "\n");
        } else {
            EXPECT_EQ(said, "");
        }
    }
}

// A variable naming a missing directory, and no test directory to fall back
// on: one line says both, in the program's words, and the listing adds none.
TEST_F(DebugDirectory, MissingDirectoryAndFallBackAreSaidInOneLine) {
    TempDir root;
    const std::string cwd = std::filesystem::canonical(root.path()).string() + "/p/c";
    makeDirectory(cwd);
    setenv(debugVariable, "/no/such/directory", 1);
    ASSERT_EQ(chdir(cwd.c_str()), 0);
    Capture out(1);
    Capture err(2);
    ConnectionSettings::getInstance().init(1);
    const std::string outText = out.text();
    const std::string errText = err.text();
    EXPECT_EQ(errText, std::string(debugVariable) +
                           " names /no/such/directory, which is not a directory: using " + cwd +
                           "/Ethernet_Test_Connections instead, which does not exist either\n");
    const std::string chosen = "NetworkManagerDirectoryPath: " + cwd + "/Ethernet_Test_Connections\n";
    EXPECT_EQ(outText.rfind(chosen, 0), 0u)
        << outText;
    EXPECT_EQ(ConnectionSettings::getInstance().getEthernetPath(), "");
}

// At "/" the working directory already ends in a slash, so the candidate must be joined without
// doubling it. Real directories of these names at the root would decide the result, hence the
// skip.
TEST_F(DebugDirectory, RootIsItsOwnParent) {
    if (exists("/Ethernet_Test_Connections") || exists("/gtkTest")) {
        GTEST_SKIP() << "the root holds a test directory";
    }
    EXPECT_EQ(resolveIn("/", nullptr), "/Ethernet_Test_Connections");
}

TEST_F(DebugDirectory, UnknownWorkingDirectoryStandsAsDot) {
    TempDir root;
    const std::string gone = root.file("gone");
    makeDirectory(gone);
    // Entering the directory and then removing it leaves the process in a place without a path.
    // The failing getcwd below confirms that state before anything is judged.
    ASSERT_EQ(chdir(gone.c_str()), 0);
    ASSERT_EQ(rmdir(gone.c_str()), 0);
    char buffer[4096];
    ASSERT_EQ(getcwd(buffer, sizeof buffer), nullptr);
    // Passing "." keeps the process in the removed directory, where any other path would lead it
    // out. TearDown returns through the saved descriptor.
    EXPECT_EQ(resolveIn(".", nullptr), "./Ethernet_Test_Connections");
}

// The templates, byte for byte, replacing whatever was there, mode 0600 even
// with a umask that would leave more.
struct TemplateCase {
    const char* fileName;
    bool (ConnectionSettings::*create)();
    std::string (*path)();
    const char* createdLine;
    const char* failedLine;
    std::string bytes;
};

// Neither text ends in a newline, and only the Ethernet one has blank lines between its sections.
// The sizes checked below depend on this order, Ethernet first.
const TemplateCase templateCases[] = {
    {"ethernet.nmconnection", &ConnectionSettings::createDefaultEthernetConnection,
     [] { return ConnectionSettings::getInstance().getEthernetPath(); },
     "New Ethernet connection file created at: ",
     "Failed to create new Ethernet connection file at: ",
     "[connection]\nid=new_ethernet_connection\ntype=ethernet\nautoconnect-priority=-999\n"
     "interface-name=eth0\n\n[ethernet]\n\n[ipv4]\nmethod=auto\n\n[ipv6]\n"
     "addr-gen-mode=stable-privacy\nmethod=auto\n\n[proxy]"},
    {"wlan0.nmconnection", &ConnectionSettings::createDefaultWifiConnection,
     [] { return ConnectionSettings::getInstance().getWifiPath(); },
     "New Wi-Fi connection file created at: ", "Failed to create new Wi-Fi connection file at: ",
     "[connection]\nid=new_wifi_connection\ntype=wifi\ninterface-name=wlan0\n[wifi]\n"
     "ssid=my_new_wifi\n[ipv4]\nmethod=auto\n[proxy]"},
};

// Gives the type an old profile needs for init to accept it as the one this creator replaces.
const char* typeOf(const TemplateCase& t) {
    return std::string(t.fileName) == "ethernet.nmconnection" ? "ethernet" : "wifi";
}

class TemplateFiles : public ::testing::Test {
protected:
    // With no umask nothing is masked from a new file's mode, so 0600 can only come from the
    // creator itself. umask returns the previous mask, which TearDown puts back.
    void SetUp() override { savedMask_ = umask(0); }
    void TearDown() override { umask(savedMask_); }

private:
    mode_t savedMask_ = 0;
};

// The failure line of the template, then one line with the failing call, the
// file and the system's reason.
void expectFailureLines(const std::string& err, const std::string& failedLine) {
    // Requires `err` to start with the failure line and "Error: ", and then to hold exactly one
    // line with a ": " in it. The reason itself is left open. A failed ASSERT leaves only this
    // helper, and the calling test goes on.
    const std::string head = failedLine + "\nError: ";
    ASSERT_EQ(err.compare(0, head.size(), head), 0) << err;
    const std::string reason = err.substr(head.size());
    EXPECT_EQ(std::count(reason.begin(), reason.end(), '\n'), 1) << reason;
    EXPECT_NE(reason.find(": "), std::string::npos) << reason;
}

TEST_F(TemplateFiles, WritesExactBytesWithOwnerOnlyMode) {
    // Checks the expected texts themselves, so that an accidental edit of the table is caught even
    // if the creator were changed to match it.
    EXPECT_EQ(templateCases[0].bytes.size(), 189u);
    EXPECT_EQ(templateCases[1].bytes.size(), 117u);
    for (const TemplateCase& t : templateCases) {
        SCOPED_TRACE(t.fileName);
        // Both templates run with and without a trailing slash and with and without an old file,
        // eight runs in all. The slash shows up as "//" in the printed path, as it does for the
        // locator.
        for (bool trailingSlash : {false, true}) {
            for (bool replaceExisting : {false, true}) {
                TempDir dir;
                const std::string given = dir.path() + (trailingSlash ? "/" : "");
                const std::string target = given + "/" + t.fileName;
                if (replaceExisting) {
                    // The keyfile itself holds the default name: it is the
                    // profile replaced.
                    writeFile(target, std::string("[connection]\nid=old profile with a longer "
                                                  "body\ntype=") +
                                          typeOf(t) + "\n[wifi-security]\npsk=old secret\n");
                    // A mode NetworkManager loads, and not the template's.
                    chmod(target.c_str(), 0400);
                }
                // init must run after the old profile is planted, because the creator works with
                // the directory and the path that init found.
                initOn(given);
                auto& settings = ConnectionSettings::getInstance();
                Capture out(1);
                Capture err(2);
                // The parentheses are needed because a call binds tighter than `.*`; without them
                // the code would try to call `t.create` itself.
                bool created = (settings.*t.create)();
                std::string outText = out.text();
                EXPECT_TRUE(created);
                EXPECT_EQ(outText, t.createdLine + target + "\n");
                EXPECT_EQ(err.text(), "");
                EXPECT_EQ(t.path(), target);
                // An exact comparison also shows that nothing of the old profile survives, its psk
                // included. The mode is checked next: it must be 0600 and not the 0400 of the file
                // replaced.
                EXPECT_EQ(readFile(target), t.bytes);
                EXPECT_EQ(modeOf(target), 0600u);
                EXPECT_EQ(readdirOrder(dir.path()), std::vector<std::string>{t.fileName});
            }
        }
    }
}

TEST_F(TemplateFiles, FailureLeavesOldFileAndNoTemporary) {
    for (const TemplateCase& t : templateCases) {
        SCOPED_TRACE(t.fileName);
        // The directory vanished after start-up.
        {
            TempDir dir;
            const std::string connections = dir.file("connections");
            makeDirectory(connections);
            initOn(connections);
            // Works because the directory is still empty. From here on the instance holds a
            // directory that no longer exists.
            rmdir(connections.c_str());
            Capture out(1);
            Capture err(2);
            EXPECT_FALSE((ConnectionSettings::getInstance().*t.create)());
            std::string outText = out.text();
            EXPECT_EQ(outText, "");
            expectFailureLines(err.text(), t.failedLine + connections + "/" + t.fileName);
            // init found no profile in the empty directory, so the path comes from the creator,
            // which sets it to the default name even though the write failed. The next check shows
            // that it does not bring the directory back.
            EXPECT_EQ(t.path(), connections + "/" + t.fileName);
            EXPECT_FALSE(exists(connections));
        }
        // A directory in the keyfile's place cannot be replaced.
        {
            TempDir dir;
            writeFile(dir.file(t.fileName), std::string("[connection]\ntype=") + typeOf(t) + "\n");
            initOn(dir.path());
            // init has already recorded this path, so putting a directory in its place makes the
            // creator meet something that a rename of a file cannot replace.
            ASSERT_EQ(unlink(dir.file(t.fileName).c_str()), 0);
            makeDirectory(dir.file(t.fileName) + "/keep");
            Capture err(2);
            EXPECT_FALSE((ConnectionSettings::getInstance().*t.create)());
            expectFailureLines(err.text(), t.failedLine + dir.file(t.fileName));
            // Only the directory is listed, so the new text, wherever it was first written, has
            // been removed again.
            EXPECT_EQ(readdirOrder(dir.path()), std::vector<std::string>{t.fileName});
            EXPECT_TRUE(exists(dir.file(t.fileName) + "/keep"));
        }
    }
}

// A full disk, stood in for by a file-size limit smaller than the template.
TEST_F(TemplateFiles, FullDiskLeavesOldFileAndNoTemporary) {
    for (const TemplateCase& t : templateCases) {
        SCOPED_TRACE(t.fileName);
        TempDir dir;
        const std::string target = dir.file(t.fileName);
        const std::string old = std::string("[connection]\nid=old\ntype=") + typeOf(t) + "\n";
        writeFile(target, old);
        chmod(target.c_str(), 0400);
        initOn(dir.path());

        // The child's output comes back through pipes because the file-size limit does not apply
        // to them. Error lines longer than 40 bytes still get through.
        int outPipe[2];
        int errPipe[2];
        ASSERT_EQ(pipe(outPipe), 0);
        ASSERT_EQ(pipe(errPipe), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            dup2(outPipe[1], 1);
            dup2(errPipe[1], 2);
            // Going over the limit raises SIGXFSZ, which kills the process by default. Once it is
            // ignored, the write fails with an error instead, as it would on a full disk.
            signal(SIGXFSZ, SIG_IGN);
            // Both templates, of 189 and 117 bytes, exceed 40 bytes, so neither can be written
            // whole. A lowered hard limit cannot be raised again by an ordinary user, which is one
            // reason for doing this in a child.
            rlimit limit{40, 40};
            setrlimit(RLIMIT_FSIZE, &limit);
            bool created = (ConnectionSettings::getInstance().*t.create)();
            // _exit skips the test framework's cleanup in the child. The two codes tell a wrong
            // success from the expected failure, and differ from the 0 or 1 of an ordinary exit.
            _exit(created ? 10 : 20);
        }
        // The parent gives up its write ends, or the reads below would never come to an end of
        // file.
        close(outPipe[1]);
        close(errPipe[1]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // Reads until the write end is gone and then closes the descriptor. Starting only after
        // waitpid is fine here because the child's few lines fit into the pipe.
        auto drain = [](int fd) {
            std::string text;
            char buffer[512];
            ssize_t n;
            while ((n = read(fd, buffer, sizeof buffer)) > 0) {
                text.append(buffer, static_cast<size_t>(n));
            }
            close(fd);
            return text;
        };
        std::string outText = drain(outPipe[0]);
        std::string errText = drain(errPipe[0]);

        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 20);
        EXPECT_EQ(outText, "");
        expectFailureLines(errText, t.failedLine + target);
        // The old profile keeps its bytes and its 0400 mode, and no other name appears, so the
        // failed write never touched it.
        EXPECT_EQ(readFile(target), old);
        EXPECT_EQ(modeOf(target), 0400u);
        EXPECT_EQ(readdirOrder(dir.path()), std::vector<std::string>{t.fileName});
    }
}

TEST(KeyfileAdapters, ReadValueCutsAt99Bytes) {
    TempDir dir;
    const std::string value120(120, 'v');
    // Exactly 99 bytes with a different last one, so losing even the final byte would show.
    const std::string value99 = std::string(98, 'w') + "z";
    const std::string file = dir.file("long.nmconnection");
    writeFile(file, "[wifi]\nssid=" + value120 + "\nseen-bssids=" + value99 + "\nempty=\n");
    auto& settings = ConnectionSettings::getInstance();

    // The cut applies to the default as well as to a value from the file: 120 bytes become 99 in
    // both cases. A key with an empty value gives "" and not the default, which is for a missing
    // key, section or file and for an empty file name.
    EXPECT_EQ(settings.readValue("wifi", "ssid", "d", file), value120.substr(0, 99));
    EXPECT_EQ(settings.readValue("wifi", "seen-bssids", "d", file), value99);
    EXPECT_EQ(settings.readValue("wifi", "empty", "d", file), "");
    EXPECT_EQ(settings.readValue("wifi", "absent", value120, file), value120.substr(0, 99));
    EXPECT_EQ(settings.readValue("nosection", "ssid", "d", file), "d");
    EXPECT_EQ(settings.readValue("wifi", "ssid", "d", ""), "d");
    EXPECT_EQ(settings.readValue("wifi", "ssid", "d", dir.file("missing")), "d");
}

TEST(KeyfileAdapters, WriteValueReportsFailureWithoutTheValue) {
    TempDir dir;
    auto& settings = ConnectionSettings::getInstance();
    const std::string secret = "Sup3rSecretPassw0rd";

    const std::string file = dir.file("wlan0.nmconnection");
    writeFile(file, "[connection]\nid=Orvik\n");
    // The section does not exist yet, so it is appended with the key, without a blank line before
    // it.
    EXPECT_TRUE(settings.writeValue("wifi-security", "psk", secret, file));
    EXPECT_EQ(readFile(file), "[connection]\nid=Orvik\n[wifi-security]\npsk=" + secret + "\n");

    // The directory of this path is missing, so the file cannot be created, and a failed write
    // must not create the directory either.
    const std::string unwritable = dir.file("missing/wlan0.nmconnection");
    Capture out(1);
    Capture err(2);
    EXPECT_FALSE(settings.writeValue("wifi-security", "psk", secret, unwritable));
    std::string outText = out.text();
    std::string errText = err.text();
    // The place and the system's cause, never the value.
    EXPECT_EQ(errText, "Error: Unable to write key 'psk' in section 'wifi-security' of " +
                           unwritable + ": No such file or directory\n");
    EXPECT_EQ(outText, "");
    EXPECT_EQ(errText.find(secret), std::string::npos);
    EXPECT_FALSE(exists(unwritable));
}

// NetworkManager matches names exactly, merges sections of one name and
// takes the last line of a key. Where the engine would take another line,
// the adapters read that line and write it (or add the key where
// NetworkManager reads it); every other byte stays.
TEST(KeyfileAdapters, KeysGivenTwiceOrInAnotherCaseUseTheLineNetworkManagerReads) {
    // One keyfile text with the results of reading key k in section s, and the text expected after
    // `value` is written to it.
    struct Row {
        const char* what;
        std::string text;
        const char* shown; // readValue, "(default)" for the default
        std::string raw;   // readRawValue, "(none)" for none
        std::string value; // written with writeValue
        std::string after;
    };
    // Reading drops quotes and comments, while the raw value keeps them: "k = b ; note" reads as
    // "b" and raw as "b ; note". Writing "b" there changes nothing, so the note stays. Writing
    // "p#q" adds quotes because of the # and replaces the old comment. A changed line ends in a
    // plain LF even among CR LF lines, and a last line without a newline gets one before a section
    // is added.
    const std::vector<Row> rows = {
        {"a key twice", "[s]\nk=old\nk=last\n", "last", "last", "new", "[s]\nk=old\nk=new\n"},
        {"a key again in a second section", "[s]\nk=old\n[t]\nk=t\n[s]\nk=last\n", "last", "last",
         "new", "[s]\nk=old\n[t]\nk=t\n[s]\nk=new\n"},
        {"the key in another case above", "[s]\nK=stale\nk=real\n", "real", "real", "new",
         "[s]\nK=stale\nk=new\n"},
        {"the key only in another case", "[s]\nK=stale\n\n[t]\n", "(default)", "(none)", "new",
         "[s]\nK=stale\n\nk=new\n[t]\n"},
        {"the section in another case above", "[S]\nk=stale\n[s]\nk=real\n", "real", "real",
         "new", "[S]\nk=stale\n[s]\nk=new\n"},
        {"the key only in a section of another case", "[S]\nk=stale", "(default)", "(none)", "new",
         "[S]\nk=stale\n[s]\nk=new\n"},
        {"a section of another case first, the key missing in the exact one",
         "[S]\nk=stale\n[s]\nx=1\n", "(default)", "(none)", "new", "[S]\nk=stale\n[s]\nx=1\nk=new\n"},
        {"the value NetworkManager reads written again", "[s]\nk=a\nk = b ; note\n", "b",
         "b ; note", "b", "[s]\nk=a\nk = b ; note\n"},
        {"a quoted value, written with quotes", "[s]\nk=a\nk=\"x;y\" # c\n[t]\n", "x;y",
         "\"x;y\" # c", "p#q", "[s]\nk=a\nk=\"p#q\"\n[t]\n"},
        {"CR LF lines", "[s]\r\nk=a\r\nk=b\r\n", "b", "b", "c", "[s]\r\nk=a\r\nk=c\n"},
    };
    auto& settings = ConnectionSettings::getInstance();
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        TempDir dir;
        const std::string file = dir.file("p.nmconnection");
        writeFile(file, r.text);
        // The reads come before the write, since they are judged on the planted text. "(default)"
        // and "(none)" stand for no exact match, which keeps that result apart from an empty
        // value.
        EXPECT_EQ(settings.readValue("s", "k", "(default)", file), r.shown);
        EXPECT_EQ(settings.readRawValue("s", "k", file).value_or("(none)"), r.raw);
        EXPECT_TRUE(settings.writeValue("s", "k", r.value, file));
        EXPECT_EQ(readFile(file), r.after);
        EXPECT_EQ(readdirOrder(dir.path()), std::vector<std::string>{"p.nmconnection"});
    }
    // An encoded value is written as given and compared with the raw line.
    TempDir dir;
    const std::string file = dir.file("p.nmconnection");
    // The value is the four characters \sb" as they stand in the file. Writing the same again
    // changes nothing, and writing c;"d adds no quotes, although writeValue quotes such a
    // character.
    writeFile(file, "[s]\nk=a\nk=\\sb\"\n");
    EXPECT_TRUE(settings.writeEncodedValue("s", "k", "\\sb\"", file));
    EXPECT_EQ(readFile(file), "[s]\nk=a\nk=\\sb\"\n");
    EXPECT_TRUE(settings.writeEncodedValue("s", "k", "c;\"d", file));
    EXPECT_EQ(readFile(file), "[s]\nk=a\nk=c;\"d\n");
}

// Where a key is given twice the line NetworkManager reads is written here,
// not by the engine: at the line limit, and with quotes to add or keep, it is
// byte for byte the line the engine writes for the same key and value.
TEST(KeyfileAdapters, ALineWrittenForARepeatedKeyIsTheEnginesLineUpToTheLimit) {
    std::vector<std::string> values;
    // The four forms all have n bytes, so for n from 503 to 510 a line of "k=", value and newline
    // would take 506 to 513 bytes, and two more where quotes are added. That walks each form
    // across the limit one byte at a time.
    for (std::size_t n = 503; n <= 510; ++n) {
        values.push_back(std::string(n, 'v'));                    // plain
        values.push_back("#" + std::string(n - 1, 'v'));          // quoted by the engine
        values.push_back(std::string(n - 3, 'v') + "\"vv");       // an inner quote near the end
        values.push_back("\"" + std::string(n - 2, 'v') + "\""); // in quotes already
    }
    values.push_back("\"quoted\"");
    values.push_back("say \"hi\" 1");
    auto& settings = ConnectionSettings::getInstance();
    for (const std::string& value : values) {
        for (bool encoded : {false, true}) {
            // The last four bytes are shown because the forms differ there. Each value must have
            // at least four bytes, or the subtraction would wrap around and substr would throw.
            SCOPED_TRACE(std::to_string(value.size()) + " bytes" + (encoded ? ", encoded" : "") +
                         ": " + value.substr(0, 4) + "..." + value.substr(value.size() - 4));
            TempDir dir;
            const std::string ours = dir.file("ours");
            const std::string engines = dir.file("engines");
            // Our file repeats the key, which takes it away from the engine; the other has the key
            // once and is written by the engine directly. Both replace a whole line, so the two
            // lines can be compared.
            writeFile(ours, "[s]\nk=old\nk=last\n");
            writeFile(engines, "[s]\nk=old\n");
            EXPECT_TRUE(encoded ? settings.writeEncodedValue("s", "k", value, ours)
                                : settings.writeValue("s", "k", value, ours));
            // writeEncodedValue corresponds to the engine's verbatim flag and writeValue to the
            // call without it.
            ASSERT_EQ(ini_puts_flags("s", "k", value.c_str(), engines.c_str(),
                                     INI_PUT_ONE_LINE | (encoded ? INI_PUT_VERBATIM : 0)),
                      1);
            // Skips the four bytes of "[s]\n" to leave the engine's line alone. In our file that
            // line must stand in place of the last k, with "k=old" above it untouched.
            const std::string enginesLine = readFile(engines).substr(4);
            ASSERT_EQ(enginesLine.rfind("k=", 0), 0u) << enginesLine;
            EXPECT_EQ(readFile(ours), "[s]\nk=old\n" + enginesLine);
        }
    }
}

// Without repeats or names in another case the engine answers, byte for
// byte as it does when called directly.
TEST(KeyfileAdapters, FilesWithoutRepeatsAreReadAndWrittenByTheEngine) {
    const std::vector<std::string> texts = {
        "",
        "[s]\nk=v\n",
        "[s]\n k = \"v;w\" ; c\n[t]\nk=t\n",
        "[t]\nk=t\n",
        "[s]",
        "[s]\nx=1\n\n[t]\n",
        "[s]\nk:v\n",
        // The engine reads the tail of a long line as a line of its own.
        "[s]\n#" + std::string(510, 'x') + "k=tail\n",
    };
    auto& settings = ConnectionSettings::getInstance();
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        TempDir dir;
        const std::string ours = dir.file("ours");
        const std::string engines = dir.file("engines");
        writeFile(ours, text);
        char buffer[INI_BUFFERSIZE];
        // A buffer of 100 bytes leaves 99 for the text, the same cut that readValue makes.
        ini_getstring("s", "k", "d", buffer, 100, ours.c_str());
        EXPECT_EQ(settings.readValue("s", "k", "d", ours), buffer);
        // A newline can never be part of a value on one line, so it serves as the default that
        // means "not found". An empty value stays distinct from it.
        const int found = ini_getraw("s", "k", "\n", buffer, INI_BUFFERSIZE, ours.c_str());
        EXPECT_EQ(settings.readRawValue("s", "k", ours).value_or("\n"),
                  std::string(buffer, static_cast<std::size_t>(found)));
        for (bool encoded : {false, true}) {
            // Both files are set back to the planted text for each mode, or the verbatim write
            // would start from what the plain one left. The value holds a semicolon and a quote,
            // so the two modes have to treat it differently.
            writeFile(ours, text);
            writeFile(engines, text);
            const std::string value = "n;\"1";
            EXPECT_TRUE(encoded ? settings.writeEncodedValue("s", "k", value, ours)
                                : settings.writeValue("s", "k", value, ours));
            EXPECT_EQ(ini_puts_flags("s", "k", value.c_str(), engines.c_str(),
                                     INI_PUT_ONE_LINE | (encoded ? INI_PUT_VERBATIM : 0)),
                      1);
            EXPECT_EQ(readFile(ours), readFile(engines)) << (encoded ? "encoded" : "plain");
        }
    }
}

// A file far larger than any profile is left to the engine, whose memory use
// does not grow with the file.
TEST(KeyfileAdapters, FileLargerThanAnyProfileIsLeftToTheEngine) {
    TempDir dir;
    const std::string file = dir.file("large.nmconnection");
    // The long comment brings the file to 21 bytes more than 1 MiB. The engine stops at the first
    // k, so "first" shows that the rule of taking the last line was not applied.
    writeFile(file, "[s]\nk=first\nk=last\n#" + std::string(1 << 20, 'x') + "\n");
    EXPECT_EQ(ConnectionSettings::getInstance().readValue("s", "k", "d", file), "first");
}

// The check for repeated keys reads each line once: files of the largest
// size it takes, of short lines with no separator or an unclosed header,
// cost the locator no more than files of the same size whose every line is
// a key, which it always took in one pass (checked line by line to the end
// of the file, three of them took most of a minute against a fraction of a
// second). Both cost what the machine makes them cost, so only the ratio is
// judged.
TEST(ConnectionLocator, LargeFilesOfShortLinesCostNextToNothing) {
    TempDir empty;
    TempDir keyed;
    TempDir shortLines;
    // Writes one file per entry, repeating the entry after a [connection] header for as long as
    // the text stays within 1 MiB. For "abc=de\n" that makes about 150 thousand lines.
    auto fill = [](TempDir& dir, const std::vector<std::string>& lines) {
        int n = 0;
        for (const std::string& line : lines) {
            std::string text = "[connection]\n";
            while (text.size() + line.size() <= (1u << 20)) {
                text += line;
            }
            writeFile(dir.file("large-" + std::to_string(n++) + ".nmconnection"), text);
        }
    };
    // The third entry mixes five kinds of line in twelve bytes: a bare word, an unclosed header,
    // two comments and a blank line. None of the files has a type, so the locator cannot stop
    // early at a match.
    fill(shortLines, {"abcdefg\n", "[abcdef\n", "a\n[b\n#c\n;d\n\n"});
    fill(keyed, {"abc=de\n", "abc=de\n", "abc=de\n"});
    auto timed = [](const std::string& directory) {
        // A steady clock is used because a change of the system time must not bend the
        // measurement.
        const auto started = std::chrono::steady_clock::now();
        const Output printed = initOn(directory);
        EXPECT_NE(printed.out.find("No Ethernet Connection Exists"), std::string::npos);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    // The cost of init on an empty directory is taken off both results. Noise could push the keyed
    // cost below zero and make the bound too strict, so it is held at zero. With a keyed cost of
    // 0.02 s, for example, the short lines may take up to 0.3 s.
    const double none = timed(empty.path());
    const double keyedCost = std::max(timed(keyed.path()) - none, 0.0);
    const double shortCost = timed(shortLines.path()) - none;
    // Room for noise; a pass per line costs hundreds of times more.
    EXPECT_LT(shortCost, 5 * keyedCost + 0.2) << "keyed lines: " << keyedCost << " s";
}

// A write on NetworkManager's line that cannot reach the disk (a full disk,
// stood in for by a file-size limit) is a failure that names the place,
// never the value, and leaves the file as it was.
TEST(KeyfileAdapters, WriteOnNetworkManagersLineThatFailsSaysSoAndKeepsTheFile) {
    TempDir dir;
    const std::string file = dir.file("wlan0.nmconnection");
    // psk is given twice, so the adapter has to write the second line itself and not leave it to
    // the engine.
    const std::string old = "[wifi-security]\npsk=Stale-Passw0rd\npsk=Real-Passw0rd\n";
    writeFile(file, old);
    const std::string secret = "Sup3rSecretPassw0rd";
    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(errPipe[1], 2);
        signal(SIGXFSZ, SIG_IGN);
        // Sixteen bytes are just the "[wifi-security]\n" line, so no complete new text fits,
        // whatever the value. The limit is set in the child only, and the pipe carrying its error
        // lines is not bound by it.
        rlimit limit{16, 16};
        setrlimit(RLIMIT_FSIZE, &limit);
        const bool written =
            ConnectionSettings::getInstance().writeEncodedValue("wifi-security", "psk", secret, file);
        _exit(written ? 10 : 20);
    }
    // The parent's copy of the write end must be closed first, or the loop would wait forever.
    // Here the pipe is emptied before waitpid, so the child cannot block on a full one.
    close(errPipe[1]);
    std::string err;
    char buffer[512];
    ssize_t n;
    while ((n = read(errPipe[0], buffer, sizeof buffer)) > 0) {
        err.append(buffer, static_cast<size_t>(n));
    }
    close(errPipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 20);
    const std::string head =
        "Error: Unable to write key 'psk' in section 'wifi-security' of " + file;
    // Only the start is fixed, up to the file's path, and the system's reason may follow. The
    // checks below require a single line without the secret.
    EXPECT_EQ(err.compare(0, head.size(), head), 0) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.find(secret), std::string::npos);
    EXPECT_EQ(readFile(file), old);
    EXPECT_EQ(readdirOrder(dir.path()), std::vector<std::string>{"wlan0.nmconnection"});
}

// The facade starts the handler as the run's mode set it: in normal mode only
// from where root alone can write, so a handler in a directory anyone may
// write never runs; the plain search of debug mode starts it.
TEST(HandlerCall, StartsTheHandlerWithTheSearchTheModeSet) {
    TempDir bin;
    // Makes the directory writable by anyone, which is what the root-only search has to refuse.
    // The same directory is then used for the plain search.
    chmod(bin.path().c_str(), 0777);
    const std::string marker = bin.file("ran");
    const std::string handler = bin.file("orvik-network-permissions-handler");
    // The script needs nothing from PATH, as /bin/sh is named in full and the redirection is done
    // by the shell itself. The marker file is the evidence that it ran.
    writeFile(handler, "#!/bin/sh\n: >'" + marker + "'\n");
    chmod(handler.c_str(), 0755);
    const char* path = std::getenv("PATH");
    const std::string savedPath = path != nullptr ? path : "";
    // PATH holds only this directory, so an installed handler of the same name cannot be found
    // instead.
    setenv("PATH", bin.path().c_str(), 1);
    ConnectionSettings& settings = ConnectionSettings::getInstance();
    // The search is state of the shared instance, so it is put back at the end, as PATH is.
    // Otherwise later tests would run with the last mode set here.
    const permissions::Search savedSearch = settings.getHandlerSearch();
    for (permissions::Search search : {permissions::Search::RootOwned, permissions::Search::Path}) {
        const bool normal = search == permissions::Search::RootOwned;
        SCOPED_TRACE(normal ? "normal mode" : "debug mode");
        // Removed before each mode, so a marker found afterwards can only come from this call.
        unlink(marker.c_str());
        settings.setHandlerSearch(search);
        Capture out(1);
        Capture err(2);
        EXPECT_EQ(settings.callPermissionsHandler("unlock", ""), !normal);
        // The handler may still be running when the call returns, so the loop waits for every
        // child before the marker is looked for. It goes on after an interrupted wait and ends
        // once no child is left, which in normal mode is at once.
        while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
        }
        EXPECT_EQ(exists(marker), !normal);
        if (normal) {
            EXPECT_NE(err.text().find("Not running orvik-network-permissions-handler from " +
                                      bin.path() + ": the directory "),
                      std::string::npos)
                << err.text();
        }
    }
    settings.setHandlerSearch(savedSearch);
    setenv("PATH", savedPath.c_str(), 1);
}
