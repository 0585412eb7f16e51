// A save as one transaction over the connection directory, and what the next
// start does with whatever a crash left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <thread>
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>
#include <vector>

#include "TestSupport.h"
#include "connection/ConnectionSettings.h"
#include "transaction/IntentRecord.h"
#include "transaction/KeyfileTransaction.h"
#include "transaction/Recovery.h"
#include "transaction/SaveRecords.h"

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
        files[name] = S_ISDIR(st.st_mode)   ? "<directory>"
                      : !S_ISREG(st.st_mode) ? "<not a file>"
                      : st.st_size > (1 << 20) ? "<large>"
                                               : readFile(directory + "/" + name);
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
        {".orvik-tmp-Ab12Cd", kNewDhcp},           // a working copy or temporary
        {".orvik-tmp-Ab12C~", "[connection]\nid"}, // the engine's temporary of one
        {"ethernet.nmconnectio~", kNewDhcp},       // the engine's temporary of the keyfile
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

// Files of other programs, and of the operator, that merely look alike are not
// ours to remove: only the exact forms of our own temporaries go.
TEST(Recovery, LeavesOtherFilesAlone) {
    TempDir dir;
    const Files others = {{"ethernet.nmconnection", kOldStatic},
                          {"notes.txt~", "an editor's backup"},
                          {".profile-notes", "hidden, not ours"},
                          {"eth.nmconnection.Ab12Cd", "a download"},
                          {".ethernet.nmconnection.backup", "the operator's copy"},
                          {".ethernet.nmconnection.Zx9Yw8", "hidden, perhaps not ours"},
                          {".orvik-notes", "our prefix, not our form"},
                          {".orvik-tmp-Ab12Cd5", "our prefix, not our form"}};
    for (const auto& [name, bytes] : others) {
        writeFile(dir.file(name), bytes);
    }
    EXPECT_EQ(startOn(dir.path()).find("Removed"), std::string::npos);
    EXPECT_EQ(contentsOf(dir.path()), others);
}

namespace {

std::string intentFor(const std::string& working, const std::string& target,
                      const std::string& newBytes, const std::string& removed,
                      const std::string& oldBytes, bool fresh = true) {
    IntentRecord record;
    IntentRecord::Replace replace;
    replace.working = working;
    replace.target = target;
    replace.bytes = fingerprintOf(newBytes);
    replace.fresh = fresh;
    record.replaces.push_back(replace);
    IntentRecord::Remove remove;
    remove.name = removed;
    remove.was = fingerprintOf(oldBytes);
    record.removals.push_back(remove);
    return formatIntent(record);
}

// The record with removals of names that do not exist added before its end,
// to exactly size bytes.
std::string paddedTo(const std::string& record, std::size_t size) {
    const std::string end = "end\n";
    std::string text = record.substr(0, record.size() - end.size());
    // A line is 32 bytes and its name.
    auto line = [](std::size_t name, int n) {
        std::string padding = "pad" + std::to_string(n);
        padding.resize(name, 'x');
        return "remove\t" + padding + "\tfile\t0\t0000000000000000\n";
    };
    int n = 0;
    while (size - text.size() - end.size() > 287) {
        text += line(200, n++);
    }
    text += line(size - text.size() - end.size() - 32, n);
    return text + end;
}

} // namespace

