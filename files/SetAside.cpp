/*
 * Swaps a new file into a name while holding on to what was there until the caller decides.
 * replace writes and syncs a temporary, exchanges it with the name and records path_, aside_ and
 * replaced_; restore or keep then uses up that state, and the destructor falls back to keep. An
 * empty aside_ with replaced_ set means the name was free before, so undoing the change is an
 * unlink instead of a rename.
 */
#include "files/SetAside.h"

#include "files/Directory.h"
#include "files/Replacement.h"
#include "files/TemporaryNames.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace durable {

SetAsideReplacement::~SetAsideReplacement() {
    keep();
}

bool SetAsideReplacement::replace(const std::string& path, const std::string& bytes, mode_t mode,
                                  std::string& error) {
    // A replacement still pending is settled first, because the fields can describe only one.
    keep();
    durable_file file;
    if (durable_begin(&file, path.c_str(), mode, Target::Claimed) == 0) {
        error = file.error;
        return false;
    }
    bool ok = durable_write_all(file.fd, bytes.data(), bytes.size()) != 0;
    if (!ok) {
        error = "write " + std::string(file.temp) + ": " + errorText();
    } else if (durable_sync(&file) == 0) {
        error = file.error;
        ok = false;
    }
    if (::close(file.fd) != 0 && ok) {
        error = "close " + std::string(file.temp) + ": " + errorText();
        ok = false;
    }
    file.fd = -1;
    const std::string temp = file.temp;
    if (ok) {
        // One step: the name takes the new file, and what it held takes the
        // temporary's name, where it waits to be kept or restored.
        if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) == 0) {
            aside_ = temp;
        } else if (errno == ENOENT && ::rename(temp.c_str(), path.c_str()) == 0) {
            aside_.clear();
        } else if ((errno == EINVAL || errno == ENOSYS) && moveAside(path, temp)) {
            // A file system without the exchange: two renames instead.
        } else {
            error = "rename " + temp + ": " + errorText();
            ok = false;
        }
    }
    if (!ok) {
        // Reached only while temp still names the new file; after a successful exchange it names
        // the old content, which an abort would delete.
        durable_abort(&file, nullptr);
        return false;
    }
    path_ = path;
    // Set before the directory sync, so that restore has something to undo if that sync fails.
    replaced_ = true;
    if (durable_sync_parent(path.c_str()) == 0) {
        error = "fsync of the directory of " + path + ": " + errorText();
        std::string ignored;
        restore(ignored);
        return false;
    }
    return true;
}

bool SetAsideReplacement::moveAside(const std::string& path, const std::string& temp) {
    std::string aside = temporaryTemplateIn(directoryOf(path));
    // mkostemp reserves an unused name with an empty file, which the rename of path then
    // overwrites.
    const int fd = ::mkostemp(aside.data(), O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    if (::rename(path.c_str(), aside.c_str()) != 0) {
        const int error = errno;
        ::unlink(aside.c_str());
        if (error != ENOENT) {
            errno = error;
            return false;
        }
        aside.clear();
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        // Saved because putting the old file back may change errno, and replace builds its message
        // from it.
        const int error = errno;
        if (!aside.empty()) {
            ::rename(aside.c_str(), path.c_str());
        }
        errno = error;
        return false;
    }
    aside_ = aside;
    return true;
}

bool SetAsideReplacement::restore(std::string& error) {
    if (!replaced_) {
        return true;
    }
    // Cleared before the attempt: if the rename fails, a later keep or the destructor skips the
    // unlink, and the old content survives under its aside name.
    replaced_ = false;
    const bool ok = aside_.empty() ? ::unlink(path_.c_str()) == 0
                                   : ::rename(aside_.c_str(), path_.c_str()) == 0;
    if (!ok) {
        error = (aside_.empty() ? "unlink " + path_ : "rename " + aside_) + ": " + errorText();
        return false;
    }
    aside_.clear();
    if (durable_sync_parent(path_.c_str()) == 0) {
        error = "fsync of the directory of " + path_ + ": " + errorText();
        return false;
    }
    return true;
}

void SetAsideReplacement::keep() {
    if (replaced_ && !aside_.empty()) {
        ::unlink(aside_.c_str());
    }
    aside_.clear();
    replaced_ = false;
}

} // namespace durable
