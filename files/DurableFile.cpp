/*
 * Gives std::string callers whole-file reads, path splitting, directory listings and a replacement
 * built on the C-style durable_file calls. A replacement goes through begin, write and commit in
 * that order, and a failed write ends in an abort instead of the commit. Directory owns one
 * descriptor from constructor to destructor, and a listing works on a duplicate of it.
 */
#include "files/DurableFile.h"
#include "files/durable_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace durable {

std::string errorText() {
    return std::strerror(errno);
}

// Appends without clearing bytes first, so what the caller had in it stays in front, and after a
// failed read the part read so far remains.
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
    // "/a" gives "/", because cutting at index 0 would leave an empty name; "/etc/a" gives "/etc".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool replaceFile(const std::string& target, const std::string& bytes, mode_t mode,
                 std::string& errorMessage, int flags, bool* placed) {
    if (placed != nullptr) {
        *placed = false;
    }
    durable_file file;
    if (durable_begin(&file, target.c_str(), mode, flags) == 0) {
        errorMessage = file.error;
        return false;
    }
    if (durable_write_all(file.fd, bytes.data(), bytes.size()) == 0) {
        // The message is built before the abort, which empties file.temp and may change errno.
        errorMessage = "write " + std::string(file.temp) + ": " + errorText();
        durable_abort(&file, nullptr);
        return false;
    }
    if (durable_commit(&file, nullptr) == 0) {
        errorMessage = file.error;
        if (placed != nullptr) {
            *placed = file.renamed != 0;
        }
        return false;
    }
    return true;
}

Directory::Directory(const std::string& path)
    : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

Directory::Directory(int parent, const std::string& name)
    : fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}

Directory::~Directory() {
    if (fd >= 0) {
        ::close(fd);
    }
}

std::vector<std::string> Directory::names() const {
    std::vector<std::string> out;
    // closedir closes the descriptor its stream holds, so the stream gets a duplicate and fd stays
    // open. Both share one read position, hence the rewind before the loop.
    const int copy = fd >= 0 ? ::dup(fd) : -1;
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (dir == nullptr) {
        if (copy >= 0) {
            ::close(copy);
        }
        return out;
    }
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            out.push_back(name);
        }
    }
    ::closedir(dir);
    return out;
}

} // namespace durable
