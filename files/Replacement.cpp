/*
 * Builds new content in a temporary beside the target and lets a rename swap it in, with one
 * durable_file record carrying the paths, the descriptor and the progress flags between calls. A
 * caller begins, writes to the descriptor, may sync early, and ends with commit or abort, both of
 * which give up the descriptor and leave temp empty. Begin, sync and commit put the reason for a
 * failure in the record. The functions in the durable namespace serve std::string callers, and the
 * in-place writer works on an existing file without a record.
 */
#include "files/Replacement.h"
#include "files/TemporaryNames.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void describe(durable_file* file, const char* call, const char* path, int error) {
    snprintf(file->error, sizeof file->error, "%s %s: %s", call, path, strerror(error));
}

// The directory part of path, "." for a bare name.
void parent_of(const char* path, char* dir) {
    const char* slash = strrchr(path, '/');
    if (slash == nullptr) {
        strcpy(dir, ".");
    } else if (slash == path) {
        // The root's slash is kept, since cutting "/a" at its slash would leave an empty directory
        // name.
        strcpy(dir, "/");
    } else {
        size_t len = static_cast<size_t>(slash - path);
        memcpy(dir, path, len);
        dir[len] = '\0';
    }
}

// The file a replacement writes: a link is followed so that the link itself
// survives; a dangling link is refused, it would be turned into a file.
bool resolve(durable_file* file, const char* path, bool follow) {
    size_t len = strlen(path);
    // The length limit also protects the memcpy below, which copies the path and its terminator
    // into a PATH_MAX buffer. A trailing slash leaves no base name to work with.
    if (len == 0 || len >= PATH_MAX || path[len - 1] == '/') {
        snprintf(file->error, sizeof file->error, "not a file name: %s", path);
        return false;
    }
    struct stat st;
    // A failing lstat is not reported here: the path is copied as it stands, and begin's own lstat
    // tells a new file from a real error.
    if (follow && lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        if (realpath(path, file->target) == nullptr) {
            describe(file, "realpath", path, errno);
            return false;
        }
        return true;
    }
    memcpy(file->target, path, len + 1);
    return true;
}

// Returns a descriptor, or -1 on failure. O_EXCL refuses a name that exists, links included, and
// there is one retry at most: a name taken again between the unlink and the second open makes the
// call fail.
int create_exclusive(durable_file* file, bool replaceLeftover) {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(file->temp, flags, 0600);
    if (fd < 0 && errno == EEXIST && replaceLeftover) {
        // A leftover of an earlier crash, or something planted there: removed,
        // never written through.
        struct stat st;
        if (lstat(file->temp, &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) &&
            unlink(file->temp) == 0) {
            fd = open(file->temp, flags, 0600);
        }
    }
    return fd;
}