// Whatever a power cut kept of a mode change, in any order, the next start
// leaves it wholly old or wholly new: new only once the old profile is gone
// (the save was then done), and never with a replacement that is not
// complete. The directory spelled with a trailing slash is the same one.
TEST(Recovery, SettlesAnInterruptedModeChange) {
    const std::string oldName = "Wired connection 1.nmconnection";
    const std::string newName = "ethernet.nmconnection";
    const std::string working = ".orvik-tmp-Qw12Er";
    const std::string unfixed = kNewDhcp.substr(0, kNewDhcp.size() - 12);
    // What the start leaves: the old profile, the new one, neither (an old
    // profile gone and its replacement not whole: nothing may be installed),
    // or both (a new profile at a name that was not free is not ours to take
    // away).
    enum End { Old, New, Neither, Both };
    struct Case {
        const char* state;
        Files before; // besides the intent
        End end;
        bool fresh = true; // the new profile's name was free
    };
    const Case cases[] = {
        {"copy complete, not renamed", {{oldName, kOldStatic}, {working, kNewDhcp}}, Old},
        {"renamed, old still there", {{oldName, kOldStatic}, {newName, kNewDhcp}}, Old},
        {"renamed and old removed", {{newName, kNewDhcp}}, New},
        {"old removed, rename lost", {{working, kNewDhcp}}, New},
        {"copy lost", {{oldName, kOldStatic}}, Old},
        {"copy empty", {{oldName, kOldStatic}, {working, ""}}, Old},
        {"copy an older version", {{oldName, kOldStatic}, {working, unfixed}}, Old},
        {"old removed, copy empty", {{working, ""}}, Neither},
        {"old removed, copy an older version", {{working, unfixed}}, Neither},
        {"renamed over a name that was not free, old still there",
         {{oldName, kOldStatic}, {newName, kNewDhcp}}, Both, false},
    };
    for (const Case& c : cases) {
        for (const char* slash : {"", "/"}) {
            SCOPED_TRACE(std::string(c.state) + (*slash ? ", directory with a slash" : ""));
            TempDir dir;
            for (const auto& [name, bytes] : c.before) {
                writeFile(dir.file(name), bytes);
            }
            writeFile(dir.file(".orvik-intent"),
                      intentFor(working, newName, kNewDhcp, oldName, kOldStatic, c.fresh));
            chmod(dir.file(".orvik-intent").c_str(), 0600);
            startOn(dir.path() + slash);
            const std::map<End, Files> ends = {
                {Old, {{oldName, kOldStatic}}},
                {New, {{newName, kNewDhcp}}},
                {Neither, {}},
                {Both, {{oldName, kOldStatic}, {newName, kNewDhcp}}}};
            EXPECT_EQ(contentsOf(dir.path()), ends.at(c.end));
            if (c.end == Old || c.end == New) {
                EXPECT_EQ(ConnectionSettings::getInstance().getEthernetPath(),
                          dir.path() + slash + "/" + (c.end == New ? newName : oldName));
            }
        }
    }
}

// An old profile still at its name, whatever its bytes now, was never
// removed: the save is rolled back, never finished beside it. Where another
// old profile is gone already, the save cannot be rolled back either: the
// record stays with every file it names, with one line.
TEST(Recovery, AnOldProfileStillThereWasNeverRemoved) {
    const std::string oldName = "Wired connection 1.nmconnection";
    const std::string otherName = "Wired connection 2.nmconnection";
    const std::string newName = "ethernet.nmconnection";
    const std::string working = ".orvik-tmp-Qw12Er";
    const std::string edited = kOldStatic + "dns=10.1.1.1;\n";
    struct Case {
        const char* state;
        Files before; // besides the old profile and the record
        bool second;  // the record removes a second old profile, gone already
    };
    const Case cases[] = {
        {"copy complete, not renamed", {{working, kNewDhcp}}, false},
        {"renamed", {{newName, kNewDhcp}}, false},
        {"renamed, a second old profile gone", {{newName, kNewDhcp}}, true},
    };
    for (const Case& c : cases) {
        for (const std::string& old : {edited, std::string()}) {
            SCOPED_TRACE(std::string(c.state) + (old.empty() ? ", old profile empty" : ""));
            const bool second = c.second;
            TempDir dir;
            for (const auto& [name, bytes] : c.before) {
                writeFile(dir.file(name), bytes);
            }
            writeFile(dir.file(oldName), old);
            IntentRecord record;
            record.replaces.push_back({working, newName, fingerprintOf(kNewDhcp), true});
            record.removals.push_back({oldName, fingerprintOf(kOldStatic)});
            if (second) {
                record.removals.push_back({otherName, fingerprintOf(kOldStatic)});
            }
            const std::string text = formatIntent(record);
            writeFile(dir.file(".orvik-intent"), text);
            chmod(dir.file(".orvik-intent").c_str(), 0600);
            const std::string printed = startOn(dir.path());
            Files expected = {{oldName, old}};
            if (second) {
                expected = c.before;
                expected[oldName] = old;
                expected[".orvik-intent"] = text;
                EXPECT_NE(printed.find("Error: the interrupted save in " +
                                       dir.file(".orvik-intent") + " cannot be finished: " +
                                       dir.file(oldName) + " changed since it began"),
                          std::string::npos)
                    << printed;
            } else {
                EXPECT_NE(printed.find("Rolled back an interrupted save: " +
                                       dir.file(".orvik-intent") + "\n"),
                          std::string::npos)
                    << printed;
            }
            EXPECT_EQ(contentsOf(dir.path()), expected);
        }
    }
}

