/*
 * Replaces a file by filling a temporary in the target's directory and renaming it over the
 * target, steered by a flag word that begin stores in the durable_file record for the later calls.
 * The record goes from begin, through the caller's writes to its descriptor, to either commit or
 * abort. The flags decide whether a link is followed, how the temporary is named, whether the old
 * owner and mode carry over and whether anything is synced. Begin, sync and commit leave the
 * reason for a failure in the record.
 */
#include "files/durable_file.h"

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
        strcpy(dir, "/");
    } else {
        // The copy has no bound of its own: dir must have room for the directory part, which holds
        // for both callers, as they pass PATH_MAX bytes for a path shorter than that.
        size_t len = static_cast<size_t>(slash - path);
        memcpy(dir, path, len);
        dir[len] = '\0';
    }
}

// The file a replacement writes: a link is followed so that the link itself
// survives; a dangling link is refused, it would be turned into a file.
bool resolve(durable_file* file, const char* path, bool follow) {
    size_t len = strlen(path);
    if (len == 0 || len >= PATH_MAX || path[len - 1] == '/') {
        snprintf(file->error, sizeof file->error, "not a file name: %s", path);
        return false;
    }
    struct stat st;
    if (follow && lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        // realpath fails when the link leads nowhere, which is how a dangling one is refused;
        // otherwise target receives the absolute path of the final file.
        if (realpath(path, file->target) == nullptr) {
            describe(file, "realpath", path, errno);
            return false;
        }
        return true;
    }
    memcpy(file->target, path, len + 1);
    return true;
}

} // namespace

void durable_temp_stem(const char* path, const char* target, char* stem) {
    const char* slash = strrchr(target, '/');
    const char* base = slash != nullptr ? slash + 1 : target;
    const size_t len = strlen(base);
    const size_t prefix = strlen(DURABLE_PREFIX);
    // Requiring seven characters after the prefix keeps its own '-' from passing as the separator.
    // For ".orvik-tmp-a1B2c3" the separator sits at index 10 and the stem is ".orvik-tmp-", so a
    // temporary made for a temporary keeps the same form of name.
    if (strncmp(base, DURABLE_PREFIX, prefix) == 0 && len >= prefix + 7 &&
        (base[len - 7] == '.' || base[len - 7] == '-')) {
        memcpy(stem, base, len - 6);
        stem[len - 6] = '\0';
    } else if (strcmp(path, target) != 0) {
        // Room for the prefix, the '.' and the six characters.
        const size_t kept = len < NAME_MAX - prefix - 7 ? len : NAME_MAX - prefix - 7;
        // For a target "a.conf" reached through a link the stem is ".orvik-a.conf."; a longer base
        // is cut so that the six random characters still fit within NAME_MAX.
        snprintf(stem, NAME_MAX + 1, DURABLE_PREFIX "%.*s.", static_cast<int>(kept), base);
    } else {
        strcpy(stem, DURABLE_PREFIX "tmp-");
    }
}

namespace {

int create_exclusive(durable_file* file, bool replaceLeftover) {
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(file->temp, flags, 0600);
    if (fd < 0 && errno == EEXIST && replaceLeftover) {
        // A leftover of an earlier crash, or something planted there: removed,
        // never written through.
        struct stat st;
        // Only a regular file or a link is cleared away; anything else at the name stays, and the
        // create fails.
        if (lstat(file->temp, &st) == 0 && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) &&
            unlink(file->temp) == 0) {
            fd = open(file->temp, flags, 0600);
        }
    }
    return fd;
}

} // namespace

