// The rollback guard: however the process that sent "unlock" ends, exactly
// one closing "rollback" follows, and none without an "unlock".
#include "connection/RollbackGuard.h"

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
    ConnectionSettings& settings = ConnectionSettings::getInstance();
    try {
        RollbackGuard guard(settings);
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