// A record of ours that this version cannot read (a later version's, after
// a fall-back) stays, and so does every working copy it could name: the
// start says so, and a save over it is refused.
TEST(Recovery, ARecordItCannotReadKeepsEveryWorkingCopy) {
    const std::string working = ".orvik-tmp-Qw12Er";
    const std::string later =
        "orvik-intent 3\nreplace\t" + working + "\twlan0.nmconnection\tfile\t1\t0\tfresh\n"
        "remove\tHotspot.nmconnection\tfile\t1\t0\nend\n";
    TempDir dir;
    const Files before = {{".orvik-intent", later},
                          {working, kNewDhcp},
                          {".orvik-tmp-Ab12Cd", kNewDhcp},
                          {".orvik-tmp-Ab12C~", kNewDhcp}};
    for (const auto& [name, bytes] : before) {
        writeFile(dir.file(name), bytes);
    }
    chmod(dir.file(".orvik-intent").c_str(), 0600);
    const std::string printed = startOn(dir.path());
    EXPECT_NE(printed.find("Ignored the intent record " + dir.file(".orvik-intent") +
                           ": it is not a whole record of this program; it stays, and so do the "
                           "working copies in " + dir.path() + "\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("Removed"), std::string::npos) << printed;
    EXPECT_EQ(contentsOf(dir.path()), before);
    KeyfileTransaction save;
    std::string copy;
    ASSERT_TRUE(save.stageContents(dir.file("other.nmconnection"), kOldStatic, copy));
    save.remove(dir.file("gone.nmconnection"));
    EXPECT_FALSE(save.commit(dir.path()));
    EXPECT_EQ(contentsOf(dir.path()), before);
}

// An intent that anyone but the program could have made, or that names
// anything but our working copies and keyfile names in the directory, is
// ignored with one line, and the start goes on, in bounded time.
TEST(Recovery, IgnoresAnIntentItCannotTrust) {
    const std::string oldName = "Wired connection 1.nmconnection";
    const std::string planted = ".orvik-tmp-Pl4nt3";
    const std::string mine = "[connection]\nid=mine\ntype=ethernet\n";
    // Obeyed, it would install the planted file and remove the profile.
    const std::string forged = intentFor(planted, "ethernet.nmconnection", mine, oldName, "x");
    struct Case {
        const char* what;
        std::function<void(const TempDir&, const std::string&)> make;
        bool needsRoot;
    };
    const Case cases[] = {
        {"writable by others",
         [&](const TempDir&, const std::string& path) {
             writeFile(path, forged);
             chmod(path.c_str(), 0666);
         }, false},
        {"a link to a record",
         [&](const TempDir& dir, const std::string& path) {
             writeFile(dir.file("record"), forged);
             chmod(dir.file("record").c_str(), 0600);
             ASSERT_EQ(symlink(dir.file("record").c_str(), path.c_str()), 0);
         }, false},
        {"a second name of a record",
         [&](const TempDir& dir, const std::string& path) {
             writeFile(dir.file("record"), forged);
             chmod(dir.file("record").c_str(), 0600);
             ASSERT_EQ(link(dir.file("record").c_str(), path.c_str()), 0);
         }, false},
        {"a FIFO", [](const TempDir&, const std::string& path) {
             ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
         }, false},
        {"a 64 GiB sparse file",
         [&](const TempDir&, const std::string& path) {
             writeFile(path, forged);
             chmod(path.c_str(), 0600);
             ASSERT_EQ(truncate(path.c_str(), 64LL << 30), 0);
         }, false},
        {"owned by another user",
         [&](const TempDir&, const std::string& path) {
             writeFile(path, forged);
             chmod(path.c_str(), 0600);
             ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
         }, true},
        {"writable by group",
         [&](const TempDir&, const std::string& path) {
             writeFile(path, forged);
             chmod(path.c_str(), 0620);
         }, false},
        {"one byte over the size cap",
         [&](const TempDir&, const std::string& path) {
             writeFile(path, paddedTo(forged, 16385));
             chmod(path.c_str(), 0600);
         }, false},
        {"replacements and no removal",
         [&](const TempDir&, const std::string& path) {
             // Obeyed, its rollback would take the profile at a free name away.
             IntentRecord record;
             record.replaces.push_back({planted, "mine.nmconnection", fingerprintOf(mine), true});
             writeFile(path, formatIntent(record));
             chmod(path.c_str(), 0600);
         }, false},
        {"removals and no replacement",
         [&](const TempDir&, const std::string& path) {
             // Obeyed, one removal gone would count as done and finish the other.
             IntentRecord record;
             record.removals.push_back({oldName, fingerprintOf(kOldStatic)});
             record.removals.push_back({"gone.nmconnection", fingerprintOf("x")});
             writeFile(path, formatIntent(record));
             chmod(path.c_str(), 0600);
         }, false},
        {"naming a file outside the directory",
         [&](const TempDir&, const std::string& path) {
             std::string text = forged;
             text.replace(text.find("ethernet.nmconnection"), 21, "/tmp/ethernetUpdateSettings");
             writeFile(path, text);
             chmod(path.c_str(), 0600);
         }, false},
        {"naming a file that is not our working copy",
         [&](const TempDir&, const std::string& path) {
             std::string text = forged;
             text.replace(text.find(planted), planted.size(), "mine.nmconnection");
             writeFile(path, text);
             chmod(path.c_str(), 0600);
         }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needsRoot && geteuid() != 0) {
            continue;
        }
        TempDir dir;
        writeFile(dir.file(oldName), kOldStatic);
        writeFile(dir.file(planted), mine);
        writeFile(dir.file("mine.nmconnection"), mine);
        c.make(dir, dir.file(".orvik-intent"));
        const std::string printed = startOn(dir.path());
        EXPECT_NE(printed.find("Ignored the intent record " + dir.file(".orvik-intent") + ": "),
                  std::string::npos)
            << printed;
        const Files after = contentsOf(dir.path());
        EXPECT_EQ(after.count("ethernet.nmconnection"), 0u);
        EXPECT_EQ(after.count(oldName), 1u);
        EXPECT_EQ(after.at("mine.nmconnection"), mine);
    }
}

// The size cap holds a record of exactly its size: one that size is
// carried out, one byte more is ignored as a planted one would be.
TEST(Recovery, TrustsARecordUpToItsSizeCapAndNoFurther) {
    const std::string oldName = "Wired connection 1.nmconnection";
    const std::string newName = "ethernet.nmconnection";
    const std::string working = ".orvik-tmp-Cap16k";
    const std::string record = intentFor(working, newName, kNewDhcp, oldName, kOldStatic);
    for (const std::size_t size : {std::size_t{16384}, std::size_t{16385}}) {
        SCOPED_TRACE("a record of " + std::to_string(size) + " bytes");
        const bool trusted = size == 16384;
        TempDir dir;
        // The old profile gone, the new one not yet at its name.
        writeFile(dir.file(working), kNewDhcp);
        const std::string padded = paddedTo(record, size);
        ASSERT_EQ(padded.size(), size);
        writeFile(dir.file(".orvik-intent"), padded);
        chmod(dir.file(".orvik-intent").c_str(), 0600);
        const std::string printed = startOn(dir.path());
        EXPECT_EQ(printed.find("Ignored the intent record") == std::string::npos, trusted)
            << printed;
        if (trusted) {
            EXPECT_EQ(contentsOf(dir.path()), (Files{{newName, kNewDhcp}}));
        } else {
            EXPECT_EQ(contentsOf(dir.path()).count(newName), 0u);
        }
    }
}

// An intent never moves a file that is not one of our working copies, nor
// removes one outside the connection directory; one it cannot carry out
// stays as it is, with one line.
TEST(Recovery, IntentActsOnlyOnItsOwnFiles) {
    TempDir dir;
    TempDir elsewhere;
    writeFile(dir.file("keep.nmconnection"), kOldStatic);
    writeFile(elsewhere.file("precious"), "x");
    const std::string record = "replace\t" + dir.file("keep.nmconnection") + "\t" +
                               dir.file("other") + "\nremove\t" + elsewhere.file("precious") +
                               "\nbogus line\n";
    writeFile(dir.file(".orvik-intent"), record);
    const std::string printed = startOn(dir.path());
    EXPECT_EQ(contentsOf(dir.path()),
              (Files{{"keep.nmconnection", kOldStatic}, {".orvik-intent", record}}));
    EXPECT_TRUE(exists(elsewhere.file("precious")));
    EXPECT_NE(printed.find("Ignored the intent record " + dir.file(".orvik-intent") + ": "),
              std::string::npos)
        << printed;
}

// The version before wrote its record with whole paths and no header, once
// every working copy it names was synced, and carried it forward at the next
// start. This version does the same where the record names only our files in
// the directory and each new profile is there; otherwise the record stays,
// with one line, and so does every file it names.
TEST(Recovery, SettlesAnEarlierVersionsRecordAsItWould) {
    const std::string oldName = "Hotspot.nmconnection";
    const std::string newName = "wlan0.nmconnection";
    const std::string working = ".orvik-tmp-Old9Rc";
    struct Case {
        const char* state;
        Files before; // besides the record
        bool outside; // the new profile's name lies in another directory
        bool finished;
    };
    const Case cases[] = {
        {"cut after its rename", {{oldName, kOldStatic}, {newName, kNewDhcp}}, false, true},
        {"copy complete, not renamed", {{oldName, kOldStatic}, {working, kNewDhcp}}, false, true},
        {"renamed and old removed", {{newName, kNewDhcp}}, false, true},
        {"copy and new profile missing", {{oldName, kOldStatic}}, false, false},
        {"naming a file outside the directory", {{oldName, kOldStatic}, {working, kNewDhcp}},
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        TempDir dir;
        TempDir elsewhere;
        for (const auto& [name, bytes] : c.before) {
            writeFile(dir.file(name), bytes);
        }
        const std::string record = "replace\t" + dir.file(working) + "\t" +
                                   (c.outside ? elsewhere : dir).file(newName) + "\nremove\t" +
                                   dir.file(oldName) + "\n";
        writeFile(dir.file(".orvik-intent"), record);
        chmod(dir.file(".orvik-intent").c_str(), 0600);
        const std::string printed = startOn(dir.path());
        Files expected = c.before;
        if (c.finished) {
            expected = {{newName, kNewDhcp}};
            EXPECT_EQ(printed.find("Error"), std::string::npos) << printed;
        } else {
            expected[".orvik-intent"] = record;
            EXPECT_NE(printed.find(dir.file(".orvik-intent") + " of an earlier version"),
                      std::string::npos)
                << printed;
        }
        EXPECT_EQ(contentsOf(dir.path()), expected);
        EXPECT_TRUE(testsupport::listNames(elsewhere.path()).empty());
    }
}

// What the Ethernet record's replacement set aside in /tmp when a save was
// killed goes at the next start: only our exact form, a regular file of our
// own user, never through a link. Others' files there stay.
TEST(Recovery, RemovesWhatAKilledSaveSetAsideInTmp) {
    if (std::getenv("ORVIK_TEST_PRIVATE_TMP") == nullptr) {
        GTEST_SKIP() << "no private /tmp here";
    }
    TempDir victim;
    writeFile(victim.file("target"), "someone's");
    writeFile("/tmp/.orvik-tmp-As1de0", "01 0a 00 00 05 ");
    const Files others = {{".orvik-tmp-As1de01", "not our form"},
                          {".orvik-tmp-As1de~", "not our form"},
                          {".orvik-tmp-Lnk000", "<not a file>"},
                          {".orvik-tmp-D1r000", "<directory>"},
                          {".orvik-tmp-Usr000", "another user's"}};
    writeFile("/tmp/.orvik-tmp-As1de01", "not our form");
    writeFile("/tmp/.orvik-tmp-As1de~", "not our form");
    ASSERT_EQ(symlink(victim.file("target").c_str(), "/tmp/.orvik-tmp-Lnk000"), 0);
    ASSERT_EQ(mkdir("/tmp/.orvik-tmp-D1r000", 0700), 0);
    writeFile("/tmp/.orvik-tmp-Usr000", "another user's");
    ASSERT_EQ(chown("/tmp/.orvik-tmp-Usr000", 65534, 65534), 0);
    TempDir dir;
    writeFile(dir.file("ethernet.nmconnection"), kOldStatic);
    const std::string printed = startOn(dir.path());
    EXPECT_NE(printed.find("Removed leftover file /tmp/.orvik-tmp-As1de0\n"), std::string::npos)
        << printed;
    Files left;
    for (const auto& [name, bytes] : contentsOf("/tmp")) {
        if (name.rfind(".orvik-", 0) == 0) {
            left[name] = bytes;
        }
    }
    EXPECT_EQ(left, others);
    EXPECT_EQ(readFile(victim.file("target")), "someone's");
    for (const auto& [name, bytes] : others) {
        const std::string path = "/tmp/" + name;
        bytes == "<directory>" ? rmdir(path.c_str()) : unlink(path.c_str());
    }
}

// A start that cannot finish a save past its point of no return keeps the
// record and every file it names, refuses a new save over it, and the next
// start that can finish, finishes.
TEST(Recovery, ARecordThatCannotBeFinishedKeepsWhatItNames) {
    const std::string oldName = "Hotspot.nmconnection";
    const std::string newName = "wlan0.nmconnection";
    const std::string working = ".orvik-tmp-Zx81Qp";
    TempDir dir;
    writeFile(dir.file(working), kNewDhcp);
    const std::string record = intentFor(working, newName, kNewDhcp, oldName, kOldStatic);
    writeFile(dir.file(".orvik-intent"), record);
    chmod(dir.file(".orvik-intent").c_str(), 0600);
    // The rename fails: a directory stands at the new name.
    ASSERT_EQ(mkdir(dir.file(newName).c_str(), 0700), 0);
    const std::string printed = startOn(dir.path());
    EXPECT_NE(printed.find("Error: Unable to finish the save of " + dir.file(newName)),
              std::string::npos)
        << printed;
    EXPECT_EQ(contentsOf(dir.path()), (Files{{working, kNewDhcp},
                                             {".orvik-intent", record},
                                             {newName, "<directory>"}}));
    {
        KeyfileTransaction save;
        std::string copy;
        ASSERT_TRUE(save.stageContents(dir.file("other.nmconnection"), kOldStatic, copy));
        save.remove(dir.file("gone.nmconnection"));
        EXPECT_FALSE(save.commit(dir.path()));
    }
    EXPECT_EQ(readFile(dir.file(".orvik-intent")), record);
    EXPECT_FALSE(exists(dir.file("other.nmconnection")));
    ASSERT_EQ(rmdir(dir.file(newName).c_str()), 0);
    startOn(dir.path());
    EXPECT_EQ(contentsOf(dir.path()), (Files{{newName, kNewDhcp}}));
}

// The recovery never descends a link: a directory of earlier copies swapped
// for a link to another directory while starts run loses nothing there.
TEST(Recovery, NeverRemovesThroughALinkSwappedIn) {
    TempDir dir;
    TempDir victim;
    writeFile(dir.file("Home.nmconnection"), kNewDhcp);
    const std::string saved = dir.file(".orvik-save");
    const std::string aside = dir.file(".aside");
    const std::string link = dir.file(".link");
    ASSERT_EQ(symlink(victim.path().c_str(), link.c_str()), 0);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop) {
            // The copies' directory and, for a moment, a link in its place.
            rename(saved.c_str(), aside.c_str());
            rename(link.c_str(), saved.c_str());
            rename(saved.c_str(), link.c_str());
            rename(aside.c_str(), saved.c_str());
        }
    });
    for (int run = 0; run < 300; ++run) {
        mkdir(saved.c_str(), 0700);
        writeFile(saved + "/Home.nmconnection.Ab12Cd", "psk=old secret\n");
        writeFile(victim.file("Home.nmconnection.Ab12Cd"), "the other directory's own\n");
        Capture out(1);
        Capture err(2);
        recoverConnectionDirectory(dir.path());
        ASSERT_TRUE(exists(victim.file("Home.nmconnection.Ab12Cd"))) << "after run " << run;
    }
    stop = true;
    swapper.join();
}

