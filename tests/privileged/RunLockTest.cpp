// The run lock: one holder at a time, released with the process however it
// ends, never held by a child it started, and refused where another user
// could take or hold it.
#include "privileged/RunLock.h"

#include "privileged/RollbackGuard.h"

#include "TestSupport.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <thread>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using testsupport::TempDir;
using testsupport::writeFile;

namespace {

const uid_t otherUser = 65534;

// The outcome another process gets, so that the test's own holder does not
// answer for it.
RunLock::Outcome outcomeInChild(const std::string& directory) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        RunLock lock(directory);
        _exit(static_cast<int>(lock.take()));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return static_cast<RunLock::Outcome>(WEXITSTATUS(status));
}

} // namespace

// The lock takes only a place of root's, so another user never holds it.
#define SKIP_UNLESS_ROOT()                                                                   \
    if (geteuid() != 0) {                                                                    \
        GTEST_SKIP() << "needs root: the run lock takes only a directory and file of root's"; \
    }

TEST(RunLock, OneHolderAtATimeUntilItEndsOrReleases) {
    SKIP_UNLESS_ROOT();
    TempDir base;
    const std::string directory = base.file("run");
    RunLock first(directory);
    ASSERT_EQ(first.take(), RunLock::Outcome::Taken) << first.reason();
    struct stat status {};
    ASSERT_EQ(lstat(directory.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(lstat((directory + "/" + RunLock::defaultName).c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    EXPECT_EQ(outcomeInChild(directory), RunLock::Outcome::HeldByAnother);
    RunLock second(directory);
    EXPECT_EQ(second.take(), RunLock::Outcome::HeldByAnother);
    first.release();
    EXPECT_EQ(outcomeInChild(directory), RunLock::Outcome::Taken);
    EXPECT_EQ(second.take(), RunLock::Outcome::Taken);
}

// A bounded wait ends as soon as the holder lets go, and otherwise once the
// bound has passed, never before.
TEST(RunLock, WaitsForTheHolderOnlySoLong) {
    SKIP_UNLESS_ROOT();
    TempDir base;
    const std::string directory = base.file("run");
    RunLock holder(directory, RunLock::directoryName);
    ASSERT_EQ(holder.take(), RunLock::Outcome::Taken) << holder.reason();
    RunLock waiter(directory, RunLock::directoryName);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(waiter.takeWithin(std::chrono::milliseconds(300)), RunLock::Outcome::HeldByAnother);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300));
    // Another name is another lock.
    RunLock run(directory);
    EXPECT_EQ(run.take(), RunLock::Outcome::Taken);

    std::thread letGo([&holder] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        holder.release();
    });
    EXPECT_EQ(waiter.takeWithin(std::chrono::seconds(60)), RunLock::Outcome::Taken);
    letGo.join();
    EXPECT_TRUE(waiter.held());
}

// A holder killed outright leaves the lock free, also while the handler
// children it started (directly and through the rollback guard) still run.
TEST(RunLock, GoesWithAKilledHolderNotWithItsHandlerChildren) {
    SKIP_UNLESS_ROOT();
    TempDir base;
    const std::string directory = base.file("run");
    const std::string release = base.file("release");
    const std::string log = base.file("calls");
    const std::string handler = base.file("orvik-network-permissions-handler");
    // Each call stays until released, or until the test's directory is gone:
    // a call still running would keep the test's output open long after it.
    writeFile(handler, "#!/bin/sh\nprintf '%s\\n' \"$1\" >>'" + log + "'\ni=0\nwhile [ ! -e '" +
                           release + "' ] && [ -d '" + base.path() +
                           "' ] && [ $i -lt 3000 ]; do sleep 0.01; i=$((i + 1)); done\n");
    chmod(handler.c_str(), 0755);
    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath != nullptr ? oldPath : "";
    setenv("PATH", (base.path() + ":/usr/bin:/bin").c_str(), 1);

    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t holder = fork();
    if (holder == 0) {
        close(ready[0]);
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        RunLock lock(directory);
        if (lock.take() != RunLock::Outcome::Taken) {
            _exit(2);
        }
        RollbackGuard guard(permissions::Search::Path);
        if (!guard.start() || !guard.unlock()) {
            _exit(3);
        }
        const char done = 'x';
        if (write(ready[1], &done, 1) != 1) {
            _exit(4);
        }
        pause();
        _exit(5);
    }
    close(ready[1]);
    char done = 0;
    ASSERT_EQ(read(ready[0], &done, 1), 1);
    close(ready[0]);
    EXPECT_EQ(outcomeInChild(directory), RunLock::Outcome::HeldByAnother);
    kill(holder, SIGKILL);
    int status = 0;
    waitpid(holder, &status, 0);
    // The guard has seen the holder go once its rollback handler runs.
    for (int i = 0; i < 3000 && testsupport::readFile(log) != "unlock\nrollback\n"; ++i) {
        usleep(10000);
    }
    EXPECT_EQ(testsupport::readFile(log), "unlock\nrollback\n");
    EXPECT_EQ(outcomeInChild(directory), RunLock::Outcome::Taken);
    writeFile(release, "");
    setenv("PATH", savedPath.c_str(), 1);
}

// Whoever could write the directory or the file, or swap in a link, could
// take the lock or hold it, and whoever could read the file could hold it:
// such a place is not used.
TEST(RunLock, RefusesAPlaceNotRootsAlone) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "giving files to another user needs root";
    }
    struct Case {
        const char* what;
        void (*spoil)(const std::string& directory, const std::string& file,
                      const std::string& elsewhere);
        const char* reason; // the end of the reason, after the path
    };
    const Case cases[] = {
        {"directory owned by another user",
         [](const std::string& d, const std::string&, const std::string&) {
             ASSERT_EQ(chown(d.c_str(), otherUser, 0), 0);
         },
         "run is not owned by root"},
        {"group-writable directory",
         [](const std::string& d, const std::string&, const std::string&) {
             chmod(d.c_str(), 0770);
         },
         "run is writable by group or others"},
        {"directory is a link",
         [](const std::string& d, const std::string&, const std::string& e) {
             rename(d.c_str(), e.c_str());
             ASSERT_EQ(symlink(e.c_str(), d.c_str()), 0);
         },
         "run is not a directory"},
        {"file owned by another user",
         [](const std::string&, const std::string& f, const std::string&) {
             ASSERT_EQ(chown(f.c_str(), otherUser, 0), 0);
         },
         "run.lock is not owned by root"},
        {"file writable by others",
         [](const std::string&, const std::string& f, const std::string&) {
             chmod(f.c_str(), 0606);
         },
         "run.lock is writable by group or others"},
        {"file readable by group",
         [](const std::string&, const std::string& f, const std::string&) {
             chmod(f.c_str(), 0640);
         },
         "run.lock is readable by group or others"},
        {"file readable by others",
         [](const std::string&, const std::string& f, const std::string&) {
             chmod(f.c_str(), 0604);
         },
         "run.lock is readable by group or others"},
        {"file is a link",
         [](const std::string&, const std::string& f, const std::string& e) {
             writeFile(e, "");
             unlink(f.c_str());
             ASSERT_EQ(symlink(e.c_str(), f.c_str()), 0);
         },
         "run.lock is a link"},
        {"file is a directory",
         [](const std::string&, const std::string& f, const std::string&) {
             unlink(f.c_str());
             mkdir(f.c_str(), 0700);
         },
         "run.lock: Is a directory"},
        {"file is a pipe",
         [](const std::string&, const std::string& f, const std::string&) {
             unlink(f.c_str());
             mkfifo(f.c_str(), 0600);
         },
         "run.lock is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir base;
        const std::string directory = base.file("run");
        {
            RunLock made(directory);
            ASSERT_EQ(made.take(), RunLock::Outcome::Taken);
        }
        c.spoil(directory, directory + "/" + RunLock::defaultName, base.file("elsewhere"));
        RunLock lock(directory);
        EXPECT_EQ(lock.take(), RunLock::Outcome::CannotTell);
        const std::string& reason = lock.reason();
        EXPECT_TRUE(
            reason.size() >= std::strlen(c.reason) &&
            reason.compare(reason.size() - std::strlen(c.reason), std::string::npos, c.reason) == 0)
            << reason;
        EXPECT_FALSE(lock.held());
    }
}

