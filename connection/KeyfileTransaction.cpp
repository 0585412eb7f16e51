#include "connection/KeyfileTransaction.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "connection/DurableFile.h"
#include "connection/IntentRecord.h"
#include "connection/KeyfileNames.h"
#include "connection/Trace.h"
#include "keyfile/durable_file.h"

struct KeyfileTransaction::Staged {
    std::string path;     // as the caller names it
    std::string working;  // the private copy the save writes
    durable_file file{};  // target (links resolved) and working copy
    bool existed = false; // the target existed when staged
    std::string original; // its bytes then
    std::string bytes;    // the copy's bytes at the commit
};

namespace {

bool readFile(const std::string& path, std::string& bytes, bool& exists) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        exists = false;
        return errno == ENOENT;
    }
    exists = true;
    const bool ok = durable::readAll(fd, bytes);
    ::close(fd);
    return ok;
}

bool syncParent(const std::string& path, std::string& error) {
    if (durable_sync_parent(path.c_str()) == 0) {
        error = "fsync of the directory of " + path + ": " + durable::errorText();
        return false;
    }
    return true;
}

// A directory descriptor, closed with its scope. Opened by name inside
// another one, it never follows a link.
class Directory {
public:
    explicit Directory(const std::string& path)
        : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
    Directory(int parent, const std::string& name)
        : fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) {}
    ~Directory() {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    Directory(const Directory&) = delete;
    Directory& operator=(const Directory&) = delete;
    int get() const { return fd; }

    std::vector<std::string> names() const {
        std::vector<std::string> out;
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

private:
    int fd;
};

// What stands at name in dirfd, never following a link or blocking: the
// bytes of a regular file or the text of a link. False for anything else.
bool fingerprintAt(int dirfd, const std::string& name, Fingerprint& out) {
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        char text[PATH_MAX];
        const ssize_t n = ::readlinkat(dirfd, name.c_str(), text, sizeof text);
        if (n < 0 || static_cast<std::size_t>(n) >= sizeof text) {
            return false;
        }
        out = fingerprintOf(std::string(text, static_cast<std::size_t>(n)), true);
        return true;
    }
    if (!S_ISREG(st.st_mode)) {
        return false;
    }
    const int fd = ::openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat opened {};
    std::string bytes;
    const bool ok =
        ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && durable::readAll(fd, bytes);
    ::close(fd);
    if (ok) {
        out = fingerprintOf(bytes);
    }
    return ok;
}

bool matches(int dirfd, const std::string& name, const Fingerprint& want) {
    Fingerprint got;
    return fingerprintAt(dirfd, name, got) && got == want;
}

