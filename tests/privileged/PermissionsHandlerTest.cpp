// Starting the outside permissions handler: its command line, the trace
// lines, and that the caller never waits for it.
#include "privileged/PermissionsHandler.h"
#include "privileged/RollbackGuard.h"

#include "PrivateTmp.h"
#include "TestSupport.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using testsupport::Capture;
using testsupport::exists;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

const char* const handlerName = "orvik-network-permissions-handler";

// Exit statuses of every child, once all have ended.
std::vector<int> reapChildren() {
    std::vector<int> statuses;
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, 0)) > 0 || (pid < 0 && errno == EINTR)) {
        if (pid > 0) {
            statuses.push_back(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        }
    }
    return statuses;
}

void installScript(const std::string& path, const std::string& body, mode_t mode = 0755) {
    writeFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), mode);
}

// Runs each test with a PATH of its own and restores the caller's.
class PermissionsHandler : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        savedPath_ = path ? path : "";
        setPath(bin_.path());
    }
    void TearDown() override {
        setPath(savedPath_);
        unsetenv("ORVIK_TEST_ARGV_LOG");
        unsetenv("ORVIK_HANDLER_LOG");
    }
    static void setPath(const std::string& path) { setenv("PATH", path.c_str(), 1); }

    // Normal mode takes a handler only from where root alone can write, all
    // the way from /, and neither the shared /tmp nor a TMPDIR below it need
    // be: the test's directories move to a /tmp of its own that only root
    // may write. False where that cannot be made.
    bool moveToRootOnlyTmp() {
        const bool moved = geteuid() == 0 && testsupport::usePrivateRootOnlyTmp();
        for (TempDir* dir : {&bin_, &work_}) {
            dir->remake();
            chmod(dir->path().c_str(), 0700);
        }
        setPath(bin_.path());
        return moved;
    }

    // A handler of root's, 0755, in directory (made if missing), that writes
    // who into marker when it runs. Returns its path.
    static std::string plantHandler(const std::string& directory, const std::string& marker,
                                    const std::string& who) {
        std::filesystem::create_directories(directory);
        chmod(directory.c_str(), 0755);
        const std::string path = directory + "/" + handlerName;
        writeFile(path, "#!/bin/sh\nprintf '" + who + "' >'" + marker + "'\n");
        chmod(path.c_str(), 0755);
        return path;
    }

    // The handler started as the run's mode says: RootOwned in normal mode.
    bool call(const std::string& action, const std::string& argument) const {
        return permissions::callHandler(action, argument, search_);
    }

    permissions::Search search_ = permissions::Search::Path;
    TempDir bin_;
    TempDir work_;

private:
    std::string savedPath_;
};

} // namespace

