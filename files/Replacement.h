// One file replaced whole or not at all, surviving a crash, a power cut or a
// full disk: the new bytes go to a fresh temporary beside the target, are
// synced, and take the target's name by rename, after which the directory is
// synced. A reader, or the next boot, sees the old file or the new one, whole.
//
// One policy for every file the program writes. The temporary is created
// exclusively, never through a name that already exists, under a name of
// ours (files/TemporaryNames.h). What the new file takes from what stood at
// the target's name is the caller's one choice, a durable::Target. A target
// that is itself one of our temporaries is a working copy: writing it syncs
// nothing, as whoever renames it into place syncs it first (durable_sync).
//
// The C-style calls work in fixed buffers and never allocate (the keyfile
// engine writes through them); failures are described in `error` with the
// file, the failing call and the system's reason.
#ifndef ORVIK_FILES_REPLACEMENT_H
#define ORVIK_FILES_REPLACEMENT_H

#include <climits>
#include <cstdio>
#include <string>
#include <sys/types.h>

namespace durable {

// What the new file takes from what stands at the target's name.
enum class Target {
    // The same file with new bytes: a symbolic link is kept and the file it
    // points to is replaced; the owner and permission bits stay, the
    // caller's mode only for a file that does not exist yet.
    Edited,
    // New bytes from scratch (a profile started from a template): a link is
    // kept as for Edited, the new file gets the caller's mode and owner.
    Renewed,
    // A name anyone may plant something at (a world-writable directory): a
    // link, FIFO or socket there is replaced by the new file, never followed
    // or opened; the caller's mode and owner.
    Claimed,
};

} // namespace durable

struct durable_file {
    char target[PATH_MAX]; // receives the new bytes (links resolved)
    char temp[PATH_MAX];
    int fd;           // the temporary, open for writing; -1 once closed
    int working_copy; // the target is a temporary of ours: nothing is synced
    int synced;       // the temporary's data is on disk
    int renamed;      // the new bytes took the target's name
    char error[PATH_MAX + 160];
};

// Resolves the target and creates the temporary under a hidden name of ours.
// 0 on failure (see error).
int durable_begin(durable_file* file, const char* path, mode_t newMode, durable::Target target);

// As durable_begin for an Edited target, the temporary named as the keyfile
// engine has always named its own: the target's name with its last character
// replaced by '~'. A name that ends in '~' is refused.
int durable_begin_tilde(durable_file* file, const char* path, mode_t newMode);

// Puts the temporary's data on disk (unless the target is a working copy, or
// done already); with fd already -1 the temporary is reopened for it. 0 on
// failure (see error). A caller that must know the new bytes are durable
// before it goes on (an intent record naming them) calls this first; the
// commit then does not sync again.
int durable_sync(durable_file* file);

// Syncs the temporary as durable_sync does, closes it (through `stream` when
// the caller wrapped the descriptor in one, which is then closed), renames it
// over the target and syncs the directory (unless the target is a working
// copy). 0 on failure (see error): before the rename the temporary is
// removed and the target is untouched; when only the directory sync after it
// failed, `renamed` is set: the target holds the new bytes, but a power cut
// may still take them back, so nothing that relies on them may follow.
int durable_commit(durable_file* file, FILE* stream);

// Removes the temporary; closes `stream` or the descriptor when still open.
void durable_abort(durable_file* file, FILE* stream);

// Overwrites the bytes at offset of the regular file at path, never through a
// link, with as many bytes, for a change that keeps the file's length; then
// syncs it, unless path is a working copy. 0 on failure, with errno.
int durable_write_in_place(const char* path, long offset, const char* bytes, size_t length);

// Makes a finished rename or unlink in the directory of `path` durable.
// 0 when the directory could not be synced.
int durable_sync_parent(const char* path);

// Writes all of bytes to fd; 0 on failure.
int durable_write_all(int fd, const char* bytes, size_t length);

namespace durable {

// Replaces target with bytes through durable_begin and durable_commit, with
// `mode` for a new file. On failure errorMessage names the file, the failing
// call and the reason, and nothing is left behind; target is untouched,
// unless only the directory sync after the rename failed: then `placed`
// (when given) is set, target holds the new bytes and a power cut may still
// take them back.
bool replaceFile(const std::string& target, const std::string& bytes, mode_t mode,
                 std::string& errorMessage, Target kind = Target::Edited, bool* placed = nullptr);

// Reads fd to its end, appending to bytes.
bool readAll(int fd, std::string& bytes);

// The text of the current errno.
std::string errorText();

} // namespace durable

#endif