bool isEntry(int dirfd, const std::string& name) {
    struct stat st {};
    return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Removes name from dirfd when it is a regular file: a link or anything else
// is no temporary of ours. True when it went.
bool removeFileAt(int dirfd, const std::string& name) {
    struct stat st {};
    return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           ::unlinkat(dirfd, name.c_str(), 0) == 0;
}

// Brings the directory to what an intent record describes. The save counts
// as done once one of its old profiles is gone, and is then finished, never
// undone; until then it is rolled back, a new profile going only where it
// took a free name and is byte for byte what the record says. A replacement
// is installed only when it is complete, whatever a power cut kept or lost.
// False when the record stays because it could not be settled.
bool settleIntent(int dirfd, const std::string& directory) {
    const std::string intentPath = directory + "/" + kIntentRecordName;
    std::string text;
    std::string why;
    const IntentFound found = readIntent(dirfd, text, why);
    if (found == IntentFound::None) {
        return true;
    }
    if (found == IntentFound::Untrusted) {
        traceErr("Ignored the intent record " + intentPath + ": " + why);
        return true;
    }
    IntentRecord record;
    bool changed = false;
    if (!parseIntent(text, record, why)) {
        traceErr("Ignored the intent record " + intentPath + ": " + why);
    } else {
        bool done = false;
        for (const IntentRecord::Remove& r : record.removals) {
            done = done || !matches(dirfd, r.name, r.was);
        }
        bool complete = true;
        for (const IntentRecord::Replace& r : record.replaces) {
            complete = complete && (matches(dirfd, r.target, r.bytes) ||
                                    matches(dirfd, r.working, r.bytes));
        }
        if (done && complete) {
            for (const IntentRecord::Replace& r : record.replaces) {
                if (!matches(dirfd, r.target, r.bytes)) {
                    if (::renameat(dirfd, r.working.c_str(), dirfd, r.target.c_str()) != 0) {
                        traceErr("Error: Unable to finish the save of " + directory + "/" +
                                 r.target + ": " + durable::errorText());
                        return false;
                    }
                    changed = true;
                    traceOut("Finished an interrupted save of " + directory + "/" + r.target);
                }
            }
            // Each new profile is in place for good before an old one goes.
            if (changed && ::fsync(dirfd) != 0) {
                traceErr("Error: fsync of " + directory + ": " + durable::errorText());
                return false;
            }
            for (const IntentRecord::Remove& r : record.removals) {
                if (matches(dirfd, r.name, r.was)) {
                    if (::unlinkat(dirfd, r.name.c_str(), 0) != 0) {
                        traceErr("Error: Unable to finish the removal of " + directory + "/" +
                                 r.name + ": " + durable::errorText());
                        return false;
                    }
                    changed = true;
                    traceOut("Finished an interrupted removal of " + directory + "/" + r.name);
                }
            }
        } else {
            if (done) {
                // An old profile is gone but a new one is not whole: nothing
                // more may go.
                traceErr("Error: the interrupted save in " + intentPath +
                         " cannot be finished: a new profile is not complete");
            }
            for (const IntentRecord::Replace& r : record.replaces) {
                if (removeFileAt(dirfd, r.working)) {
                    changed = true;
                }
                if (!done && r.fresh && matches(dirfd, r.target, r.bytes)) {
                    if (::unlinkat(dirfd, r.target.c_str(), 0) != 0) {
                        traceErr("Error: Unable to roll back " + directory + "/" + r.target +
                                 ": " + durable::errorText());
                        return false;
                    }
                    changed = true;
                }
            }
            if (!done) {
                traceOut("Rolled back an interrupted save: " + intentPath);
            }
        }
    }
    if (changed && ::fsync(dirfd) != 0) {
        traceErr("Error: fsync of " + directory + ": " + durable::errorText());
        return false;
    }
    if (::unlinkat(dirfd, kIntentRecordName, 0) != 0 || ::fsync(dirfd) != 0) {
        traceErr("Error: Unable to remove " + intentPath + ": " + durable::errorText());
        return false;
    }
    return true;
}

bool hasRandomTail(const std::string& name, std::size_t from, std::size_t count) {
    if (name.size() != from + count) {
        return false;
    }
    for (std::size_t i = from; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            return false;
        }
    }
    return true;
}

// A temporary made with stem: six random characters, or the engine's own
// temporary of one, its last character replaced by '~'.
bool isTemporaryOf(const std::string& name, const std::string& stem) {
    if (name.size() <= stem.size() || name.compare(0, stem.size(), stem) != 0) {
        return false;
    }
    if (name.back() == '~') {
        return hasRandomTail(name.substr(0, name.size() - 1), stem.size(), 5);
    }
    return hasRandomTail(name, stem.size(), 6);
}

// The engine's temporary of a keyfile written outside a save: the keyfile's
// name with its last character replaced by '~'.
bool isEngineTemporary(const std::string& name, const std::set<std::string>& names) {
    if (name.size() < 2 || name.back() != '~') {
        return false;
    }
    const std::string stem = name.substr(0, name.size() - 1);
    if (stem.size() >= 12 && stem.compare(stem.size() - 12, 12, ".nmconnectio") == 0) {
        return true;
    }
    for (const std::string& other : names) {
        if (other.size() == name.size() && other.back() != '~' &&
            other.compare(0, stem.size(), stem) == 0) {
            return true;
        }
    }
    return false;
}