// Shared body of both public begin calls; tilde selects the fixed '~' name over a random one. The
// record is reset before anything can fail, so error and the flags never show an earlier use.
int begin(durable_file* file, const char* path, mode_t newMode, durable::Target kind, bool tilde) {
    const bool claimed = kind == durable::Target::Claimed;
    file->fd = -1;
    file->working_copy = 0;
    file->synced = 0;
    file->renamed = 0;
    file->temp[0] = '\0';
    file->error[0] = '\0';
    if (!resolve(file, path, !claimed)) {
        return 0;
    }
    // Only a name of ours given as it is, no link to one, is a working copy.
    file->working_copy = strcmp(path, file->target) == 0 && durable_is_temporary(file->target);
    struct stat target;
    bool exists = lstat(file->target, &target) == 0;
    if (exists && claimed && !S_ISREG(target.st_mode) && !S_ISDIR(target.st_mode)) {
        // A link, FIFO or socket planted there is replaced, never opened.
        exists = false;
    } else if (!exists && errno != ENOENT) {
        // ENOENT is the ordinary new-file case. After any other error it is unknown what stands at
        // the name, so nothing is created.
        describe(file, "lstat", file->target, errno);
        return 0;
    }
    if (exists && !S_ISREG(target.st_mode)) {
        snprintf(file->error, sizeof file->error, "not a regular file: %s", file->target);
        return 0;
    }
    if (tilde) {
        if (!durable_tilde_name(file->target, file->temp)) {
            // It would be its own temporary.
            snprintf(file->error, sizeof file->error, "name ends in '~': %s", file->target);
            return 0;
        }
        // The '~' name is the same on each run, so a leftover from an interrupted one would block
        // this create for good if it were not replaced.
        file->fd = create_exclusive(file, true);
    } else {
        char dir[PATH_MAX];
        parent_of(file->target, dir);
        char stem[NAME_MAX + 1];
        durable_temp_stem(path, file->target, stem);
        // The temporary must share the target's directory, as rename cannot cross file systems.
        // Target "/etc/a" reached by that name gives "/etc/.orvik-tmp-XXXXXX", whose X's mkostemp
        // fills in. A snprintf result equal to the buffer size already means a cut name, hence >=.
        if (snprintf(file->temp, sizeof file->temp, "%s/%sXXXXXX", dir, stem) >=
            static_cast<int>(sizeof file->temp)) {
            snprintf(file->error, sizeof file->error, "name too long: %s", file->target);
            return 0;
        }
        file->fd = mkostemp(file->temp, O_CLOEXEC);
    }
    if (file->fd < 0) {
        describe(file, "create", file->temp, errno);
        // No file was made under this name, so it is forgotten before an abort could unlink
        // somebody else's.
        file->temp[0] = '\0';
        return 0;
    }
    mode_t mode = newMode & 07777;
    if (exists && kind == durable::Target::Edited) {
        // Changing the owner may clear set-id bits, so the mode comes after it.
        // Only root may give a file away; anyone else keeps their own.
        if (fchown(file->fd, target.st_uid, target.st_gid) != 0 && errno != EPERM) {
            describe(file, "fchown", file->temp, errno);
            durable_abort(file, nullptr);
            return 0;
        }
        // The mask drops the file type bits that st_mode carries: 0100640 becomes 0640.
        mode = target.st_mode & 07777;
    }
    // The temporary starts out with at most 0600. fchmod is not subject to the umask, and it runs
    // before the caller has written a byte.
    if (fchmod(file->fd, mode) != 0) {
        describe(file, "fchmod", file->temp, errno);
        durable_abort(file, nullptr);
        return 0;
    }
    return 1;
}

} // namespace

// write may take fewer bytes than offered: of 10000 bytes, a first write of 4096 leaves 5904 to
// send from offset 4096. Length 0 succeeds without a call, and a write that returns 0 counts as
// failure so the loop cannot spin.
int durable_write_all(int fd, const char* bytes, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    return 1;
}

int durable_begin(durable_file* file, const char* path, mode_t newMode, durable::Target target) {
    return begin(file, path, newMode, target, false);
}

int durable_begin_tilde(durable_file* file, const char* path, mode_t newMode) {
    return begin(file, path, newMode, durable::Target::Edited, true);
}

