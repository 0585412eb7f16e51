// A save as one transaction over the connection directory, and what the next
// start does with whatever a crash left behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "TestSupport.h"
#include "connection/ConnectionSettings.h"
#include "connection/SaveRecords.h"

using testsupport::Capture;
using testsupport::exists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

using Files = std::map<std::string, std::string>;

const std::string kOldStatic = "[connection]\nid=Wired connection 1\ntype=ethernet\n"
                               "interface-name=eth0\n\n[ipv4]\naddress1=10.1.1.5/24,10.1.1.1\n"
                               "method=manual\n";
const std::string kNewDhcp = "[connection]\nid=ethernet\ntype=ethernet\n\n[ipv4]\nmethod=auto\n";

Files contentsOf(const std::string& directory) {
    Files files;
    for (const std::string& name : testsupport::listNames(directory)) {
        struct stat st {};
        lstat((directory + "/" + name).c_str(), &st);
        files[name] = S_ISDIR(st.st_mode) ? "<directory>" : readFile(directory + "/" + name);
    }
    return files;
}

// Starts the program's store over directory, as every start does.
std::string startOn(const std::string& directory) {
    setenv("ORVIK_NETWORKMANAGER_DEBUG_PATH", directory.c_str(), 1);
    Capture out(1);
    Capture err(2);
    ConnectionSettings::getInstance().init(1);
    return out.text() + err.text();
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

} // namespace

// Leftovers of every kind, with and without the keyfile they belonged to: the
// next start removes them all and takes the real keyfile, untouched.
TEST(Recovery, RemovesEveryLeftoverAndKeepsTheKeyfile) {
    const std::vector<std::pair<const char*, std::string>> leftovers = {
        {".orvik-tmp-Ab12Cd", kNewDhcp},             // a working copy or temporary
        {".orvik-tmp-Ab12C~", "[connection]\nid"},   // the engine's temporary of one
        {".orvik-intent", ""},                       // an intent that names nothing
        {".ethernet.nmconnection.Zx9Yw8", kNewDhcp}, // an earlier version's temporary
        {"ethernet.nmconnectio~", kNewDhcp},         // the engine's temporary of the keyfile
    };
    for (bool keyfilePresent : {true, false}) {
        for (const auto& [name, bytes] : leftovers) {
            SCOPED_TRACE(std::string(name) + (keyfilePresent ? " beside" : " without") +
                         " the keyfile");
            TempDir dir;
            Files expected;
            if (keyfilePresent) {
                writeFile(dir.file("ethernet.nmconnection"), kOldStatic);
                expected["ethernet.nmconnection"] = kOldStatic;
            }
            writeFile(dir.file(name), bytes);
            const std::string printed = startOn(dir.path());
            EXPECT_EQ(contentsOf(dir.path()), expected);
            EXPECT_NE(printed.find("Removed leftover file " + dir.file(name) + "\n"),
                      std::string::npos)
                << printed;
            EXPECT_EQ(ConnectionSettings::getInstance().getEthernetPath(),
                      keyfilePresent ? dir.file("ethernet.nmconnection") : "");
        }
    }
    // The directory an earlier version kept its copies in, passwords and all.
    TempDir dir;
    writeFile(dir.file("Home.nmconnection"), kNewDhcp);
    ASSERT_EQ(mkdir(dir.file(".orvik-save").c_str(), 0700), 0);
    writeFile(dir.file(".orvik-save/Home.nmconnection.Ab12Cd"), "psk=old secret\n");
    startOn(dir.path());
    EXPECT_EQ(contentsOf(dir.path()), (Files{{"Home.nmconnection", kNewDhcp}}));
}

// Files of other programs that merely look alike are not ours to remove.
TEST(Recovery, LeavesOtherFilesAlone) {
    TempDir dir;
    const Files others = {{"ethernet.nmconnection", kOldStatic},
                          {"notes.txt~", "an editor's backup"},
                          {".profile-notes", "hidden, not ours"},
                          {"eth.nmconnection.Ab12Cd", "a download"}};
    for (const auto& [name, bytes] : others) {
        writeFile(dir.file(name), bytes);
    }
    EXPECT_EQ(startOn(dir.path()).find("Removed"), std::string::npos);
    EXPECT_EQ(contentsOf(dir.path()), others);
}