bool removeLeftover(int dirfd, const std::string& directory, const std::string& name) {
    const std::string path = directory + "/" + name;
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        traceErr("Error: Left " + path + " alone: not a regular file");
        return false;
    }
    if (::unlinkat(dirfd, name.c_str(), 0) != 0) {
        traceErr("Error: Unable to remove the leftover " + path + ": " + durable::errorText());
        return false;
    }
    traceOut("Removed leftover file " + path);
    return true;
}

// The directory an earlier version kept the copies of a save in: only its
// copies ("<name>.XXXXXX", regular files) go, through its own descriptor.
bool removeEarlierSaveDirectory(int dirfd, const std::string& directory) {
    const std::string name = DURABLE_PREFIX "save";
    const std::string path = directory + "/" + name;
    Directory saved(dirfd, name);
    if (saved.get() < 0) {
        traceErr("Error: Unable to remove the leftover " + path + ": " + durable::errorText());
        return false;
    }
    for (const std::string& entry : saved.names()) {
        if (hasTemporarySuffix(entry)) {
            removeFileAt(saved.get(), entry);
        }
    }
    if (::unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0) {
        traceErr("Error: Unable to remove the leftover " + path + ": " + durable::errorText());
        return false;
    }
    traceOut("Removed leftover file " + path);
    return true;
}

