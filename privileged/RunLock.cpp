#include "privileged/RunLock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>

#include "privileged/RootsAlone.h"

const char* const RunLock::defaultDirectory = "/run/orvik-network-manager";
const char* const RunLock::defaultName = "run.lock";
const char* const RunLock::directoryName = "directory.lock";

RunLock::RunLock(std::string directory, std::string name)
    : directory(std::move(directory)), name(std::move(name)) {}

RunLock::~RunLock() {
    release();
}

void RunLock::release() {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

RunLock::Outcome RunLock::cannotTell(const std::string& reason) {
    why = reason;
    return Outcome::CannotTell;
}

RunLock::Outcome RunLock::take() {
    if (fd >= 0) {
        return Outcome::Taken;
    }
    why.clear();
    if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
        return cannotTell("cannot create " + directory + ": " + std::strerror(errno));
    }
    // Everything after this goes through the directory that was checked, so
    // nothing swapped in at either name is used.
    const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dir < 0) {
        const int error = errno;
        return cannotTell(directory + (error == ELOOP || error == ENOTDIR
                                           ? std::string(" is not a directory")
                                           : ": " + std::string(std::strerror(error))));
    }
    struct stat status {};
    if (::fstat(dir, &status) != 0) {
        const int error = errno;
        ::close(dir);
        return cannotTell(directory + ": " + std::strerror(error));
    }
    if (const char* what = notRootsAlone(status)) {
        ::close(dir);
        return cannotTell(directory + " " + what);
    }
    // A directory another user may search lets them open the file, and a
    // descriptor open for reading is all a lock needs. Root's own directory
    // is made private; while the file is private too, nobody else can have
    // opened anything in it.
    if (openToOthers(status) && ::fchmod(dir, status.st_mode & 07700) != 0) {
        const int error = errno;
        ::close(dir);
        return cannotTell("cannot make " + directory + " private: " + std::strerror(error));
    }
    const std::string path = directory + "/" + name;
    const int file = ::openat(
        dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
    const int openError = errno;
    ::close(dir);
    if (file < 0) {
        return cannotTell(path + (openError == ELOOP
                                      ? std::string(" is a link")
                                      : ": " + std::string(std::strerror(openError))));
    }
    if (::fstat(file, &status) != 0) {
        const int error = errno;
        ::close(file);
        return cannotTell(path + ": " + std::strerror(error));
    }
    const char* what = !S_ISREG(status.st_mode) ? "is not a regular file" : notRootsAlone(status);
    // Not made private instead: a descriptor another user opened while it
    // was readable outlives any change of its mode.
    if (what == nullptr && openToOthers(status)) {
        what = "is readable by group or others";
    }
    if (what != nullptr) {
        ::close(file);
        return cannotTell(path + " " + what);
    }
    if (::flock(file, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(file);
        if (error == EWOULDBLOCK) {
            return Outcome::HeldByAnother;
        }
        return cannotTell(path + ": " + std::strerror(error));
    }
    fd = file;
    return Outcome::Taken;
}

RunLock::Outcome RunLock::takeWithin(std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const Outcome outcome = take();
        if (outcome != Outcome::HeldByAnother || std::chrono::steady_clock::now() >= deadline) {
            return outcome;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}
