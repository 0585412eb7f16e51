/*
 * Wraps a directory descriptor and the few calls made relative to one, and splits paths as plain
 * text. Failure to open is not reported by the constructors: get() is then negative and names() is
 * empty.
 */
#include "files/Directory.h"

#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace durable {

// Follows a link at the end of the path, unlike the constructor below.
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
    // closedir closes the descriptor it was given, so the listing works on a duplicate and fd
    // stays open. The two share one read position, hence the rewind before reading.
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

bool syncDirectory(int dirfd) {
    return ::fsync(dirfd) == 0;
}

// An existing file named `to` is replaced.
bool renameIn(int dirfd, const std::string& from, const std::string& to) {
    return ::renameat(dirfd, from.c_str(), dirfd, to.c_str()) == 0;
}

std::string directoryOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // "/a" gives "/", "/a/b" gives "/a", and a bare "a" gives "." above.
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string baseNameOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace durable