TEST_F(PermissionsHandler, PassesActionAndArgumentAsSeparateWords) {
    // One line for the count, then one per argument.
    installScript(bin_.file(handlerName),
                  "printf '%s\\n' \"$#\" \"$@\" >\"$ORVIK_TEST_ARGV_LOG\"\n");
    const std::string trap = work_.file("shell-ran");
    struct Case {
        std::string action;
        std::string argument;
        std::string recorded;
    };
    const std::string hostile = "My \"Hotspot\" 'x'; $(touch " + trap + ") `touch " + trap +
                                "` && touch " + trap + " | > *";
    const Case cases[] = {
        {"unlock", "", "1\nunlock\n"},
        {"rollback", "", "1\nrollback\n"},
        {"finalize_ethernet", "ethernet", "2\nfinalize_ethernet\nethernet\n"},
        {"finalize_wifi", "Orvik Field  two", "2\nfinalize_wifi\nOrvik Field  two\n"},
        {"finalize_wifi", hostile, "2\nfinalize_wifi\n" + hostile + "\n"},
        {"finalize_wifi", " ", "2\nfinalize_wifi\n \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action + " " + c.argument);
        const std::string log = work_.file("argv");
        std::remove(log.c_str());
        setenv("ORVIK_TEST_ARGV_LOG", log.c_str(), 1);
        Capture out(1);
        Capture err(2);
        EXPECT_TRUE(call(c.action, c.argument));
        EXPECT_EQ(reapChildren(), std::vector<int>{0});
        std::string outText = out.text();
        EXPECT_EQ(outText, "Calling permissions handler action: " + c.action + "\n");
        EXPECT_EQ(err.text(), "");
        EXPECT_EQ(readFile(log), c.recorded);
    }
    EXPECT_FALSE(exists(trap));
}

TEST_F(PermissionsHandler, ReturnsWithoutWaitingForTheHandler) {
    // The handler holds on until the test lets it go, or for half a minute:
    // a call that waited for it would return with `done` already there,
    // however fast or slow the machine.
    const std::string release = work_.file("release");
    const std::string done = work_.file("done");
    installScript(bin_.file(handlerName), "i=0\nwhile [ ! -e \"" + release +
                                              "\" ] && [ $i -lt 3000 ]; do sleep 0.01; "
                                              "i=$((i + 1)); done\n: >\"" +
                                              done + "\"\n");
    setPath(bin_.path() + ":/usr/bin:/bin");
    Capture out(1);

    call("unlock", "");
    EXPECT_FALSE(exists(done));
    writeFile(release, "");

    EXPECT_EQ(reapChildren(), std::vector<int>{0});
    EXPECT_TRUE(exists(done));
    EXPECT_EQ(out.text(), "Calling permissions handler action: unlock\n");
}

TEST_F(PermissionsHandler, ChildReportsAHandlerThatCannotRun) {
    struct Case {
        const char* what;
        bool installNonExecutable;
        const char* reason;
    };
    const Case cases[] = {
        {"missing", false, "No such file or directory"},
        {"not executable", true, "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir bin;
        if (c.installNonExecutable) {
            installScript(bin.file(handlerName), "exit 0\n", 0644);
        }
        setPath(bin.path());
        Capture out(1);
        Capture err(2);
        // The caller learns it from the child, at once.
        EXPECT_FALSE(call("rollback", "ethernet"));
        EXPECT_EQ(reapChildren(), std::vector<int>{1});
        std::string outText = out.text();
        EXPECT_EQ(outText, "Calling permissions handler action: rollback\n");
        EXPECT_EQ(err.text(), std::string("Failed to execute orvik-network-permissions-handler: ") +
                                  c.reason + "\n");
    }
}

// PATH entries that name the working directory (empty or relative ones) are
// passed over: a handler planted there never runs. The rest of the search is
// execlp's: the first absolute entry that holds the program wins, and a
// program without a #! line runs under the shell.
TEST_F(PermissionsHandler, SearchSkipsEntriesThatNameTheWorkingDirectory) {
    const std::string marker = work_.file("ran");
    auto plant = [&marker](const std::string& directory, const std::string& who, bool shebang) {
        mkdir(directory.c_str(), 0755);
        const std::string path = directory + "/" + handlerName;
        writeFile(path, std::string(shebang ? "#!/bin/sh\n" : "") + "printf '" + who + "' >'" +
                            marker + "'\n");
        chmod(path.c_str(), 0755);
    };
    plant(work_.path(), "cwd", true);
    plant(work_.file("rel"), "rel", true);
    TempDir plain;
    plant(plain.path(), "plain", false);
    plant(bin_.path(), "abs", true);
    struct Case {
        std::string path;
        const char* ran; // "" when nothing may run
    };
    const Case cases[] = {
        {":" + bin_.path(), "abs"},
        {"rel:.:" + bin_.path(), "abs"},
        {bin_.path() + "::rel", "abs"},
        {"rel::./rel:" + plain.path() + ":" + bin_.path(), "plain"},
        {":rel:.:", ""},
    };
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(work_.path().c_str()), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        unlink(marker.c_str());
        setPath(c.path);
        Capture out(1);
        Capture err(2);
        call("unlock", "");
        const std::vector<int> statuses = reapChildren();
        EXPECT_EQ(readFile(marker), c.ran);
        if (*c.ran == '\0') {
            EXPECT_EQ(statuses, std::vector<int>{1});
            EXPECT_EQ(err.text(),
                      "Failed to execute orvik-network-permissions-handler: No such file or "
                      "directory\n");
        } else {
            EXPECT_EQ(statuses, std::vector<int>{0});
        }
    }
    ASSERT_EQ(chdir(previous), 0);
}

TEST_F(PermissionsHandler, DoesNotRepeatOutputBufferedBeforeTheCall) {
    installScript(bin_.file(handlerName), "exit 0\n");
    Capture out(1);
    std::fputs("pending without newline", stdout);
    call("unlock", "");
    EXPECT_EQ(reapChildren(), std::vector<int>{0});
    EXPECT_EQ(out.text(), "pending without newlineCalling permissions handler action: unlock\n");
}

// The development handler shipped in tools/ logs one line per call.
TEST_F(PermissionsHandler, DevelopmentHandlerLogsOneLinePerCall) {
    setPath(std::string(ORVIK_SOURCE_DIR) + "/tools:/usr/bin:/bin");
    const std::string log = work_.file("handler.log");
    setenv("ORVIK_HANDLER_LOG", log.c_str(), 1);
    {
        Capture out(1);
        call("unlock", "");
        EXPECT_EQ(reapChildren(), std::vector<int>{0});
        call("finalize_wifi", "Hot spot; $(id) \"q\"");
        EXPECT_EQ(reapChildren(), std::vector<int>{0});
    }
    const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{4}";
    EXPECT_TRUE(std::regex_match(readFile(log),
                                 std::regex(stamp + "\tunlock\n" + stamp +
                                            "\tfinalize_wifi\tHot spot; \\$\\(id\\) \"q\"\n")))
        << readFile(log);

    unsetenv("ORVIK_HANDLER_LOG");
    Capture out(1);
    Capture err(2);
    call("rollback", "");
    EXPECT_EQ(reapChildren(), std::vector<int>{0});
    std::string outText = out.text();
    EXPECT_TRUE(std::regex_match(err.text(), std::regex(stamp + "\trollback\n"))) << err.text();
}

// In normal mode the handler runs as root, so it is taken only from where
// root alone can write: a directory or handler file that another user owns,
// or that group or others may write, is passed over with one line on
// standard error. Debug mode keeps the plain search.
TEST_F(PermissionsHandler, NormalModeTakesTheHandlerOnlyFromRootOwnedPlaces) {
    if (!moveToRootOnlyTmp()) {
        GTEST_SKIP() << "needs root and a private mount namespace";
    }
    const std::string marker = work_.file("ran");
    auto plant = [&marker](const std::string& directory, const std::string& who) {
        return plantHandler(directory, marker, who);
    };
    const std::string trusted = work_.file("trusted");
    plant(trusted, "trusted");
    const uid_t otherUser = 65534;
    struct Case {
        const char* what;
        void (*spoil)(const std::string& directory, const std::string& handler);
        // what the skipped line says of the directory or the file; "" when
        // nothing is said
        bool ofFile;
        const char* why;
    };
    const Case cases[] = {
        {"directory owned by another user",
         [](const std::string& d, const std::string&) {
             ASSERT_EQ(chown(d.c_str(), otherUser, 0), 0);
         },
         false, "the directory is not owned by root"},
        {"group-writable directory",
         [](const std::string& d, const std::string&) { chmod(d.c_str(), 0775); }, false,
         "the directory is writable by group or others"},
        {"world-writable directory, sticky as /tmp",
         [](const std::string& d, const std::string&) { chmod(d.c_str(), 01777); }, false,
         "the directory is writable by group or others"},
        {"handler file owned by another user",
         [](const std::string&, const std::string& h) {
             ASSERT_EQ(chown(h.c_str(), otherUser, 0), 0);
         },
         true, "the file is not owned by root"},
        {"handler file writable by others",
         [](const std::string&, const std::string& h) { chmod(h.c_str(), 0757); }, true,
         "the file is writable by group or others"},
        {"group-writable directory without a handler",
         [](const std::string& d, const std::string& h) {
             unlink(h.c_str());
             chmod(d.c_str(), 0775);
         },
         false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir base;
        const std::string planted = base.file("planted");
        const std::string handler = plant(planted, "planted");
        c.spoil(planted, handler);
        setPath(planted + ":" + trusted);
        for (permissions::Search search :
             {permissions::Search::RootOwned, permissions::Search::Path}) {
            const bool normal = search == permissions::Search::RootOwned;
            SCOPED_TRACE(normal ? "normal mode" : "debug mode");
            unlink(marker.c_str());
            search_ = search;
            Capture out(1);
            Capture err(2);
            EXPECT_TRUE(call("unlock", ""));
            EXPECT_EQ(reapChildren(), std::vector<int>{0});
            const bool plantedRuns = !normal && exists(handler);
            EXPECT_EQ(readFile(marker), plantedRuns ? "planted" : "trusted");
            std::string expected;
            if (normal && *c.why != '\0') {
                expected = c.ofFile ? "Not running " + handler + ": " + c.why + "\n"
                                    : std::string("Not running ") + handlerName + " from " +
                                          planted + ": " + c.why + "\n";
            }
            EXPECT_EQ(err.text(), expected);
        }
    }
}

// The PATH entry is not the only place to check: a directory above it, or
// one a link leads through, that another user may change lets that user
// swap the handler later. Such a handler is passed over, with one line.
TEST_F(PermissionsHandler, NormalModeChecksEveryDirectoryOnTheWayToTheHandler) {
    if (!moveToRootOnlyTmp()) {
        GTEST_SKIP() << "needs root and a private mount namespace";
    }
    const std::string marker = work_.file("ran");
    auto plant = [&marker](const std::string& directory, const std::string& who) {
        return plantHandler(directory, marker, who);
    };
    const std::string trusted = work_.file("trusted");
    plant(trusted, "trusted");
    // Root's own, 0755, but inside a directory another user owns.
    const std::string nobodys = work_.file("nobodys");
    mkdir(nobodys.c_str(), 0755);
    ASSERT_EQ(chown(nobodys.c_str(), 65534, 0), 0);
    const std::string inside = plant(nobodys + "/bin", "planted");
    const std::string open = work_.file("open");
    mkdir(open.c_str(), 0775);
    chmod(open.c_str(), 0775);
    plant(open + "/bin", "planted");
    const std::string elsewhere = plant(work_.file("elsewhere"), "linked");

    auto link = [](const std::string& target, const std::string& at) {
        std::filesystem::create_directories(std::filesystem::path(at).parent_path());
        chmod(std::filesystem::path(at).parent_path().c_str(), 0755);
        EXPECT_EQ(symlink(target.c_str(), at.c_str()), 0) << at;
    };
    link(inside, work_.file("linked/bin") + "/" + handlerName);
    link(nobodys + "/bin", work_.file("entries") + "/through");
    link("../../elsewhere/" + std::string(handlerName), work_.file("fine/bin") + "/" + handlerName);

    struct Case {
        const char* what;
        std::string entry;
        const char* ran;
        std::string line; // on standard error, or ""
    };
    const std::string notRoots = " is not owned by root\n";
    const Case cases[] = {
        {"root's bin/ inside a directory another user owns", nobodys + "/bin", "trusted",
         "the directory " + nobodys + notRoots},
        {"root's handler that is a link into such a directory", work_.file("linked/bin"), "trusted",
         "the directory " + nobodys + notRoots},
        {"a PATH entry that is a link through such a directory", work_.file("entries/through"),
         "trusted", "the directory " + nobodys + notRoots},
        {"a directory above the entry writable by group", open + "/bin", "trusted",
         "the directory " + open + " is writable by group or others\n"},
        {"a link along root's own directories", work_.file("fine/bin"), "linked", ""},
    };
    search_ = permissions::Search::RootOwned;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(marker.c_str());
        setPath(c.entry + ":" + trusted);
        Capture out(1);
        Capture err(2);
        EXPECT_TRUE(call("unlock", ""));
        EXPECT_EQ(reapChildren(), std::vector<int>{0});
        EXPECT_EQ(readFile(marker), c.ran);
        EXPECT_EQ(err.text(), c.line.empty()
                                  ? ""
                                  : "Not running " + c.entry + "/" + handlerName + ": " + c.line);
    }
}

// What starts is the file the search checked, whatever stands at its name
// by the time the launch starts it: a #! script, a program the shell runs
// and a binary, each swapped or removed after the check.
TEST_F(PermissionsHandler, StartsTheFileItCheckedNotWhatStandsThereLater) {
    const bool rootOnly = moveToRootOnlyTmp();
    const std::string marker = work_.file("ran");
    const std::string handler = bin_.file(handlerName);
    const std::string other = bin_.file("other");
    struct Case {
        const char* what;
        std::string checked;
        std::string swapped; // "" to remove the checked file instead
        int status;          // the handler's exit status
        const char* ran;
    };
    const std::string say = "printf checked >'" + marker + "'\n";
    const std::string sayOther = "printf swapped >'" + marker + "'\n";
    const Case cases[] = {
        {"#! script, swapped", "#!/bin/sh\n" + say, "#!/bin/sh\n" + sayOther, 0, "checked"},
        {"#! script, removed", "#!/bin/sh\n" + say, "", 0, "checked"},
        {"script without #!, swapped", say, sayOther, 0, "checked"},
        {"binary, swapped", readFile("/bin/true"), readFile("/bin/false"), 0, ""},
    };
    for (permissions::Search search : {permissions::Search::Path, permissions::Search::RootOwned}) {
        if (search == permissions::Search::RootOwned && !rootOnly) {
            continue;
        }
        SCOPED_TRACE(search == permissions::Search::Path ? "plain search" : "normal mode");
        search_ = search;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            unlink(marker.c_str());
            writeFile(handler, c.checked);
            chmod(handler.c_str(), 0755);
            Capture out(1);
            Capture err(2);
            const permissions::HandlerLaunch launch("unlock", "", search);
            if (c.swapped.empty()) {
                ASSERT_EQ(unlink(handler.c_str()), 0);
            } else {
                writeFile(other, c.swapped);
                chmod(other.c_str(), 0755);
                ASSERT_EQ(rename(other.c_str(), handler.c_str()), 0);
            }
            EXPECT_EQ(launch.start(), 0);
            EXPECT_EQ(reapChildren(), std::vector<int>{c.status});
            EXPECT_EQ(readFile(marker), c.ran);
            EXPECT_EQ(err.text(), "");
        }
    }
}

