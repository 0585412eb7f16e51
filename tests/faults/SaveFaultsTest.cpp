// "Save And Exit" under write faults: a file size limit at every possible
// point of the save, a full filesystem, a read-only directory, a keyfile
// replaced by a directory, and a disk whose every directory sync fails.
// Whatever happens, the outcome is one of two: the save went through and the
// directory holds exactly what a fault-free save leaves, with the finalize
// action started; or it was refused with the tab's error dialog, the
// directory holds exactly the old files (nothing new, no temporary file) and
// no finalize action started.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "SaveChild.h"

// Defined in the executable, it is the fsync that every library of the
// process calls: a directory's sync fails as on a dying disk while the child
// asks for it, and every other sync is the kernel's.
extern "C" int fsync(int fd) {
    struct stat st {};
    if (savechild::failDirectorySyncs && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

using savechild::Fault;
using savechild::Files;
using savechild::Plan;
using savechild::Result;
using savechild::SaveRun;
using savechild::Scenario;

namespace {

Files samples() {
    Files files;
    const std::string dir = std::string(ORVIK_SOURCE_DIR) + "/examples/Ethernet_Test_Connections";
    for (const auto& e : savechild::fs::directory_iterator(dir)) {
        files[e.path().filename().string()] = testsupport::readFile(e.path().string());
    }
    return files;
}

std::string nameOfType(const Files& files, const std::string& type) {
    for (const auto& [name, bytes] : files) {
        if (bytes.find("\ntype=" + type + "\n") != std::string::npos) {
            return name;
        }
    }
    return "";
}

std::vector<Scenario> allScenarios() {
    const Files files = samples();
    return {
        {"static address edited", files,
         [](NetworkManagerWindow& w) {
             op::enterEthernet(
                 w, {"manual", "192.168.7.77", "255.255.0.0", "192.168.7.1", "192.168.7.2"});
         },
         "finalize_ethernet\nethernet\nEND\n"},
        {"DHCP from the template", files,
         [](NetworkManagerWindow& w) { op::enterEthernet(w, {"auto"}); },
         "finalize_ethernet\nethernet\nEND\n"},
        {"access point edited", files,
         [](NetworkManagerWindow& w) {
             op::enterWifi(w,
                           {"ap", "Yard-AP", "yardkey_2024", "10.42.0.1", "255.255.255.0", "11"});
         },
         "finalize_wifi\nHotspot\nEND\n"},
        {"client from the template", files,
         [](NetworkManagerWindow& w) {
             op::enterWifi(w, {"infrastructure", "HomeNet", "home key 1"});
         },
         "finalize_wifi\nOrvik\nEND\n"},
    };
}

// An Ethernet save writes the record at its fixed path in /tmp: without a
// /tmp of the child's own those scenarios are left out, with one line.
std::vector<Scenario> scenarios() {
    std::vector<Scenario> all = allScenarios();
    if (savechild::mountsAvailable()) {
        return all;
    }
    std::vector<Scenario> kept;
    for (Scenario& s : all) {
        if (s.expectedCall.rfind("finalize_ethernet", 0) == 0) {
            std::printf("Left out \"%s\": no private /tmp here (needs root and a mount "
                        "namespace), and the save would write the machine's record\n",
                        s.name);
        } else {
            kept.push_back(std::move(s));
        }
    }
    return kept;
}

std::string describe(const Files& files) {
    std::string text;
    for (const auto& [name, bytes] : files) {
        text += "--- " + name + "\n" + bytes + "\n";
    }
    return text;
}

bool isWifi(const Scenario& s) {
    return s.expectedCall.rfind("finalize_wifi", 0) == 0;
}

// The fault-free outcome that every successful save under a fault must match.
Result reference(const Scenario& s) {
    SaveRun run(s, Plan{});
    Result r = run.collect();
    EXPECT_TRUE(r.childOk) << r.problem;
    EXPECT_FALSE(r.windowOpen) << s.name << ": the fault-free save did not go through\n" << r.err;
    EXPECT_EQ(r.handlerLog, s.expectedCall);
    return r;
}

// What is wrong with one faulted run, or "" when it ended in one of the two
// outcomes; saved tells which.
std::string verdict(const Scenario& s, const Result& got, const Result& ref, const Files& old,
                    bool& saved) {
    saved = false;
    if (!got.childOk) {
        return "the run did not reach the save: " + got.problem;
    }
    if (got.windowOpen) {
        if (!(isWifi(s) ? got.wifiDialog : got.ethernetDialog)) {
            return "refused without the tab's error dialog";
        }
        if (got.after != old) {
            return "a refused save changed the connection directory:\n" + describe(got.after);
        }
        if (!got.handlerLog.empty()) {
            return "a refused save started the handler: " + got.handlerLog;
        }
        return "";
    }
    saved = true;
    if (got.after != ref.after) {
        return "a save reported done left other files than a fault-free save:\n" +
               describe(got.after);
    }
    if (got.handlerLog != s.expectedCall) {
        return "a save reported done called the handler with: " + got.handlerLog;
    }
    return "";
}

bool expectOneOfTwoOutcomes(const Scenario& s, const Result& got, const Result& ref,
                            const Files& old) {
    bool saved = false;
    const std::string wrong = verdict(s, got, ref, old, saved);
    EXPECT_EQ(wrong, "");
    return saved;
}

std::size_t largest(const Files& a, const Files& b) {
    std::size_t n = 0;
    for (const Files* f : {&a, &b}) {
        for (const auto& [name, bytes] : *f) {
            n = std::max(n, bytes.size());
        }
    }
    return n;
}

// Every limit from 0 bytes to past the largest file, so that each write of
// the save is the first to fail in some run. Runs go in batches, one per core.
TEST(SaveFaults, FileSizeLimitAtEveryByte) {
    const long batch = std::clamp(sysconf(_SC_NPROCESSORS_ONLN), 2L, 8L);
    for (const Scenario& s : scenarios()) {
        SCOPED_TRACE(s.name);
        const Result ref = reference(s);
        const long top = static_cast<long>(largest(s.files, ref.after)) + 64;
        bool lastSaved = false;
        bool failed = false;
        for (long base = 0; base <= top && !failed; base += batch) {
            std::vector<std::unique_ptr<SaveRun>> runs;
            for (long limit = base; limit < base + batch && limit <= top; ++limit) {
                runs.push_back(std::make_unique<SaveRun>(s, Plan{Fault::FileSizeLimit, limit, ""}));
            }
            for (auto& run : runs) {
                run->reap();
            }
            usleep(300000); // time for a stray handler call of any run to show
            for (std::size_t i = 0; i < runs.size() && !failed; ++i) {
                const std::string wrong = verdict(s, runs[i]->collect(0), ref, s.files, lastSaved);
                // The first failing limit of a scenario tells the story.
                if (!wrong.empty()) {
                    ADD_FAILURE() << "file size limit " << base + static_cast<long>(i) << ": "
                                  << wrong;
                    failed = true;
                }
            }
        }
        if (!failed) {
            EXPECT_TRUE(lastSaved) << "no limit was high enough for the save";
        }
    }
}

TEST(SaveFaults, FullFilesystem) {
    if (!savechild::mountsAvailable()) {
        GTEST_SKIP() << "no private mount namespace with tmpfs here (needs root, and / a mount "
                        "point, which a plain chroot lacks)";
    }
    const long page = sysconf(_SC_PAGESIZE);
    for (const Scenario& s : scenarios()) {
        SCOPED_TRACE(s.name);
        const Result ref = reference(s);
        // One page per keyfile: full. Then one, two and many pages to spare.
        const long pages = static_cast<long>(s.files.size());
        for (long spare : {0L, 1L, 2L, 64L}) {
            SCOPED_TRACE("tmpfs with " + std::to_string(spare) + " pages to spare");
            SaveRun run(s, Plan{Fault::FullFilesystem, (pages + spare) * page, ""});
            const Result got = run.collect();
            const bool saved = expectOneOfTwoOutcomes(s, got, ref, s.files);
            if (spare == 0) {
                EXPECT_FALSE(saved) << "saved on a full filesystem";
            }
            if (spare == 64) {
                EXPECT_TRUE(saved) << "not saved with room to spare\n" << got.err;
            }
        }
    }
}

TEST(SaveFaults, ReadOnlyDirectory) {
    if (!savechild::mountsAvailable()) {
        GTEST_SKIP() << "no private mount namespace here (needs root, and / a mount point, "
                        "which a plain chroot lacks)";
    }
    for (const Scenario& s : scenarios()) {
        SCOPED_TRACE(s.name);
        SaveRun run(s, Plan{Fault::ReadOnly, 0, ""});
        const Result got = run.collect();
        EXPECT_FALSE(expectOneOfTwoOutcomes(s, got, Result{}, s.files));
        EXPECT_NE(got.err.find("Error"), std::string::npos)
            << "the failure is not reported on standard error:\n"
            << got.err;
    }
}

// A dying disk: no directory sync of the save goes through. A save that
// replaces one profile by another of a different name relies on each name
// being on disk before the next step, so it is refused with nothing changed
// and no record left; a save in place may stand, with its error on standard
// error, as a removal does.
TEST(SaveFaults, EveryDirectorySyncFails) {
    for (const Scenario& s : scenarios()) {
        SCOPED_TRACE(s.name);
        const Result ref = reference(s);
        SaveRun run(s, Plan{Fault::DirectorySyncFails, 0, ""});
        const Result got = run.collect();
        const bool saved = expectOneOfTwoOutcomes(s, got, ref, s.files);
        const bool newName = std::any_of(ref.after.begin(), ref.after.end(), [&](const auto& f) {
            return s.files.count(f.first) == 0;
        });
        if (newName) {
            EXPECT_FALSE(saved) << "a mode change was reported saved on a dying disk";
        }
        EXPECT_NE(got.err.find("Error: "), std::string::npos)
            << "the failed sync is not reported on standard error:\n"
            << got.err;
    }
}

TEST(SaveFaults, KeyfileReplacedByDirectory) {
    for (const Scenario& s : scenarios()) {
        SCOPED_TRACE(s.name);
        Plan plan{Fault::KeyfileIsDirectory, 0,
                  nameOfType(s.files, isWifi(s) ? "wifi" : "ethernet")};
        ASSERT_FALSE(plan.target.empty());
        Files old = s.files;
        old[plan.target] = "<directory>";
        SaveRun run(s, plan);
        const Result got = run.collect();
        EXPECT_FALSE(expectOneOfTwoOutcomes(s, got, Result{}, old));
    }
}

} // namespace