// A link widens nothing: beside a linked keyfile's target only the
// temporaries made for that target go, and a link that is no keyfile (a
// certificate) leads the recovery nowhere.
TEST(Recovery, BesideALinkedTargetOnlyItsOwnTemporariesGo) {
    TempDir dir;
    TempDir store;
    TempDir certificates;
    writeFile(store.file("eth0.profile"), kOldStatic);
    ASSERT_EQ(symlink(store.file("eth0.profile").c_str(), dir.file("eth.nmconnection").c_str()), 0);
    writeFile(certificates.file("ca.pem"), "certificate");
    ASSERT_EQ(symlink(certificates.file("ca.pem").c_str(), dir.file("x.pem").c_str()), 0);
    const Files storeKept = {{"eth0.profile", kOldStatic},
                             {".orvik-tmp-Ab12Cd", "not made for this target"},
                             {".orvik-other.profile.Ab12Cd", "made for another"},
                             {".orvik-notes", "someone's"}};
    for (const auto& [name, bytes] : storeKept) {
        if (name != "eth0.profile") {
            writeFile(store.file(name), bytes);
        }
    }
    writeFile(store.file(".orvik-eth0.profile.Ab12Cd"), "a working copy of the target");
    writeFile(store.file(".orvik-eth0.profile.Ab12C~"), "the engine's temporary of one");
    const Files certificatesKept = {{"ca.pem", "certificate"},
                                    {".orvik-tmp-Ab12Cd", "not ours"},
                                    {".orvik-ca.pem.Ab12Cd", "not ours either"}};
    for (const auto& [name, bytes] : certificatesKept) {
        if (name != "ca.pem") {
            writeFile(certificates.file(name), bytes);
        }
    }
    startOn(dir.path());
    EXPECT_EQ(contentsOf(store.path()), storeKept);
    EXPECT_EQ(contentsOf(certificates.path()), certificatesKept);
    EXPECT_EQ(ConnectionSettings::getInstance().getEthernetPath(), dir.file("eth.nmconnection"));
}

