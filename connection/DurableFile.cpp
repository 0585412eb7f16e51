#include "connection/DurableFile.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace durable {

std::string errorText() {
    return std::strerror(errno);
}

bool writeAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool readAll(int fd, std::string& bytes) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return true;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string directoryOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes a finished rename durable; a failure only costs durability, not data.
void syncDirectory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes bytes to a new, uniquely named file beside target and renames it over
// target, so that a reader sees either the old or the new contents, whole.
// The temporary name starts with a dot: NetworkManager ignores hidden files.
// On failure target is untouched and errorMessage says why.
bool replaceFile(const std::string& target, const std::string& bytes, mode_t mode,
                 std::string& errorMessage) {
    const std::string directory = directoryOf(target);
    std::string name = directory + "/." + baseNameOf(target) + ".XXXXXX";
    const int fd = mkostemp(name.data(), O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        errorMessage = "cannot create a temporary file in " + directory + ": " + errorText();
        return false;
    }
    bool ok = ::fchmod(fd, mode) == 0 && writeAll(fd, bytes) && ::fsync(fd) == 0;
    if (!ok) {
        errorMessage = errorText();
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        errorMessage = errorText();
    }
    if (ok && ::rename(name.c_str(), target.c_str()) != 0) {
        ok = false;
        errorMessage = errorText();
    }
    if (!ok) {
        ::unlink(name.c_str());
        return false;
    }
    syncDirectory(directory);
    return true;
}

} // namespace durable
