// Starting the handler: the child that starts the file the search found,
// the pipe it reports a failed start through, and the lines it writes.
#include "privileged/PermissionsHandler.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "privileged/HandlerChildren.h"

namespace permissions {

const char* const handlerProgram = "orvik-network-permissions-handler";

namespace {

// The errors an exec can report, each with its text prepared in advance.
const int knownErrors[] = {E2BIG,  EACCES,  EAGAIN, EFAULT,  EINVAL,       EIO,
                           EISDIR, ELIBBAD, ELOOP,  EMFILE,  ENAMETOOLONG, ENFILE,
                           ENOENT, ENOEXEC, ENOMEM, ENOTDIR, EPERM,        ETXTBSY};
constexpr std::size_t knownErrorCount = sizeof knownErrors / sizeof knownErrors[0];

// Decimal text without allocation, for use between fork and exec.
void formatDecimal(char* out, int value) {
    char digits[16];
    int count = 0;
    unsigned int rest = value < 0 ? 0u - static_cast<unsigned int>(value) : value;
    do {
        digits[count++] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0 && count < 15);
    if (value < 0) {
        *out++ = '-';
    }
    while (count > 0) {
        *out++ = digits[--count];
    }
    *out = '\0';
}

void writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

} // namespace

HandlerLaunch::HandlerLaunch(const std::string& action, const std::string& argument, Search search)
    : action(action), argument(argument),
      callingLine("Calling permissions handler action: " + action + "\n") {
    for (int error : knownErrors) {
        errorTexts.emplace_back(std::strerror(error));
    }
    find(search);
}

HandlerLaunch::~HandlerLaunch() {
    for (int fd : held) {
        ::close(fd);
    }
}

int HandlerLaunch::start(int markFd, char mark, char failMark) const {
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int error = errno;
        writeFailure("Failed to start ", error);
        return error;
    }
    // Held back until the child is on record, so the reaper cannot miss it.
    sigset_t childSignal;
    sigset_t previous;
    sigemptyset(&childSignal);
    sigaddset(&childSignal, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &childSignal, &previous);

    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(report[0]);
        runChild(report[1], markFd, mark, failMark, previous);
    }
    int error = 0;
    if (pid < 0) {
        error = errno;
        writeFailure("Failed to start ", error);
    }
    ::close(report[1]);
    if (pid > 0) {
        // The pipe closes with a successful exec; a failed one sends its error.
        int reported = 0;
        std::size_t got = 0;
        while (got < sizeof reported) {
            const ssize_t n =
                ::read(report[0], reinterpret_cast<char*>(&reported) + got, sizeof reported - got);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        if (got == sizeof reported) {
            error = reported != 0 ? reported : EIO;
        }
        rememberHandlerChild(pid);
    }
    ::close(report[0]);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    return error;
}

void HandlerLaunch::runChild(int reportFd, int markFd, char mark, char failMark,
                             const sigset_t& signalMask) const {
    ::sigprocmask(SIG_SETMASK, &signalMask, nullptr);
    writeAll(STDERR_FILENO, skipped.data(), skipped.size());
    writeAll(STDOUT_FILENO, callingLine.data(), callingLine.size());
    if (markFd >= 0) {
        writeAll(markFd, &mark, 1);
    }

    // The connection id reaches the handler as one argument of its own.
    const char* const extra = argument.empty() ? nullptr : argument.c_str();
    const char* args[] = {handlerProgram, action.c_str(), extra, nullptr};
    char* const* const argv = const_cast<char* const*>(args);
    // A program without a #! line is run by the shell, as execlp does.
    const char* shellArgv[] = {"/bin/sh", nullptr, action.c_str(), extra, nullptr};
    char* const* const envp = environmentPointers.empty()
                                  ? environ
                                  : const_cast<char* const*>(environmentPointers.data());
    int execError = ENOENT;
    bool denied = false;
    for (const Candidate& candidate : candidates) {
        if (candidate.fd < 0) {
            execError = candidate.error;
        } else {
            // A #! program's interpreter reads it through the descriptor,
            // which must then stay open across the exec. Open from the first
            // try: an emulator (qemu's user mode) runs it by its /proc path,
            // where a descriptor closed on exec is an exec that succeeds and a
            // handler whose interpreter finds no program.
            ::fcntl(candidate.fd, F_SETFD, 0);
            ::fexecve(candidate.fd, argv, envp);
            execError = errno;
            if (execError == ENOEXEC) {
                shellArgv[1] = candidate.byFd.c_str();
                ::execve(shellArgv[0], const_cast<char* const*>(shellArgv), envp);
                execError = errno;
                break;
            }
            // Not into the next candidate's program.
            ::fcntl(candidate.fd, F_SETFD, FD_CLOEXEC);
        }
        if (execError == EACCES) {
            denied = true;
        } else if (execError != ENOENT && execError != ENOTDIR && execError != ESTALE &&
                   execError != ENODEV && execError != ETIMEDOUT) {
            break;
        }
    }
    if (denied && (execError == ENOENT || execError == ENOTDIR)) {
        execError = EACCES;
    }
    if (markFd >= 0 && failMark != 0) {
        writeAll(markFd, &failMark, 1);
    }
    // Said before it is reported: a caller that answers the report with a
    // line of its own then always prints it after this one.
    writeFailure("Failed to execute ", execError);
    writeAll(reportFd, reinterpret_cast<const char*>(&execError), sizeof execError);
    ::_exit(1);
}

void HandlerLaunch::writeFailure(const char* what, int error) const {
    // One line in one write, composed without allocating.
    char line[512];
    std::size_t length = 0;
    auto append = [&line, &length](const char* text, std::size_t size) {
        const std::size_t room = sizeof line - 1 - length;
        size = size < room ? size : room;
        std::memcpy(line + length, text, size);
        length += size;
    };
    append(what, std::strlen(what));
    append(handlerProgram, std::strlen(handlerProgram));
    append(": ", 2);
    bool known = false;
    for (std::size_t i = 0; i < knownErrorCount && !known; ++i) {
        if (knownErrors[i] == error) {
            append(errorTexts[i].data(), errorTexts[i].size());
            known = true;
        }
    }
    if (!known) {
        char number[16];
        formatDecimal(number, error);
        append("Unknown error ", 14);
        append(number, std::strlen(number));
    }
    line[length++] = '\n';
    writeAll(STDERR_FILENO, line, length);
}

bool callHandler(const std::string& action, const std::string& argument, Search search,
                 int markFd, char mark, char failMark) {
    const HandlerLaunch launch(action, argument, search);
    std::fflush(stdout);
    std::fflush(stderr);
    return launch.start(markFd, mark, failMark) == 0;
}

} // namespace permissions