namespace {

// Runs body in a child with a private mount namespace; its status, or 77
// where none can be made.
int inMountNamespace(const std::function<void()>& body) {
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            _exit(77);
        }
        body();
        std::fflush(nullptr);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

} // namespace

// What the operator was told is what every later start keeps. The old
// profile cannot be removed (a mount holds it: EBUSY), so the mode change is
// refused; the operator then saves the old profile, which goes through. No
// start afterwards brings the refused change back or undoes the saved one.
TEST(Recovery, ARefusedSaveStaysRefusedAndADoneSaveStaysDone) {
    TempDir dir;
    const std::string oldPath = dir.file("Hotspot.nmconnection");
    const std::string edited = kOldStatic + "[wifi]\nchannel=11\n";
    writeFile(oldPath, kOldStatic);
    writeFile(dir.file("held"), kOldStatic);
    const int status = inMountNamespace([&] {
        ConnectionSettings& settings = ConnectionSettings::getInstance();
        startOn(dir.path());
        ASSERT_EQ(mount(dir.file("held").c_str(), oldPath.c_str(), nullptr, MS_BIND, nullptr), 0);
        settings.beginSave();
        ASSERT_TRUE(settings.createDefaultWifiConnection());
        ASSERT_TRUE(settings.removeConnectionFile(oldPath));
        {
            Capture err(2);
            EXPECT_FALSE(settings.commitSave());
        }
        EXPECT_FALSE(exists(dir.file(".orvik-intent")));
        EXPECT_FALSE(exists(dir.file("wlan0.nmconnection")));
        ASSERT_EQ(umount(oldPath.c_str()), 0);
        settings.beginSave();
        ASSERT_TRUE(settings.writeValue("wifi", "channel", "11", oldPath));
        ASSERT_TRUE(settings.commitSave());
    });
    if (status == 77) {
        GTEST_SKIP() << "no private mount namespace here (needs root)";
    }
    ASSERT_EQ(status, 0);
    unlink(dir.file("held").c_str());
    for (int start = 0; start < 2; ++start) {
        startOn(dir.path());
        EXPECT_EQ(contentsOf(dir.path()), (Files{{"Hotspot.nmconnection", edited}}));
    }
}