TEST(RunLock, CannotTellWhereTheDirectoryCannotBeMade) {
    TempDir base;
    RunLock lock(base.file("missing") + "/run");
    EXPECT_EQ(lock.take(), RunLock::Outcome::CannotTell);
    EXPECT_EQ(lock.reason(),
              "cannot create " + base.file("missing") + "/run: No such file or directory");
}

// Another user who may open the file holds the lock with a descriptor open
// for reading alone. Root's directory that others may read or search is
// made private; a file others may read is refused, even while another
// user holds it, rather than taken for another window.
namespace {

// Runs what in a child as the other user; its result, or -1 when the child
// could not become that user.
int asOtherUser(int (*what)(const std::string&), const std::string& path) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(otherUser) != 0 || setuid(otherUser) != 0) {
            _exit(255);
        }
        _exit(what(path));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) != 255 ? WEXITSTATUS(status) : -1;
}

int opens(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 ? 1 : 0;
}

} // namespace

TEST(RunLock, NoOtherUserCanReadThePlace) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's process needs root";
    }
    TempDir base;
    chmod(base.path().c_str(), 0755);
    if (asOtherUser(opens, base.path()) != 1) {
        GTEST_SKIP() << "another user cannot reach the scratch directory here";
    }
    const std::string directory = base.file("run");
    const std::string file = directory + "/" + RunLock::defaultName;

    for (mode_t mode : {0755, 0750, 0711, 0704}) {
        SCOPED_TRACE(mode);
        {
            RunLock made(directory);
            ASSERT_EQ(made.take(), RunLock::Outcome::Taken) << made.reason();
        }
        chmod(directory.c_str(), mode);
        RunLock lock(directory);
        EXPECT_EQ(lock.take(), RunLock::Outcome::Taken) << lock.reason();
        struct stat status {};
        ASSERT_EQ(stat(directory.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0700u);
        EXPECT_EQ(asOtherUser(opens, directory), 0);
    }

    // As an integrator's mkdir -p and touch under umask 022 leave it, with
    // another user holding the lock through a descriptor opened for reading.
    chmod(directory.c_str(), 0755);
    chmod(file.c_str(), 0644);
    int held[2];
    int go[2];
    ASSERT_EQ(pipe(held), 0);
    ASSERT_EQ(pipe(go), 0);
    std::fflush(nullptr);
    const pid_t holder = fork();
    if (holder == 0) {
        close(held[0]);
        close(go[1]);
        char answer = 'n';
        if (setgid(otherUser) == 0 && setuid(otherUser) == 0) {
            const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
            answer = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'y' : 'n';
        }
        if (write(held[1], &answer, 1) != 1 || read(go[0], &answer, 1) < 0) {
            _exit(1);
        }
        _exit(0);
    }
    close(held[1]);
    close(go[0]);
    char answer = 0;
    ASSERT_EQ(read(held[0], &answer, 1), 1);
    EXPECT_EQ(answer, 'y') << "the other user could not hold the readable file";
    RunLock lock(directory);
    EXPECT_EQ(lock.take(), RunLock::Outcome::CannotTell);
    EXPECT_EQ(lock.reason(), file + " is readable by group or others");
    EXPECT_FALSE(lock.held());
    struct stat status {};
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    close(go[1]);
    close(held[0]);
    waitpid(holder, nullptr, 0);
}
