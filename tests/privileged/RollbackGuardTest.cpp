// The rollback guard: however the process that sent "unlock" ends, exactly
// one closing "rollback" follows, and none without an "unlock".
#include "privileged/RollbackGuard.h"

#include "privileged/PermissionsHandler.h"

#include "PrivateTmp.h"
#include "TestSupport.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using testsupport::readFile;
using testsupport::TempDir;
using testsupport::writeFile;

namespace {

enum class Ending {
    ClosingRollback,     // the run's own rollback, then a normal exit
    ExitWithoutRollback, // ends without unwinding, as a crash does
    KilledAfterUnlock,   // SIGKILL, the out-of-memory killer
    KilledAfterRollback, // SIGKILL right after the closing rollback
    ExceptionUnwinds,    // the guard object goes with the stack
    NoUnlock,            // the guard was started, "unlock" never sent
};

// The process that stands for the program: it starts the guard and ends as
// the case says.
[[noreturn]] void runProgram(Ending ending) {
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    try {
        RollbackGuard guard(permissions::Search::Path);
        if (!guard.start()) {
            _exit(2);
        }
        if (ending != Ending::NoUnlock) {
            guard.unlock();
        }
        switch (ending) {
        case Ending::ClosingRollback:
            guard.rollback();
            _exit(0);
        case Ending::ExitWithoutRollback:
            _exit(3);
        case Ending::KilledAfterUnlock:
            raise(SIGKILL);
            break;
        case Ending::KilledAfterRollback:
            guard.rollback();
            raise(SIGKILL);
            break;
        case Ending::ExceptionUnwinds:
            throw std::runtime_error("on its way out");
        case Ending::NoUnlock:
            _exit(0);
        }
    } catch (const std::exception&) {
        _exit(0);
    }
    _exit(4);
}

std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace

TEST(RollbackGuard, ExactlyOneRollbackFollowsEachUnlockHoweverTheProgramEnds) {
    TempDir bin;
    const std::string log = bin.file("calls");
    const std::string handler = bin.file("orvik-network-permissions-handler");
    writeFile(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >>'" + log + "'\n");
    chmod(handler.c_str(), 0755);
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath != nullptr ? oldPath : "";
    setenv("PATH", (bin.path() + ":/usr/bin:/bin").c_str(), 1);
    // The guard and the handlers outlive the program; they come back to this
    // process, so it can wait until every one of them has ended.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        setenv("PATH", savedPath.c_str(), 1);
        GTEST_SKIP() << "no child subreaper here (qemu's user emulation has none): "
                        "the guard's ending cannot be waited for";
    }

    const std::vector<std::string> bracket = {"rollback", "unlock"};
    const struct {
        const char* what;
        Ending ending;
        std::vector<std::string> calls;
    } cases[] = {
        {"closing rollback", Ending::ClosingRollback, bracket},
        {"exit without the rollback", Ending::ExitWithoutRollback, bracket},
        {"SIGKILL after unlock", Ending::KilledAfterUnlock, bracket},
        {"SIGKILL after the closing rollback", Ending::KilledAfterRollback, bracket},
        {"an exception on its way out", Ending::ExceptionUnwinds, bracket},
        {"no unlock", Ending::NoUnlock, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(log.c_str());
        std::fflush(nullptr);
        const pid_t program = fork();
        if (program == 0) {
            runProgram(c.ending);
        }
        int status = 0;
        while (waitpid(-1, &status, 0) > 0 || errno == EINTR) {
        }
        EXPECT_EQ(sortedLines(readFile(log)), c.calls);
    }
    prctl(PR_SET_CHILD_SUBREAPER, 0);
    setenv("PATH", savedPath.c_str(), 1);
}

namespace {

// The processes that stand for the program in the tests below: each starts
// the guard, sends "unlock", says so on `ready` and waits to be killed.
// SIGTERM, SIGHUP and SIGINT do not end it: the program takes them on its
// main loop, where a SIGKILL may come first.
[[noreturn]] void runUnlockedProgram(int ready, permissions::Search search) {
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, STDOUT_FILENO);
    RollbackGuard guard(search);
    if (!guard.start()) {
        _exit(2);
    }
    // Only now: a signal ignored from the start stays ignored in the guard.
    signal(SIGTERM, SIG_IGN);
    if (!guard.unlock()) {
        _exit(2);
    }
    const char done = 'x';
    if (write(ready, &done, 1) != 1) {
        _exit(3);
    }
    for (;;) {
        pause();
    }
}

pid_t startUnlockedProgram(permissions::Search search, bool ownGroup = false) {
    int ready[2];
    if (pipe(ready) != 0) {
        return -1;
    }
    std::fflush(nullptr);
    const pid_t program = fork();
    if (program == 0) {
        close(ready[0]);
        if (ownGroup) {
            setpgid(0, 0);
        }
        runUnlockedProgram(ready[1], search);
    }
    close(ready[1]);
    char done = 0;
    const bool started = read(ready[0], &done, 1) == 1;
    close(ready[0]);
    return started ? program : -1;
}

// Waits for every process that came back to this one (the guard and its
// handlers), as a child subreaper.
void waitForAll() {
    int status = 0;
    while (waitpid(-1, &status, 0) > 0 || errno == EINTR) {
    }
}

bool waitForText(const std::string& path, const std::string& text) {
    for (int i = 0; i < 6000; ++i) {
        if (readFile(path) == text) {
            return true;
        }
        usleep(10000);
    }
    return false;
}

// As a test that needs the guard's ending: a child subreaper, a handler
// directory on PATH, the caller's PATH back at the end.
class GuardEnding : public ::testing::Test {
protected:
    void SetUp() override {
        const char* oldPath = std::getenv("PATH");
        savedPath = oldPath != nullptr ? oldPath : "";
        if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
            GTEST_SKIP() << "no child subreaper here (qemu's user emulation has none): "
                            "the guard's ending cannot be waited for";
        }
    }
    void TearDown() override {
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        setenv("PATH", savedPath.c_str(), 1);
    }
    void install(const std::string& path, const std::string& body) {
        writeFile(path, "#!/bin/sh\n" + body);
        chmod(path.c_str(), 0755);
    }
    std::string savedPath;
};

} // namespace