// A mode change whose new profile took a name that was not free, refused
// when the old profile cannot go (a mount holds it): neither the commit's
// rollback nor the next start's takes away the profile at that name.
TEST(Recovery, ARollbackLeavesAProfileAtANameThatWasNotFree) {
    TempDir dir;
    const std::string oldPath = dir.file("Hotspot.nmconnection");
    const std::string taken = dir.file("wlan0.nmconnection");
    writeFile(oldPath, kOldStatic);
    writeFile(taken, kOldStatic + "# another profile\n");
    writeFile(dir.file("held"), kOldStatic);
    const int status = inMountNamespace([&] {
        ASSERT_EQ(mount(dir.file("held").c_str(), oldPath.c_str(), nullptr, MS_BIND, nullptr), 0);
        KeyfileTransaction save;
        std::string copy;
        ASSERT_TRUE(save.stageContents(taken, kNewDhcp, copy));
        save.remove(oldPath);
        EXPECT_FALSE(save.commit(dir.path()));
        EXPECT_TRUE(exists(taken));
    });
    if (status == 77) {
        GTEST_SKIP() << "no private mount namespace here (needs root)";
    }
    ASSERT_EQ(status, 0);
    unlink(dir.file("held").c_str());
    startOn(dir.path());
    EXPECT_TRUE(exists(taken));
    EXPECT_EQ(readFile(oldPath), kOldStatic);
    EXPECT_FALSE(exists(dir.file(".orvik-intent")));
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
    // A mode NetworkManager loads, and not the one new files get; only root
    // may write a file its owner may only read.
    const mode_t kept = geteuid() == 0 ? 0400 : 0600;
    chmod(path.c_str(), kept);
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
    EXPECT_EQ(modeOf(path), static_cast<unsigned>(kept));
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
    chmod(target.c_str(), 0400);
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