// Handler children are reaped as they end; a child the program made in
// another way (the rollback guard) keeps its exit status for whoever waits
// for it. Run in a process of its own: the reaper stays for its lifetime.
TEST_F(PermissionsHandler, HandlerChildrenLeaveNoZombiesAndOtherChildrenAlone) {
    const std::string log = work_.file("calls");
    installScript(bin_.file(handlerName), "printf '%s\\n' \"$1\" >>'" + log + "'\n");
    EXPECT_EXIT(
        {
            permissions::reapHandlerChildren();
            const pid_t other = fork();
            if (other == 0) {
                _exit(7);
            }
            for (int i = 0; i < 5; ++i) {
                if (!call("rollback", "")) {
                    std::fprintf(stderr, "handler not started\n");
                    _exit(1);
                }
            }
            auto zombies = [] {
                int count = 0;
                std::string children =
                    readFile("/proc/self/task/" + std::to_string(getpid()) + "/children");
                std::istringstream in(children);
                pid_t child;
                while (in >> child) {
                    const std::string stat = readFile("/proc/" + std::to_string(child) + "/stat");
                    const std::size_t end = stat.rfind(')');
                    count += end != std::string::npos && stat.compare(end, 4, ") Z ") == 0;
                }
                return count;
            };
            // All five handlers have ended, and only the other child is left
            // to be waited for.
            std::string fiveCalls;
            for (int i = 0; i < 5; ++i) {
                fiveCalls += "rollback\n";
            }
            for (int tries = 0; tries < 200 && !(readFile(log) == fiveCalls && zombies() == 1);
                 ++tries) {
                usleep(50000);
            }
            if (zombies() != 1) {
                std::fprintf(stderr, "%d zombies\n", zombies());
                _exit(1);
            }
            int status = 0;
            if (waitpid(other, &status, 0) != other || !WIFEXITED(status) ||
                WEXITSTATUS(status) != 7) {
                std::fprintf(stderr, "the other child's status was taken\n");
                _exit(1);
            }
            _exit(zombies() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// ---------------------------------------------------------------------------
// What the handler itself runs in normal mode: the commands it calls by
// name and its #! interpreter come only from where root alone can write.
// ---------------------------------------------------------------------------

namespace {

// Places another user controls, each holding a `date` and an `sh` that
// record that they ran in trap: a directory another user owns, root's
// directory inside one, and a group-writable one. Returns them as PATH
// entries, in that order.
std::vector<std::string> plantCommands(const TempDir& work, const std::string& trap) {
    const std::string nobodys = work.file("nobodys");
    const std::string inside = work.file("nobodys-parent");
    const std::string open = work.file("open");
    mkdir(nobodys.c_str(), 0755);
    mkdir(inside.c_str(), 0755);
    mkdir((inside + "/bin").c_str(), 0755);
    mkdir(open.c_str(), 0775);
    chmod(open.c_str(), 0775);
    const std::vector<std::string> entries = {nobodys, inside + "/bin", open};
    for (const std::string& entry : entries) {
        for (const char* name : {"date", "sh"}) {
            installScript(entry + "/" + name, std::string("printf '%s\\n' '") + entry + "/" + name +
                                                  "' >>'" + trap + "'\n");
        }
    }
    EXPECT_EQ(chown(nobodys.c_str(), 65534, 0), 0);
    EXPECT_EQ(chown(inside.c_str(), 65534, 0), 0);
    return entries;
}

std::string joined(const std::vector<std::string>& entries) {
    std::string path;
    for (const std::string& entry : entries) {
        path += (path.empty() ? "" : ":") + entry;
    }
    return path;
}

} // namespace

// A handler script that calls a command by name finds it only in the PATH
// entries that passed the check, whatever its first line: a #! shell, env
// looking up sh on PATH, or none (the shell runs it). Debug mode passes
// PATH as it is, so there the planted date runs: what the planting would
// do without the check.
TEST_F(PermissionsHandler, NormalModeHandlerFindsCommandsOnlyWhereRootAloneWrites) {
    if (!moveToRootOnlyTmp()) {
        GTEST_SKIP() << "needs root and a private mount namespace";
    }
    const std::string trap = work_.file("planted-ran");
    const std::string log = work_.file("handler-path");
    const std::vector<std::string> planted = plantCommands(work_, trap);
    const std::string trusted = work_.file("trusted");
    mkdir(trusted.c_str(), 0755);
    const std::string system = "/usr/bin:/bin";
    setPath(joined(planted) + "::relative:" + trusted + ":" + system);
    const std::string body =
        "printf '%s %s\\n' \"$1\" \"$PATH\" >>'" + log + "'\ndate >/dev/null\n";
    struct Case {
        const char* firstLine;
        const char* debugRan; // the planted command debug mode runs
    };
    // env finds the planted sh first; the others run the planted date.
    const Case cases[] = {
        {"#!/bin/sh\n", "date"},
        {"#!/usr/bin/env sh\n", "sh"},
        {"", "date"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.firstLine ? c.firstLine : "no #! line");
        writeFile(trusted + "/" + handlerName, c.firstLine + body);
        chmod((trusted + "/" + handlerName).c_str(), 0755);
        for (permissions::Search search :
             {permissions::Search::RootOwned, permissions::Search::Path}) {
            const bool normal = search == permissions::Search::RootOwned;
            SCOPED_TRACE(normal ? "normal mode" : "debug mode");
            unlink(trap.c_str());
            unlink(log.c_str());
            search_ = search;
            Capture out(1);
            Capture err(2);
            EXPECT_TRUE(call("unlock", ""));
            EXPECT_EQ(reapChildren(), std::vector<int>{0});
            EXPECT_EQ(err.text(), "");
            if (normal) {
                EXPECT_EQ(readFile(log), "unlock " + trusted + ":" + system + "\n");
                EXPECT_EQ(readFile(trap), "");
            } else {
                if (*c.debugRan == 'd') {
                    EXPECT_EQ(readFile(log), "unlock " + std::string(std::getenv("PATH")) + "\n");
                }
                EXPECT_EQ(readFile(trap), planted[0] + "/" + c.debugRan + "\n");
            }
        }
    }
}

// The closing "rollback" the guard sends once the program is gone runs with
// the same checked PATH as the run's own calls.
TEST_F(PermissionsHandler, GuardsRollbackGetsTheSameCheckedPath) {
    if (!moveToRootOnlyTmp()) {
        GTEST_SKIP() << "needs root and a private mount namespace";
    }
    const std::string trap = work_.file("planted-ran");
    const std::string log = work_.file("handler-path");
    const std::vector<std::string> planted = plantCommands(work_, trap);
    const std::string trusted = work_.file("trusted");
    mkdir(trusted.c_str(), 0755);
    installScript(trusted + "/" + handlerName,
                  "printf '%s %s\\n' \"$1\" \"$PATH\" >>'" + log + "'\ndate >/dev/null\n");
    setPath(joined(planted) + ":" + trusted + ":/usr/bin:/bin");
    std::fflush(nullptr);
    const pid_t program = fork();
    if (program == 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        RollbackGuard guard(permissions::Search::RootOwned);
        if (!guard.start() || !guard.unlock()) {
            _exit(2);
        }
        // Gone without its own rollback, as after a crash.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string path = trusted + ":/usr/bin:/bin";
    const std::string unlockLine = "unlock " + path + "\n";
    const std::string rollbackLine = "rollback " + path + "\n";
    for (int i = 0; i < 3000 && readFile(log).size() < unlockLine.size() + rollbackLine.size();
         ++i) {
        usleep(10000);
    }
    // Nobody waits for a handler call, so the two may write in either order.
    const std::string calls = readFile(log);
    EXPECT_TRUE(calls == unlockLine + rollbackLine || calls == rollbackLine + unlockLine) << calls;
    EXPECT_EQ(readFile(trap), "");
}

// The interpreter a #! handler names is held to the handler's own rule,
// along its whole path and through an interpreter that is itself a script;
// a handler whose interpreter fails it is passed over with one line.
TEST_F(PermissionsHandler, NormalModePassesOverAHandlerWhoseInterpreterIsNotRootsAlone) {
    if (!moveToRootOnlyTmp()) {
        GTEST_SKIP() << "needs root and a private mount namespace";
    }
    const std::string trap = work_.file("planted-ran");
    const std::string marker = work_.file("ran");
    const std::vector<std::string> planted = plantCommands(work_, trap);
    const std::string fallback = work_.file("fallback");
    plantHandler(fallback, marker, "fallback");
    const std::string first = work_.file("first");
    mkdir(first.c_str(), 0755);
    const std::string handler = first + "/" + handlerName;
    // Root's own interpreters in root's directory: one another user owns,
    // one writable by others, and a script whose own interpreter is
    // planted.
    const std::string foreign = first + "/foreign-sh";
    const std::string writable = first + "/writable-sh";
    const std::string nested = first + "/nested-sh";
    for (const std::string& interpreter : {foreign, writable}) {
        writeFile(interpreter, readFile("/bin/sh"));
        chmod(interpreter.c_str(), 0755);
    }
    ASSERT_EQ(chown(foreign.c_str(), 65534, 0), 0);
    chmod(writable.c_str(), 0757);
    writeFile(nested, "#!" + planted[1] + "/sh\nexit 0\n");
    chmod(nested.c_str(), 0755);
    struct Case {
        std::string interpreter; // as the #! line names it
        std::string why;         // "" when the handler is taken
    };
    const Case cases[] = {
        {planted[0] + "/sh", "for its interpreter " + planted[0] + "/sh, the directory " +
                                 planted[0] + " is not owned by root"},
        {planted[1] + "/sh", "for its interpreter " + planted[1] + "/sh, the directory " +
                                 work_.file("nobodys-parent") + " is not owned by root"},
        {planted[2] + "/sh", "for its interpreter " + planted[2] + "/sh, the directory " +
                                 planted[2] + " is writable by group or others"},
        {foreign, "its interpreter " + foreign + " is not owned by root"},
        {writable, "its interpreter " + writable + " is writable by group or others"},
        {"sh", "its interpreter sh is not an absolute path"},
        {nested, "for its interpreter " + planted[1] + "/sh, the directory " +
                     work_.file("nobodys-parent") + " is not owned by root"},
        {" /usr/bin/env sh", ""},
    };
    search_ = permissions::Search::RootOwned;
    setPath(first + ":" + fallback + ":/usr/bin:/bin");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interpreter);
        writeFile(handler, "#!" + c.interpreter + "\nprintf first >'" + marker + "'\n");
        chmod(handler.c_str(), 0755);
        unlink(marker.c_str());
        unlink(trap.c_str());
        Capture out(1);
        Capture err(2);
        EXPECT_TRUE(call("unlock", ""));
        EXPECT_EQ(reapChildren(), std::vector<int>{0});
        EXPECT_EQ(readFile(marker), c.why.empty() ? "first" : "fallback");
        EXPECT_EQ(err.text(), c.why.empty() ? "" : "Not running " + handler + ": " + c.why + "\n");
        EXPECT_EQ(readFile(trap), "");
    }
}