// An intent is written only once every new profile is complete on disk, so
// the next start carries the save forward from wherever it was cut: before
// the rename, between the rename and the removal, or after both.
TEST(Recovery, FinishesAnInterruptedModeChange) {
    struct Case {
        const char* cut;
        bool renamed;
        bool removed;
    };
    for (const Case& c : {Case{"before the rename", false, false},
                          Case{"between rename and removal", true, false},
                          Case{"after the removal", true, true}}) {
        SCOPED_TRACE(c.cut);
        TempDir dir;
        const std::string oldPath = dir.file("Wired connection 1.nmconnection");
        const std::string newPath = dir.file("ethernet.nmconnection");
        const std::string working = dir.file(".orvik-tmp-Qw12Er");
        if (!c.removed) {
            writeFile(oldPath, kOldStatic);
        }
        writeFile(c.renamed ? newPath : working, kNewDhcp);
        writeFile(dir.file(".orvik-intent"),
                  "replace\t" + working + "\t" + newPath + "\nremove\t" + oldPath + "\n");
        startOn(dir.path());
        EXPECT_EQ(contentsOf(dir.path()), (Files{{"ethernet.nmconnection", kNewDhcp}}));
        EXPECT_EQ(ConnectionSettings::getInstance().getEthernetPath(), newPath);
    }
}

// An intent never moves a file that is not one of our working copies, nor
// removes one outside the connection directory.
TEST(Recovery, IntentActsOnlyOnItsOwnFiles) {
    TempDir dir;
    TempDir elsewhere;
    writeFile(dir.file("keep.nmconnection"), kOldStatic);
    writeFile(elsewhere.file("precious"), "x");
    writeFile(dir.file(".orvik-intent"),
              "replace\t" + dir.file("keep.nmconnection") + "\t" + dir.file("other") +
                  "\nremove\t" + elsewhere.file("precious") + "\nbogus line\n");
    startOn(dir.path());
    EXPECT_EQ(contentsOf(dir.path()), (Files{{"keep.nmconnection", kOldStatic}}));
    EXPECT_TRUE(exists(elsewhere.file("precious")));
}

class Transaction : public ::testing::Test {
protected:
    void SetUp() override { startOn(dir.path()); }
    void TearDown() override { settings.abandonSave(); }
    ConnectionSettings& settings = ConnectionSettings::getInstance();
    TempDir dir;
};

// Nothing reaches the keyfile before the commit, which replaces it whole; the
// traces and reads in between see the working copy under the keyfile's name.
TEST_F(Transaction, WritesReachTheKeyfileOnlyWithTheCommit) {
    const std::string path = dir.file("Wired connection 1.nmconnection");
    writeFile(path, kOldStatic);
    chmod(path.c_str(), 0640);
    settings.beginSave();
    ASSERT_TRUE(settings.writeValue("ipv4", "address1", "10.9.9.9/24,10.9.9.1", path));
    ASSERT_TRUE(settings.writeValue("connection", "permissions", "user:orvik:;", path));
    EXPECT_EQ(settings.readValue("ipv4", "address1", "", path), "10.9.9.9/24,10.9.9.1");
    ASSERT_TRUE(settings.unquoteListValues(path));
    EXPECT_EQ(readFile(path), kOldStatic);
    ASSERT_TRUE(settings.commitSave());
    EXPECT_EQ(readFile(path), "[connection]\nid=Wired connection 1\ntype=ethernet\n"
                              "interface-name=eth0\n\npermissions=user:orvik:;\n[ipv4]\n"
                              "address1=10.9.9.9/24,10.9.9.1\nmethod=manual\n");
    EXPECT_EQ(modeOf(path), 0640u);
    EXPECT_EQ(testsupport::listNames(dir.path()),
              std::vector<std::string>{"Wired connection 1.nmconnection"});
}