int durable_write_all(int fd, const char* bytes, size_t length) {
    // Counts the bytes already accepted, since a single write may stop short; an interrupted call
    // is repeated from the same place.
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

int durable_begin(durable_file* file, const char* path, mode_t newMode, int flags) {
    file->fd = -1;
    // Kept in the record because sync and commit consult DURABLE_UNSYNCED later without being
    // given the flags again.
    file->flags = flags;
    file->synced = 0;
    file->renamed = 0;
    file->temp[0] = '\0';
    file->error[0] = '\0';
    if (!resolve(file, path, (flags & DURABLE_REPLACE_LINK) == 0)) {
        return 0;
    }
    struct stat target;
    bool exists = lstat(file->target, &target) == 0;
    if (exists && (flags & DURABLE_REPLACE_LINK) != 0 && !S_ISREG(target.st_mode) &&
        !S_ISDIR(target.st_mode)) {
        // A link, FIFO or socket planted there is replaced, never opened.
        exists = false;
    } else if (!exists && errno != ENOENT) {
        describe(file, "lstat", file->target, errno);
        return 0;
    }
    if (exists && !S_ISREG(target.st_mode)) {
        snprintf(file->error, sizeof file->error, "not a regular file: %s", file->target);
        return 0;
    }
    if ((flags & DURABLE_TILDE_NAME) != 0) {
        size_t len = strlen(file->target);
        // len is at least 1, as resolve refuses an empty path and realpath gives an absolute one,
        // so the index is valid.
        if (file->target[len - 1] == '~') {
            // It would be its own temporary.
            snprintf(file->error, sizeof file->error, "name ends in '~': %s", file->target);
            return 0;
        }
        memcpy(file->temp, file->target, len + 1);
        // "/etc/a.conf" gets the temporary "/etc/a.con~", of the same length and in the same
        // directory.
        file->temp[len - 1] = '~';
        file->fd = create_exclusive(file, true);
    } else {
        char dir[PATH_MAX];
        parent_of(file->target, dir);
        char stem[NAME_MAX + 1];
        durable_temp_stem(path, file->target, stem);
        if (snprintf(file->temp, sizeof file->temp, "%s/%sXXXXXX", dir, stem) >=
            static_cast<int>(sizeof file->temp)) {
            snprintf(file->error, sizeof file->error, "name too long: %s", file->target);
            return 0;
        }
        file->fd = mkostemp(file->temp, O_CLOEXEC);
    }
    if (file->fd < 0) {
        describe(file, "create", file->temp, errno);
        // Emptied because this call created nothing there that an abort should remove.
        file->temp[0] = '\0';
        return 0;
    }
    mode_t mode = newMode & 07777;
    if (exists && (flags & DURABLE_FRESH) == 0) {
        // Changing the owner may clear set-id bits, so the mode comes after it.
        // Only root may give a file away; anyone else keeps their own.
        if (fchown(file->fd, target.st_uid, target.st_gid) != 0 && errno != EPERM) {
            describe(file, "fchown", file->temp, errno);
            durable_abort(file, nullptr);
            return 0;
        }
        // An existing target's mode wins over newMode unless DURABLE_FRESH is set; the mask strips
        // the file type bits.
        mode = target.st_mode & 07777;
    }
    // Needed for new files as well: the temporary is created with 0600 whatever mode was asked
    // for.
    if (fchmod(file->fd, mode) != 0) {
        describe(file, "fchmod", file->temp, errno);
        durable_abort(file, nullptr);
        return 0;
    }
    return 1;
}

int durable_sync(durable_file* file) {
    // With DURABLE_UNSYNCED this reports success without setting synced; after one good sync, a
    // repeat call such as the one in commit does no work.
    if ((file->flags & DURABLE_UNSYNCED) != 0 || file->synced) {
        return 1;
    }
    const bool reopen = file->fd < 0;
    // A caller may have closed the descriptor and set fd to -1; the file is then opened again by
    // name, and O_NOFOLLOW refuses a link found there.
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
        close(fd);
    }
    file->synced = ok;
    return ok ? 1 : 0;
}

// Data is synced before the rename, so that after a power cut the target's name cannot lead to
// bytes that never reached the disk; DURABLE_UNSYNCED gives up that guarantee along with the
// directory sync.
int durable_commit(durable_file* file, FILE* stream) {
    bool ok = true;
    if (stream != nullptr) {
        if (ferror(stream) || fflush(stream) != 0) {
            describe(file, "write", file->temp, errno != 0 ? errno : EIO);
            ok = false;
        }
        // A stream that failed to flush is not synced, but it is still closed below, so the
        // descriptor is released either way.
        ok = ok && durable_sync(file);
        if (fclose(stream) != 0 && ok) {
            describe(file, "close", file->temp, errno);
            ok = false;
        }
    } else {
        ok = durable_sync(file);
        // The close runs even after a failed sync, while the test of ok keeps the sync's message
        // from being overwritten.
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
        // The rename did not happen, so the target is as it was and only the temporary has to go.
        unlink(file->temp);
        file->temp[0] = '\0';
        return 0;
    }
    // The name now belongs to the target, and an abort after this point must find nothing to
    // unlink.
    file->temp[0] = '\0';
    file->renamed = 1;
    if ((file->flags & DURABLE_UNSYNCED) == 0 && !durable_sync_parent(file->target)) {
        describe(file, "fsync of the directory of", file->target, errno);
        return 0;
    }
    return 1;
}

// Either the stream or the raw descriptor is closed, not both, since fclose closes the descriptor
// beneath it. Commit and abort both reset fd and temp, which makes a later abort without a stream
// a no-op.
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

int durable_sync_parent(const char* path) {
    char dir[PATH_MAX];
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
    // Commit turns errno into its message after this returns, so the value from fsync must outlast
    // the close.
    int saved = errno;
    close(fd);
    errno = saved;
    return ok;
}