int durable_sync(durable_file* file) {
    if (file->working_copy || file->synced) {
        return 1;
    }
    // fsync acts on the file, not on the descriptor that wrote it, so a read-only one serves when
    // the caller has closed the original.
    const bool reopen = file->fd < 0;
    const int fd = reopen ? open(file->temp, O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : file->fd;
    if (fd < 0) {
        describe(file, "open", file->temp, errno);
        return 0;
    }
    const bool ok = fsync(fd) == 0;
    if (!ok) {
        describe(file, "fsync", file->temp, errno);
    }
    if (reopen) {
        // Only the descriptor opened here is closed; file->fd stays open for the commit.
        close(fd);
    }
    file->synced = ok;
    return ok ? 1 : 0;
}

// The order is flush, sync, close, rename, directory sync. Were the rename to reach the disk
// before the data, a power cut could leave the target's name on incomplete bytes. After a failed
// step the descriptor is still closed, but the rename is skipped.
int durable_commit(durable_file* file, FILE* stream) {
    bool ok = true;
    if (stream != nullptr) {
        // Bytes in the stream's own buffer are invisible to fsync, so they are flushed first;
        // ferror catches an earlier failed write that a good flush would hide.
        if (ferror(stream) || fflush(stream) != 0) {
            describe(file, "write", file->temp, errno != 0 ? errno : EIO);
            ok = false;
        }
        ok = ok && durable_sync(file);
        // fclose closes the wrapped descriptor too, so file->fd is not closed separately here.
        // Testing ok keeps the text of the first failure.
        if (fclose(stream) != 0 && ok) {
            describe(file, "close", file->temp, errno);
            ok = false;
        }
    } else {
        ok = durable_sync(file);
        if (file->fd >= 0 && close(file->fd) != 0 && ok) {
            describe(file, "close", file->temp, errno);
            ok = false;
        }
    }
    file->fd = -1;
    if (ok && rename(file->temp, file->target) != 0) {
        describe(file, "rename", file->temp, errno);
        ok = false;
    }
    if (!ok) {
        unlink(file->temp);
        file->temp[0] = '\0';
        return 0;
    }
    file->temp[0] = '\0';
    // Set ahead of the directory sync, so that a caller who gets 0 can tell this late failure from
    // one that left the target alone.
    file->renamed = 1;
    if (!file->working_copy && !durable_sync_parent(file->target)) {
        describe(file, "fsync of the directory of", file->target, errno);
        return 0;
    }
    return 1;
}

// A caller that wrapped the descriptor must pass the stream, or its FILE would stay open on a
// closed descriptor. A second call without a stream does nothing, as fd is -1 and temp empty by
// then.
void durable_abort(durable_file* file, FILE* stream) {
    if (stream != nullptr) {
        fclose(stream);
    } else if (file->fd >= 0) {
        close(file->fd);
    }
    file->fd = -1;
    if (file->temp[0] != '\0') {
        unlink(file->temp);
        file->temp[0] = '\0';
    }
}

// Unlike a replacement, this lets a reader, or a crash part way, see a mix of old and new bytes.
int durable_write_in_place(const char* path, long offset, const char* bytes, size_t length) {
    int fd = open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    struct stat st;
    // Asked of the open descriptor, so the answer holds for the very file being written even if
    // the name changes hands.
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    size_t done = 0;
    while (ok && done < length) {
        // The position is absolute: with offset 100 and 30 bytes done, the next call writes at
        // 130.
        ssize_t n = pwrite(fd, bytes + done, length - done, offset + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            ok = false;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    ok = ok && (durable_is_temporary(path) || fsync(fd) == 0);
    if (close(fd) != 0) {
        ok = false;
    }
    return ok ? 1 : 0;
}

int durable_sync_parent(const char* path) {
    char dir[PATH_MAX];
    // parent_of copies without a bound, so a path that might not fit dir is turned away first.
    if (strlen(path) >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return 0;
    }
    parent_of(path, dir);
    int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    int ok = fsync(fd) == 0;
    // Callers describe the failure from errno, which close could overwrite.
    int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}

namespace durable {

std::string errorText() {
    return std::strerror(errno);
}

// Adds to what bytes already holds, and keeps the part read so far when a later read fails.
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

bool replaceFile(const std::string& target, const std::string& bytes, mode_t mode,
                 std::string& errorMessage, Target kind, bool* placed) {
    if (placed != nullptr) {
        *placed = false;
    }
    durable_file file;
    if (durable_begin(&file, target.c_str(), mode, kind) == 0) {
        errorMessage = file.error;
        return false;
    }
    if (durable_write_all(file.fd, bytes.data(), bytes.size()) == 0) {
        // Taken before the abort, which clears the temporary's name and may change errno.
        errorMessage = "write " + std::string(file.temp) + ": " + errorText();
        durable_abort(&file, nullptr);
        return false;
    }
    if (durable_commit(&file, nullptr) == 0) {
        // No abort is needed here: commit has closed the descriptor, and has either removed the
        // temporary or renamed it.
        errorMessage = file.error;
        if (placed != nullptr) {
            *placed = file.renamed != 0;
        }
        return false;
    }
    return true;
}

} // namespace durable