// What the guard starts is the handler checked when the run began: one that
// another user swapped in later never runs with the device's rights.
TEST_F(GuardEnding, RunsTheHandlerCheckedAtTheStartNotOneSwappedInLater) {
    if (geteuid() != 0 || !testsupport::usePrivateRootOnlyTmp()) {
        GTEST_SKIP() << "needs root and a private mount namespace";
    }
    TempDir bin;
    chmod(bin.path().c_str(), 0755);
    const std::string log = bin.file("calls");
    const std::string handler = bin.file("orvik-network-permissions-handler");
    install(handler, "printf 'checked %s\\n' \"$1\" >>'" + log + "'\n");
    setenv("PATH", bin.path().c_str(), 1);
    for (permissions::Search search : {permissions::Search::RootOwned, permissions::Search::Path}) {
        SCOPED_TRACE(search == permissions::Search::Path ? "plain search" : "normal mode");
        unlink(log.c_str());
        const pid_t program = startUnlockedProgram(search);
        ASSERT_GT(program, 0);
        ASSERT_TRUE(waitForText(log, "checked unlock\n"));
        const std::string swap = bin.file("swap");
        install(swap, "printf 'swapped %s\\n' \"$1\" >>'" + log + "'\n");
        ASSERT_EQ(rename(swap.c_str(), handler.c_str()), 0);
        kill(program, SIGKILL);
        waitForAll();
        EXPECT_EQ(readFile(log), "checked unlock\nchecked rollback\n");
        install(handler, "printf 'checked %s\\n' \"$1\" >>'" + log + "'\n");
    }
}

// The guard hears of the program's end when the pipe closes: no handler may
// hold the pipe open, or a handler that stays alive hides the end.
TEST_F(GuardEnding, AHandlerThatStaysAliveDoesNotHideTheProgramsEnd) {
    TempDir bin;
    const std::string log = bin.file("calls");
    const std::string release = bin.file("release");
    install(bin.file("orvik-network-permissions-handler"),
            "printf '%s\\n' \"$1\" >>'" + log + "'\n[ \"$1\" = unlock ] || exit 0\ni=0\n" +
                "while [ ! -e '" + release + "' ] && [ $i -lt 3000 ]; do sleep 0.1; " +
                "i=$((i + 1)); done\n");
    setenv("PATH", (bin.path() + ":/usr/bin:/bin").c_str(), 1);
    const pid_t program = startUnlockedProgram(permissions::Search::Path);
    ASSERT_GT(program, 0);
    ASSERT_TRUE(waitForText(log, "unlock\n"));
    kill(program, SIGKILL);
    // The "unlock" handler is still running when the rollback comes.
    EXPECT_TRUE(waitForText(log, "unlock\nrollback\n")) << readFile(log);
    writeFile(release, "");
    waitForAll();
}

// A stop of the whole session sends SIGTERM to the process group; the
// program may then be killed before it sends its own rollback, and the
// guard must still be there to send it.
TEST_F(GuardEnding, SurvivesSIGTERMToTheProcessGroup) {
    TempDir bin;
    const std::string log = bin.file("calls");
    install(bin.file("orvik-network-permissions-handler"),
            "printf '%s\\n' \"$1\" >>'" + log + "'\n");
    setenv("PATH", (bin.path() + ":/usr/bin:/bin").c_str(), 1);
    const pid_t program = startUnlockedProgram(permissions::Search::Path, true);
    ASSERT_GT(program, 0);
    ASSERT_TRUE(waitForText(log, "unlock\n"));
    ASSERT_EQ(kill(-program, SIGTERM), 0);
    kill(program, SIGKILL);
    waitForAll();
    EXPECT_EQ(readFile(log), "unlock\nrollback\n");
}