// A save that changes no byte replaces nothing: the keyfile keeps its inode.
TEST_F(Transaction, UnchangedKeyfileIsNotReplaced) {
    const std::string path = dir.file("eth.nmconnection");
    writeFile(path, kOldStatic);
    struct stat before {};
    stat(path.c_str(), &before);
    settings.beginSave();
    ASSERT_TRUE(settings.writeValue("ipv4", "method", "manual", path));
    ASSERT_TRUE(settings.writeValue("ipv4", "address1", "10.0.0.1/8,10.0.0.2", path));
    ASSERT_TRUE(settings.writeValue("ipv4", "address1", "10.1.1.5/24,10.1.1.1", path));
    ASSERT_TRUE(settings.commitSave());
    struct stat after {};
    stat(path.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(readFile(path), kOldStatic);
}

TEST_F(Transaction, AbandonedSaveLeavesNothing) {
    const std::string oldPath = dir.file("Wired connection 1.nmconnection");
    writeFile(oldPath, kOldStatic);
    startOn(dir.path());
    const Files before = contentsOf(dir.path());
    settings.beginSave();
    ASSERT_TRUE(settings.createDefaultEthernetConnection());
    ASSERT_TRUE(settings.removeConnectionFile(oldPath));
    ASSERT_TRUE(settings.writeValue("ipv4", "method", "auto", settings.getEthernetPath()));
    settings.abandonSave();
    EXPECT_EQ(contentsOf(dir.path()), before);
    // The record of where the keyfile is goes back with it.
    EXPECT_EQ(settings.getEthernetPath(), oldPath);
}

// A profile under a link keeps its link through a template written over it;
// the file it points to gets the new profile, 0600.
TEST_F(Transaction, TemplateOverALinkedKeyfileKeepsTheLink) {
    TempDir store;
    const std::string target = store.file("eth0.profile");
    writeFile(target, kOldStatic);
    chmod(target.c_str(), 0644);
    const std::string link = dir.file("ethernet.nmconnection");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    startOn(dir.path());
    ASSERT_EQ(settings.getEthernetPath(), link);
    settings.beginSave();
    ASSERT_TRUE(settings.createDefaultEthernetConnection());
    ASSERT_TRUE(settings.writeValue("ipv4", "method", "manual", link));
    ASSERT_TRUE(settings.commitSave());
    char pointsTo[4096] = {};
    ASSERT_GT(readlink(link.c_str(), pointsTo, sizeof pointsTo - 1), 0);
    EXPECT_EQ(std::string(pointsTo), target);
    EXPECT_EQ(readFile(target), testsupport::kEthernetTemplate.substr(
                                    0, testsupport::kEthernetTemplate.find("method=auto")) +
                                    "method=manual" +
                                    testsupport::kEthernetTemplate.substr(
                                        testsupport::kEthernetTemplate.find("method=auto") + 11));
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(testsupport::listNames(store.path()), std::vector<std::string>{"eth0.profile"});
}

// A removal that cannot happen (a directory in the profile's place) fails the
// commit before the new profile is put in place: never two profiles.
TEST_F(Transaction, RemovalThatCannotHappenChangesNothing) {
    const std::string oldPath = dir.file("Wired connection 1.nmconnection");
    ASSERT_EQ(mkdir(oldPath.c_str(), 0700), 0);
    settings.beginSave();
    ASSERT_TRUE(settings.createDefaultEthernetConnection());
    ASSERT_TRUE(settings.removeConnectionFile(oldPath));
    Capture err(2);
    EXPECT_FALSE(settings.commitSave());
    EXPECT_NE(err.text().find("not a keyfile: " + oldPath), std::string::npos) << err.text();
    EXPECT_EQ(contentsOf(dir.path()), (Files{{"Wired connection 1.nmconnection", "<directory>"}}));
}

// The fix-up strips the engine's quotes from list values, and from any line
// that merely mentions a list key, but never from the typed name or password,
// which are stored in NetworkManager's encoding where a quote is a quote.
TEST(FixUp, StripsListQuotesButNotTypedValues) {
    struct Case {
        const char* line;
        const char* fixed;
    };
    const Case cases[] = {
        {"group=\"ccmp;\"", "group=ccmp;"},
        {"permissions=\"user:orvik:;\"", "permissions=user:orvik:;"},
        {"note=\"a group=b\"", "note=a group=b"},
        {"psk=pro\"to=\"x\"1", "psk=pro\"to=\"x\"1"},
        {" PSK = \"group=\"", " PSK = \"group=\""},
        {"ssid=a\"pairwise=b", "ssid=a\"pairwise=b"},
        {"id=\"quoted\"", "id=\"quoted\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(unquoteListValuesText(std::string("[s]\n") + c.line),
                  std::string("[s]\n") + c.fixed + "\n");
    }
}