// The keyfile name of path inside the directory open as dirfd, when path
// (however spelled) names an entry right in it.
bool nameIn(int dirfd, const std::string& path, std::string& name) {
    name = durable::baseNameOf(path);
    Directory parent(durable::directoryOf(path));
    struct stat a {};
    struct stat b {};
    return parent.get() >= 0 && ::fstat(parent.get(), &a) == 0 && ::fstat(dirfd, &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

KeyfileTransaction::KeyfileTransaction() = default;

KeyfileTransaction::~KeyfileTransaction() {
    abandon();
}

const std::string* KeyfileTransaction::workingCopyOf(const std::string& path) const {
    for (const auto& s : staged) {
        if (s->path == path) {
            return &s->working;
        }
    }
    return nullptr;
}

bool KeyfileTransaction::stage(const std::string& path, std::string& workingPath) {
    if (const std::string* known = workingCopyOf(path)) {
        workingPath = *known;
        return true;
    }
    return stageWith(path, nullptr, workingPath);
}

bool KeyfileTransaction::stageContents(const std::string& path, const std::string& bytes,
                                       std::string& workingPath) {
    if (const std::string* known = workingCopyOf(path)) {
        workingPath = *known;
        std::string error;
        if (!durable::replaceFile(*known, bytes, 0600, error, DURABLE_UNSYNCED | DURABLE_FRESH)) {
            lastError = error;
            return false;
        }
        return true;
    }
    return stageWith(path, &bytes, workingPath);
}

bool KeyfileTransaction::stageWith(const std::string& path, const std::string* bytes,
                                   std::string& workingPath) {
    auto s = std::make_unique<Staged>();
    s->path = path;
    // New profiles are the operator's secrets: 0600 whatever the umask.
    if (durable_begin(&s->file, path.c_str(), 0600, bytes != nullptr ? DURABLE_FRESH : 0) == 0) {
        lastError = s->file.error;
        return false;
    }
    s->working = s->file.temp;
    if (!readFile(s->file.target, s->original, s->existed)) {
        lastError = "read " + std::string(s->file.target) + ": " + durable::errorText();
        durable_abort(&s->file, nullptr);
        return false;
    }
    const std::string& initial = bytes != nullptr ? *bytes : s->original;
    bool ok = true;
    if (bytes == nullptr && !s->existed) {
        // Nothing to start from: the first write creates the copy, as it would
        // have created the keyfile.
        ::close(s->file.fd);
        s->file.fd = -1;
        ok = ::unlink(s->working.c_str()) == 0;
    } else {
        ok = durable_write_all(s->file.fd, initial.data(), initial.size()) != 0;
        if (::close(s->file.fd) != 0) {
            ok = false;
        }
        s->file.fd = -1;
    }
    if (!ok) {
        lastError = "write " + s->working + ": " + durable::errorText();
        durable_abort(&s->file, nullptr);
        return false;
    }
    workingPath = s->working;
    staged.push_back(std::move(s));
    return true;
}

void KeyfileTransaction::remove(const std::string& path) {
    for (auto it = staged.begin(); it != staged.end(); ++it) {
        if ((*it)->path == path) {
            durable_abort(&(*it)->file, nullptr);
            staged.erase(it);
            break;
        }
    }
    if (!path.empty()) {
        removals.push_back(path);
    }
}

void KeyfileTransaction::abandon() {
    for (const auto& s : staged) {
        durable_abort(&s->file, nullptr);
    }
    staged.clear();
    removals.clear();
}

bool KeyfileTransaction::commit(const std::string& directory) {
    // What actually changes: a copy never written, or one equal byte for byte
    // to its keyfile, replaces nothing.
    std::vector<Staged*> changing;
    for (const auto& s : staged) {
        bool exists = false;
        if (!readFile(s->working, s->bytes, exists)) {
            lastError = "read " + s->working + ": " + durable::errorText();
            abandon();
            return false;
        }
        if (!exists) {
            s->file.temp[0] = '\0';
        } else if (s->existed && s->bytes == s->original) {
            durable_abort(&s->file, nullptr);
        } else {
            changing.push_back(s.get());
        }
    }
    std::vector<std::string> removing;
    for (const std::string& path : removals) {
        struct stat status {};
        if (::lstat(path.c_str(), &status) != 0) {
            continue;
        }
        if (S_ISDIR(status.st_mode)) {
            // unlink cannot take it, and it must fail before anything changed.
            lastError = "not a keyfile: " + path;
            abandon();
            return false;
        }
        removing.push_back(path);
    }

    const Directory dir(directory);
    if (dir.get() < 0) {
        lastError = "open " + directory + ": " + durable::errorText();
        abandon();
        return false;
    }
    // What an earlier save left unsettled is settled before this one begins.
    if (!settleIntent(dir.get(), directory)) {
        lastError = "an earlier save in " + directory + " could not be settled";
        abandon();
        return false;
    }

    // Every new profile complete on disk first. A change that touches two
    // names then writes the record that lets the next start settle it, once
    // every name it gives is on disk too.
    const bool twoNames = !removing.empty() && !changing.empty();
    std::string error;
    bool ok = true;
    for (Staged* s : changing) {
        if (durable_sync(&s->file) == 0) {
            error = s->file.error;
            ok = false;
            break;
        }
    }
    IntentRecord record;
    for (Staged* s : twoNames && ok ? changing : std::vector<Staged*>()) {
        IntentRecord::Replace r;
        if (!nameIn(dir.get(), s->working, r.working) || !isWorkingCopyName(r.working) ||
            !nameIn(dir.get(), s->file.target, r.target) || !isKeyfileName(r.target)) {
            error = "the new profile " + std::string(s->file.target) + " is not a keyfile of " +
                    directory;
            ok = false;
            break;
        }
        r.bytes = fingerprintOf(s->bytes);
        r.fresh = !isEntry(dir.get(), r.target);
        record.replaces.push_back(r);
    }
    for (const std::string& path : twoNames && ok ? removing : std::vector<std::string>()) {
        IntentRecord::Remove r;
        if (!nameIn(dir.get(), path, r.name) || !isKeyfileName(r.name) ||
            !fingerprintAt(dir.get(), r.name, r.was)) {
            error = "not a keyfile of " + directory + ": " + path;
            ok = false;
            break;
        }
        record.removals.push_back(r);
    }
    const std::string intentPath = directory + "/" + kIntentRecordName;
    if (ok && twoNames) {
        if (::fsync(dir.get()) != 0) {
            error = "fsync of " + directory + ": " + durable::errorText();
            ok = false;
        } else {
            // Never through a link, and ours whoever made a file of that name.
            ok = durable::replaceFile(intentPath, formatIntent(record), 0600, error,
                                      DURABLE_REPLACE_LINK | DURABLE_FRESH);
        }
    }
    const bool recorded = ok && twoNames;

    // Then the renames; with two names, the first removal is the point of no
    // return, so each new profile is surely in place before it.
    std::vector<std::size_t> renamed;
    for (std::size_t i = 0; ok && i < changing.size(); ++i) {
        Staged* s = changing[i];
        if (durable_commit(&s->file, nullptr) == 0) {
            error = s->file.error;
            ok = false;
            break;
        }
        renamed.push_back(i);
        if (twoNames && s->file.error[0] != '\0') {
            error = s->file.error;
            ok = false;
        }
    }
    // Then the removals, each on disk before the next step and before anyone
    // is told; the first is the point of no return.
    bool removedAny = false;
    for (std::size_t i = 0; ok && i < removing.size(); ++i) {
        const bool gone = twoNames ? ::unlinkat(dir.get(), record.removals[i].name.c_str(), 0) == 0
                                   : ::unlink(removing[i].c_str()) == 0;
        if (!gone && errno != ENOENT) {
            error = "unlink " + removing[i] + ": " + durable::errorText();
            ok = false;
            break;
        }
        removedAny = removedAny || gone;
        if (!syncParent(removing[i], error)) {
            // A removal cannot be taken back, so the save stands as done, as
            // every later start will keep it; only its durability is in doubt.
            traceErr("Error: " + error);
        }
    }
    if (recorded && !ok && !removedAny) {
        // Reported as not saved, so nothing of it may stay: the new profiles
        // leave the names they took, and the record goes.
        bool undone = true;
        for (std::size_t i : renamed) {
            const IntentRecord::Replace& r = record.replaces[i];
            undone = undone && r.fresh && ::unlinkat(dir.get(), r.target.c_str(), 0) == 0;
        }
        if (!(undone && ::fsync(dir.get()) == 0 &&
              ::unlinkat(dir.get(), kIntentRecordName, 0) == 0 && ::fsync(dir.get()) == 0)) {
            error += "; the next start settles " + intentPath;
        }
    } else if (recorded && ok && ::unlinkat(dir.get(), kIntentRecordName, 0) == 0) {
        ::fsync(dir.get());
    }
    if (!ok) {
        lastError = error;
        abandon();
        return false;
    }
    staged.clear();
    removals.clear();
    return true;
}

void KeyfileTransaction::recover(const std::string& directory) {
    const Directory dir(directory);
    if (dir.get() < 0) {
        return; // the listing that follows reports it
    }
    settleIntent(dir.get(), directory);
    const std::vector<std::string> names = dir.names();
    const std::set<std::string> all(names.begin(), names.end());
    bool removed = false;
    for (const std::string& name : names) {
        if (name == DURABLE_PREFIX "save") {
            removed = removeEarlierSaveDirectory(dir.get(), directory) || removed;
        } else if (isTemporaryOf(name, DURABLE_PREFIX "tmp-") || isEngineTemporary(name, all)) {
            removed = removeLeftover(dir.get(), directory, name) || removed;
        }
    }
    // A keyfile that is a link has its working copies beside the file it
    // points to, named for that file: only those go there.
    std::set<std::pair<std::string, std::string>> elsewhere;
    for (const std::string& name : names) {
        struct stat st {};
        if (!isKeyfileName(name) || ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(st.st_mode)) {
            continue;
        }
        const std::string path = directory + "/" + name;
        char* resolved = ::realpath(path.c_str(), nullptr);
        if (resolved == nullptr) {
            continue;
        }
        char stem[NAME_MAX + 1];
        if (::stat(resolved, &st) == 0 && S_ISREG(st.st_mode)) {
            durable_temp_stem(path.c_str(), resolved, stem);
            elsewhere.emplace(durable::directoryOf(resolved), stem);
        }
        std::free(resolved);
    }
    for (const auto& [other, stem] : elsewhere) {
        const Directory beside(other);
        bool removedThere = false;
        for (const std::string& name : beside.names()) {
            if (isTemporaryOf(name, stem)) {
                removedThere = removeLeftover(beside.get(), other, name) || removedThere;
            }
        }
        if (removedThere) {
            ::fsync(beside.get());
        }
    }
    if (removed) {
        ::fsync(dir.get());
    }
}
