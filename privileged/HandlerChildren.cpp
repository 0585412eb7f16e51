// Reaping the handler children as they end, and only those.
#include "privileged/HandlerChildren.h"

#include "privileged/PermissionsHandler.h"

#include <atomic>
#include <cerrno>
#include <sys/wait.h>

namespace permissions {

namespace {

// The handler children not yet reaped; 0 marks a free slot. A handful run
// at a time; a child that finds no slot is reaped by whoever waits for it.
constexpr int childSlots = 64;
std::atomic<pid_t> children[childSlots];
static_assert(std::atomic<pid_t>::is_always_lock_free, "the reaper runs in a signal handler");
std::atomic<bool> reaping{false};
struct sigaction previousChildAction;

void reapEnded() {
    for (std::atomic<pid_t>& slot : children) {
        const pid_t pid = slot.load();
        if (pid <= 0) {
            continue;
        }
        const pid_t result = ::waitpid(pid, nullptr, WNOHANG);
        if (result == pid || (result < 0 && errno == ECHILD)) {
            slot.store(0);
        }
    }
}

void onChildEnded(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    reapEnded();
    errno = savedErrno;
    // Whoever watched for children before still hears of its own.
    if ((previousChildAction.sa_flags & SA_SIGINFO) != 0) {
        if (previousChildAction.sa_sigaction != nullptr) {
            previousChildAction.sa_sigaction(signal, info, context);
        }
    } else if (previousChildAction.sa_handler != SIG_DFL &&
               previousChildAction.sa_handler != SIG_IGN) {
        previousChildAction.sa_handler(signal);
    }
}

} // namespace

void rememberHandlerChild(pid_t pid) {
    if (!reaping.load()) {
        return;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (std::atomic<pid_t>& slot : children) {
            pid_t expected = 0;
            if (slot.compare_exchange_strong(expected, pid)) {
                return;
            }
        }
        reapEnded();
    }
}

void reapHandlerChildren() {
    if (reaping.exchange(true)) {
        return;
    }
    struct sigaction action {};
    action.sa_sigaction = onChildEnded;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NOCLDSTOP;
    ::sigaction(SIGCHLD, &action, &previousChildAction);
}

} // namespace permissions
