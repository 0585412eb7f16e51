// Whole-file replacement that survives a crash, a power cut or a full disk:
// the new bytes go to a fresh file beside the target, are synced, and take the
// target's name by rename, after which the directory is synced. A reader, or
// the next boot, sees the old file or the new one, whole.
//
// One policy for every file the program writes: a symbolic link is kept and
// the file it points to receives the new bytes; the new file gets the
// target's owner and permission bits, or the caller's mode when the target
// does not exist yet; the temporary is created exclusively, never through a
// name that already exists. Fixed buffers, no allocation; failures are
// described in `error` with the file, the failing call and the system's reason.
#ifndef ORVIK_FILES_DURABLE_FILE_H
#define ORVIK_FILES_DURABLE_FILE_H

#include <climits>
#include <cstdio>
#include <sys/types.h>

// Names of temporaries start with this: hidden, so NetworkManager never loads
// one, and recognisable, so a leftover can be removed at the next start.
#define DURABLE_PREFIX ".orvik-"

// The temporary is the target's name with its last character replaced by '~'
// (the keyfile engine's own temporary) instead of a fresh hidden name.
#define DURABLE_TILDE_NAME 1
// The target is a private working copy that the caller makes durable itself:
// no file or directory sync.
#define DURABLE_UNSYNCED 2

// A link (or a FIFO, or a socket) at the target's name is replaced by the new
// file instead of being followed or opened: for names in a world-writable
// directory, where anyone may plant one.
#define DURABLE_REPLACE_LINK 4

// The new file starts afresh: `newMode` and the caller's own owner, whatever
// the target had (a profile started from a template).
#define DURABLE_FRESH 8

struct durable_file {
    char target[PATH_MAX]; // receives the new bytes (links resolved)
    char temp[PATH_MAX];
    int fd; // the temporary, open for writing; -1 once closed
    int flags;
    int synced;  // the temporary's data is on disk
    int renamed; // the new bytes took the target's name
    char error[PATH_MAX + 160];
};

// Resolves the target and creates the temporary. 0 on failure (see error).
int durable_begin(durable_file* file, const char* path, mode_t newMode, int flags);

// Puts the temporary's data on disk (unless unsynced, or done already); with
// fd already -1 the temporary is reopened for it. 0 on failure (see error).
// A caller that must know the new bytes are durable before it goes on (an
// intent record naming them) calls this first; the commit then does not
// sync again.
int durable_sync(durable_file* file);

// Syncs the temporary as durable_sync does, closes it (through `stream` when
// the caller wrapped the descriptor in one, which is then closed), renames it
// over the target and syncs the directory. 0 on failure (see error): before
// the rename the temporary is removed and the target is untouched; when only
// the directory sync after it failed, `renamed` is set: the target holds the
// new bytes, but a power cut may still take them back, so nothing that
// relies on them may follow.
int durable_commit(durable_file* file, FILE* stream);

// Removes the temporary; closes `stream` or the descriptor when still open.
void durable_abort(durable_file* file, FILE* stream);

// Makes a finished rename or unlink in the directory of `path` durable.
// 0 when the directory could not be synced.
int durable_sync_parent(const char* path);

// The name of a temporary for target (reached as path) before its six random
// characters: ".orvik-tmp-", or beside a file reached through a link
// ".orvik-" and that file's name (cut to fit) and ".", or the stem of a
// temporary of ours. stem holds NAME_MAX + 1 bytes.
void durable_temp_stem(const char* path, const char* target, char* stem);

// Writes all of bytes to fd; 0 on failure.
int durable_write_all(int fd, const char* bytes, size_t length);

#endif
