#include "transaction/KeyfileTransaction.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/Directory.h"
#include "files/Replacement.h"
#include "files/TemporaryNames.h"
#include "transaction/IntentRecord.h"
#include "keyfile/KeyfileNames.h"
#include "transaction/Recovery.h"
#include "trace/Trace.h"

struct KeyfileTransaction::Staged {
    std::string path;     // as the caller names it
    std::string working;  // the private copy the save writes
    durable_file file{};  // target (links resolved) and working copy
    bool existed = false; // the target existed when staged
    std::string original; // its bytes then
    std::string bytes;    // the copy's bytes at the commit
};

namespace {

bool readFile(const std::string& path, std::string& bytes, bool& exists,
              struct stat* status = nullptr) {
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        exists = false;
        return errno == ENOENT;
    }
    exists = true;
    const bool ok = (status == nullptr || ::fstat(fd, status) == 0) && durable::readAll(fd, bytes);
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

bool isEntry(int dirfd, const std::string& name) {
    struct stat st {};
    return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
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
        if (!durable::replaceFile(*known, bytes, 0600, error, durable::Target::Renewed)) {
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
    if (durable_begin(&s->file, path.c_str(), 0600,
                      bytes != nullptr ? durable::Target::Renewed : durable::Target::Edited) == 0) {
        lastError = s->file.error;
        return false;
    }
    s->working = s->file.temp;
    struct stat status {};
    if (!readFile(s->file.target, s->original, s->existed, &status)) {
        lastError = "read " + std::string(s->file.target) + ": " + durable::errorText();
        durable_abort(&s->file, nullptr);
        return false;
    }
    // An edit keeps the keyfile's owner and mode, so it must be one that
    // NetworkManager loads: never a file another user may read or own.
    const std::string refused = s->existed && bytes == nullptr ? whyNetworkManagerRefuses(status) : "";
    if (!refused.empty()) {
        lastError = "not a profile NetworkManager loads: " + std::string(s->file.target) + ": " +
                    refused;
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

    const durable::Directory dir(directory);
    if (dir.get() < 0) {
        lastError = "open " + directory + ": " + durable::errorText();
        abandon();
        return false;
    }
    // What an earlier save left unsettled is settled before this one begins.
    if (settleIntent(dir.get(), directory) == IntentOutcome::Stays) {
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
        if (!nameInDirectory(dir.get(), s->working, r.working) ||
            !durable::isWorkingCopyName(r.working) ||
            !nameInDirectory(dir.get(), s->file.target, r.target) || !isKeyfileName(r.target)) {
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
        if (!nameInDirectory(dir.get(), path, r.name) || !isKeyfileName(r.name) ||
            !fingerprintAt(dir.get(), r.name, r.was)) {
            error = "not a keyfile of " + directory + ": " + path;
            ok = false;
            break;
        }
        record.removals.push_back(r);
    }
    const std::string intentPath = directory + "/" + kIntentRecordName;
    if (ok && twoNames) {
        if (!durable::syncDirectory(dir.get())) {
            error = "fsync of " + directory + ": " + durable::errorText();
            ok = false;
        } else {
            // Never through a link, and ours whoever made a file of that name.
            bool placed = false;
            ok = durable::replaceFile(intentPath, formatIntent(record), 0600, error,
                                      durable::Target::Claimed, &placed);
            // A record that may not be on disk must not be relied on: no
            // profile has changed yet, so it goes again. Should a power cut
            // bring it back, every old profile it names is still in place and
            // the next start rolls it back.
            if (placed && ::unlinkat(dir.get(), kIntentRecordName, 0) != 0) {
                error += "; unlink " + intentPath + ": " + durable::errorText() +
                         "; the next start settles it";
            } else if (placed) {
                durable::syncDirectory(dir.get());
            }
        }
    }
    const bool recorded = ok && twoNames;

    // Then the renames; with two names, the first removal is the point of no
    // return, so each new profile is surely in place before it.
    std::vector<std::size_t> renamed;
    for (std::size_t i = 0; ok && i < changing.size(); ++i) {
        Staged* s = changing[i];
        if (durable_commit(&s->file, nullptr) != 0) {
            renamed.push_back(i);
            continue;
        }
        error = s->file.error;
        if (s->file.renamed == 0) {
            ok = false;
            break;
        }
        renamed.push_back(i);
        if (twoNames) {
            // The removal that follows relies on this name being on disk.
            ok = false;
            break;
        }
        // Replaced in place, it cannot be taken back without another rename
        // and sync: the save stands, as a removal does, and only its
        // durability is in doubt.
        traceErr("Error: " + error);
        error.clear();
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
        if (!(undone && durable::syncDirectory(dir.get()) &&
              ::unlinkat(dir.get(), kIntentRecordName, 0) == 0 &&
              durable::syncDirectory(dir.get()))) {
            error += "; the next start settles " + intentPath;
        }
    } else if (recorded && ok && ::unlinkat(dir.get(), kIntentRecordName, 0) == 0) {
        durable::syncDirectory(dir.get());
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
