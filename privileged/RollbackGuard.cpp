#include "privileged/RollbackGuard.h"

#include "privileged/PermissionsHandler.h"
#include "trace/Trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace {

const char unlockMark = 'U';
const char rollbackMark = 'R';
// The closing "rollback" was tried but its handler could not be started.
const char rollbackFailedMark = 'r';

void ignoreSignal(int) {}

// Closes every descriptor but standard input, output and error and the
// ones in keep (sorted, at most keepCount).
void closeAllBut(const int* keep, int keepCount) {
    unsigned int from = 3;
    bool ranged = true;
    for (int i = 0; i <= keepCount && ranged; ++i) {
        const unsigned int to = i < keepCount ? static_cast<unsigned int>(keep[i]) : ~0U;
        if (to > from) {
            ranged = ::close_range(from, i < keepCount ? to - 1 : ~0U, 0) == 0;
        }
        if (i<keepCount&& static_cast<unsigned int>(keep[i]) + 1> from) {
            from = static_cast<unsigned int>(keep[i]) + 1;
        }
    }
    if (ranged) {
        return;
    }
    struct rlimit limit {};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    const rlim_t last = limit.rlim_cur < 65536 ? limit.rlim_cur : 65536;
    for (rlim_t fd = 3; fd < last; ++fd) {
        bool kept = false;
        for (int i = 0; i < keepCount && !kept; ++i) {
            kept = keep[i] == static_cast<int>(fd);
        }
        if (!kept) {
            ::close(static_cast<int>(fd));
        }
    }
}

// The guard itself. It may be a child of a process with threads, so it
// makes only calls that are safe there; the launch was prepared before the
// fork.
[[noreturn]] void runGuard(int readFd, int writeFd, const sigset_t& mask,
                           const permissions::HandlerLaunch& rollback) {
    ::close(writeFd);
    // A close of the terminal, Ctrl+C or a stop of the whole session reach
    // the guard as well: it outlives the main process whatever it is sent,
    // short of SIGKILL. A caught signal is back to its default in the
    // handler; one the program was started with ignored stays ignored.
    struct sigaction quiet {};
    quiet.sa_handler = ignoreSignal;
    sigemptyset(&quiet.sa_mask);
    quiet.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction current {};
        ::sigaction(signal, nullptr, &current);
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_IGN) {
            ::sigaction(signal, &quiet, nullptr);
        }
    }
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(SIGCHLD, &standard, nullptr);
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);

    // Nothing of the main process stays open here: not its display, its bus,
    // its files or its run lock. Standard input, output and error stay for
    // the handler, and the handler files the launch checked.
    int keep[64];
    int keepCount = 0;
    auto add = [&keep, &keepCount](int fd) {
        if (keepCount == 64) {
            return;
        }
        int i = keepCount++;
        for (; i > 0 && keep[i - 1] > fd; --i) {
            keep[i] = keep[i - 1];
        }
        keep[i] = fd;
    };
    add(readFd);
    for (int fd : rollback.descriptors()) {
        add(fd);
    }
    closeAllBut(keep, keepCount);

    bool unlocked = false;
    bool rolledBack = false;
    char marks[16];
    for (;;) {
        const ssize_t count = ::read(readFd, marks, sizeof marks);
        if (count > 0) {
            for (ssize_t i = 0; i < count; ++i) {
                unlocked = unlocked || marks[i] == unlockMark;
                if (marks[i] == rollbackMark || marks[i] == rollbackFailedMark) {
                    rolledBack = marks[i] == rollbackMark;
                }
            }
        } else if (count == 0 || errno != EINTR) {
            break;
        }
    }
    if (unlocked && !rolledBack) {
        rollback.start();
    }
    ::_exit(0);
}

} // namespace

RollbackGuard::~RollbackGuard() {
    rollback();
    if (markFd >= 0) {
        ::close(markFd);
    }
}

bool RollbackGuard::start() {
    const permissions::HandlerLaunch launch("rollback", "", search);
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        traceErr(std::string("Error: Unable to start the rollback guard: ") + std::strerror(errno));
        return false;
    }
    // The guard settles its signals before any can reach it.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &previous);
    std::fflush(stdout);
    std::fflush(stderr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        runGuard(fds[0], fds[1], previous, launch);
    }
    const int error = errno;
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    ::close(fds[0]);
    if (pid < 0) {
        ::close(fds[1]);
        traceErr(std::string("Error: Unable to start the rollback guard: ") + std::strerror(error));
        return false;
    }
    markFd = fds[1];
    return true;
}

bool RollbackGuard::unlock() {
    owed = true;
    return permissions::callHandler("unlock", "", search, markFd, unlockMark);
}

bool RollbackGuard::rollback() {
    if (!owed) {
        return true;
    }
    owed = false;
    const bool started =
        permissions::callHandler("rollback", "", search, markFd, rollbackMark,
                                rollbackFailedMark);
    if (markFd >= 0) {
        ::close(markFd);
        markFd = -1;
    }
    return started;
}
