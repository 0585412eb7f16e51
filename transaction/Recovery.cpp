#include "transaction/Recovery.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "files/Directory.h"
#include "files/Replacement.h"
#include "files/TemporaryNames.h"
#include "transaction/IntentRecord.h"
#include "transaction/SaveRecords.h"
#include "trace/Trace.h"

const char* const kSystemConnectionDirectory = "/etc/NetworkManager/system-connections";

namespace {

// Removes name from dirfd when it is a regular file: a link or anything else
// is no temporary of ours. True when it went.
bool removeFileAt(int dirfd, const std::string& name) {
    struct stat st {};
    return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           ::unlinkat(dirfd, name.c_str(), 0) == 0;
}

bool isEntry(int dirfd, const std::string& name) {
    struct stat st {};
    return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Removes the record once the directory is what it describes.
IntentOutcome dropRecord(int dirfd, const std::string& intentPath, bool changed) {
    if (changed && !durable::syncDirectory(dirfd)) {
        traceErr("Error: fsync of " + durable::directoryOf(intentPath) + ": " +
                 durable::errorText());
        return IntentOutcome::Stays;
    }
    if (::unlinkat(dirfd, kIntentRecordName, 0) != 0 || !durable::syncDirectory(dirfd)) {
        traceErr("Error: Unable to remove " + intentPath + ": " + durable::errorText());
        return IntentOutcome::Stays;
    }
    return IntentOutcome::Settled;
}

// Removes our working copy at name, a regular file. False, with its own line,
// only when one is there and cannot go.
bool removeCopyAt(int dirfd, const std::string& directory, const std::string& name,
                  const std::string& stays, bool& removed) {
    struct stat st {};
    if (::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return true;
    }
    if (::unlinkat(dirfd, name.c_str(), 0) != 0) {
        traceErr("Error: Unable to remove " + directory + "/" + name + ": " +
                 durable::errorText() + stays);
        return false;
    }
    removed = true;
    return true;
}

// Brings the directory to what a record of this version describes. The save
// counts as done once one of its old profiles is gone from its name, and is
// then finished, never undone; an old profile still there, whatever its
// bytes, was never removed, so until then the save is rolled back, a new
// profile going only where it took a free name and is byte for byte what the
// record says. A replacement is installed only when it is complete, and an
// old profile removed only when it is what the save removes, whatever a
// power cut kept or lost.
IntentOutcome settleRecord(int dirfd, const std::string& directory, const IntentRecord& record) {
    const std::string intentPath = directory + "/" + kIntentRecordName;
    const std::string stays = "; " + intentPath + " stays for the next start";
    bool changed = false;
    bool done = false;
    for (const IntentRecord::Remove& r : record.removals) {
        done = done || !isEntry(dirfd, r.name);
    }
    bool complete = true;
    for (const IntentRecord::Replace& r : record.replaces) {
        complete = complete &&
                   (matchesAt(dirfd, r.target, r.bytes) || matchesAt(dirfd, r.working, r.bytes));
    }
    if (done && complete) {
        // Changed since the save began, it is no longer the save's to remove,
        // and the save cannot finish beside it.
        for (const IntentRecord::Remove& r : record.removals) {
            if (isEntry(dirfd, r.name) && !matchesAt(dirfd, r.name, r.was)) {
                traceErr("Error: the interrupted save in " + intentPath + " cannot be finished: " +
                         directory + "/" + r.name + " changed since it began" + stays);
                return IntentOutcome::Stays;
            }
        }
        for (const IntentRecord::Replace& r : record.replaces) {
            if (!matchesAt(dirfd, r.target, r.bytes)) {
                if (!durable::renameIn(dirfd, r.working, r.target)) {
                    traceErr("Error: Unable to finish the save of " + directory + "/" +
                             r.target + ": " + durable::errorText() + "; " + intentPath +
                             " and the files it names stay for the next start");
                    return IntentOutcome::Stays;
                }
                changed = true;
                traceOut("Finished an interrupted save of " + directory + "/" + r.target);
            }
        }
        // Each new profile is in place for good before an old one goes.
        if (changed && !durable::syncDirectory(dirfd)) {
            traceErr("Error: fsync of " + directory + ": " + durable::errorText());
            return IntentOutcome::Stays;
        }
        for (const IntentRecord::Remove& r : record.removals) {
            if (isEntry(dirfd, r.name)) {
                if (::unlinkat(dirfd, r.name.c_str(), 0) != 0) {
                    traceErr("Error: Unable to finish the removal of " + directory + "/" +
                             r.name + ": " + durable::errorText());
                    return IntentOutcome::Stays;
                }
                changed = true;
                traceOut("Finished an interrupted removal of " + directory + "/" + r.name);
            }
        }
        return dropRecord(dirfd, intentPath, changed);
    }
    if (done) {
        // An old profile is gone but a new one is not whole: nothing more may
        // go, and nothing can ever finish it.
        traceErr("Error: the interrupted save in " + intentPath +
                 " cannot be finished: a new profile is not complete");
    }
    // Every file that stays is named; the record stays with them, so that
    // the next start rolls back what this one could not.
    bool left = false;
    for (const IntentRecord::Replace& r : record.replaces) {
        if (!done && r.fresh && matchesAt(dirfd, r.target, r.bytes)) {
            if (::unlinkat(dirfd, r.target.c_str(), 0) != 0) {
                traceErr("Error: Unable to roll back " + directory + "/" + r.target + ": " +
                         durable::errorText() + stays);
                left = true;
            } else {
                changed = true;
            }
        }
    }
    for (const IntentRecord::Replace& r : record.replaces) {
        left = !removeCopyAt(dirfd, directory, r.working, stays, changed) || left;
    }
    if (left) {
        return IntentOutcome::Stays;
    }
    const IntentOutcome outcome = dropRecord(dirfd, intentPath, changed);
    if (outcome != IntentOutcome::Settled) {
        return outcome;
    }
    if (!done) {
        traceOut("Rolled back an interrupted save: " + intentPath);
    }
    return done ? IntentOutcome::Abandoned : outcome;
}

// A record of the version before, settled as that version would have: every
// working copy it names was synced before it was written, so the save is
// carried forward. It is carried out only when every name lies in the
// directory and has our forms, and only when each new profile is there, in
// its working copy or at its name; otherwise it stays with one line.
IntentOutcome settleEarlierRecord(int dirfd, const std::string& directory,
                                  const EarlierIntentRecord& earlier, std::set<std::string>& named) {
    const std::string intentPath = directory + "/" + kIntentRecordName;
    std::vector<std::pair<std::string, std::string>> replaces;
    std::vector<std::string> removals;
    bool ours = true;
    for (const auto& [workingPath, targetPath] : earlier.replaces) {
        std::string working;
        std::string target;
        ours = ours && nameInDirectory(dirfd, workingPath, working) &&
               durable::isWorkingCopyName(working) && nameInDirectory(dirfd, targetPath, target) &&
               isKeyfileName(target);
        replaces.emplace_back(working, target);
        named.insert(working);
        named.insert(target);
    }
    for (const std::string& path : earlier.removals) {
        std::string name;
        ours = ours && nameInDirectory(dirfd, path, name) && isKeyfileName(name);
        removals.push_back(name);
        named.insert(name);
    }
    if (!ours) {
        traceErr("Ignored the intent record " + intentPath + " of an earlier version: it names "
                 "a file that is not ours to move or not a profile of " + directory);
        return IntentOutcome::Stays;
    }
    for (const auto& [working, target] : replaces) {
        struct stat st {};
        const bool copy = ::fstatat(dirfd, working.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(st.st_mode);
        if (!copy && !isEntry(dirfd, target)) {
            traceErr("Error: the interrupted save in " + intentPath + " of an earlier version "
                     "cannot be finished: the new profile " + directory + "/" + target +
                     " is missing");
            return IntentOutcome::Stays;
        }
    }
    bool changed = false;
    for (const auto& [working, target] : replaces) {
        if (!isEntry(dirfd, working)) {
            continue;
        }
        if (!durable::renameIn(dirfd, working, target)) {
            traceErr("Error: Unable to finish the save of " + directory + "/" + target + ": " +
                     durable::errorText() + "; " + intentPath +
                     " and the files it names stay for the next start");
            return IntentOutcome::Stays;
        }
        changed = true;
        traceOut("Finished an interrupted save of " + directory + "/" + target);
    }
    if (changed && !durable::syncDirectory(dirfd)) {
        traceErr("Error: fsync of " + directory + ": " + durable::errorText());
        return IntentOutcome::Stays;
    }
    for (const std::string& name : removals) {
        if (!isEntry(dirfd, name)) {
            continue;
        }
        if (::unlinkat(dirfd, name.c_str(), 0) != 0) {
            traceErr("Error: Unable to finish the removal of " + directory + "/" + name + ": " +
                     durable::errorText());
            return IntentOutcome::Stays;
        }
        changed = true;
        traceOut("Finished an interrupted removal of " + directory + "/" + name);
    }
    return dropRecord(dirfd, intentPath, changed);
}

// Every name a record gives: while it stays, they stay.
std::set<std::string> namesOf(const IntentRecord& record) {
    std::set<std::string> names;
    for (const IntentRecord::Replace& r : record.replaces) {
        names.insert(r.working);
        names.insert(r.target);
    }
    for (const IntentRecord::Remove& r : record.removals) {
        names.insert(r.name);
    }
    return names;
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
    const std::string name = durable::kEarlierSaveDirectory;
    const std::string path = directory + "/" + name;
    durable::Directory saved(dirfd, name);
    if (saved.get() < 0) {
        traceErr("Error: Unable to remove the leftover " + path + ": " + durable::errorText());
        return false;
    }
    for (const std::string& entry : saved.names()) {
        if (durable::isEarlierSaveCopyName(entry)) {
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

} // namespace

IntentOutcome settleIntent(int dirfd, const std::string& directory, std::set<std::string>* named) {
    const std::string intentPath = directory + "/" + kIntentRecordName;
    std::string text;
    std::string why;
    const IntentFound found = readIntent(dirfd, text, why);
    if (found == IntentFound::None) {
        return IntentOutcome::Settled;
    }
    if (found == IntentFound::Untrusted) {
        traceErr("Ignored the intent record " + intentPath + ": " + why);
        return IntentOutcome::Ignored;
    }
    IntentRecord record;
    if (!parseIntent(text, record, why)) {
        EarlierIntentRecord earlier;
        std::string earlierWhy;
        if (parseEarlierIntent(text, earlier, earlierWhy)) {
            std::set<std::string> names;
            const IntentOutcome outcome = settleEarlierRecord(dirfd, directory, earlier, names);
            if (outcome == IntentOutcome::Stays && named != nullptr) {
                *named = names;
            }
            return outcome;
        }
        // Ours, but nothing this version can carry out: it stays as it is,
        // and so does every working copy it could name.
        traceErr("Ignored the intent record " + intentPath + ": " + why +
                 "; it stays, and so do the working copies in " + directory);
        if (named != nullptr) {
            const durable::Directory listed(dirfd, ".");
            for (const std::string& name : listed.names()) {
                if (durable::isTemporaryOf(name, DURABLE_TEMP_STEM)) {
                    named->insert(name);
                }
            }
        }
        return IntentOutcome::Stays;
    }
    const IntentOutcome outcome = settleRecord(dirfd, directory, record);
    if (outcome == IntentOutcome::Stays && named != nullptr) {
        *named = namesOf(record);
    }
    return outcome;
}

bool recoverConnectionDirectory(const std::string& directory) {
    const durable::Directory dir(directory);
    if (dir.get() < 0) {
        return errno == ENOENT; // the listing that follows reports it
    }
    std::set<std::string> named;
    bool settled = settleIntent(dir.get(), directory, &named) == IntentOutcome::Settled;
    const std::vector<std::string> names = dir.names();
    const std::set<std::string> all(names.begin(), names.end());
    bool removed = false;
    for (const std::string& name : names) {
        if (named.count(name) != 0) {
            continue; // a record that stays needs it
        }
        if (name == durable::kEarlierSaveDirectory) {
            const bool gone = removeEarlierSaveDirectory(dir.get(), directory);
            removed = removed || gone;
            settled = settled && gone;
        } else if (durable::isTemporaryOf(name, DURABLE_TEMP_STEM) ||
                   durable::isEngineTemporary(name, all)) {
            const bool gone = removeLeftover(dir.get(), directory, name);
            removed = removed || gone;
            settled = settled && gone;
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
        const durable::Directory beside(other);
        bool removedThere = false;
        for (const std::string& name : beside.names()) {
            if (durable::isTemporaryOf(name, stem)) {
                const bool gone = removeLeftover(beside.get(), other, name);
                removedThere = removedThere || gone;
                settled = settled && gone;
            }
        }
        if (removedThere) {
            durable::syncDirectory(beside.get());
        }
    }
    if (removed) {
        durable::syncDirectory(dir.get());
    }
    return settled;
}

bool removeSetAsideRecords(const std::string& directory) {
    const durable::Directory dir(directory);
    if (dir.get() < 0) {
        return errno == ENOENT;
    }
    bool settled = true;
    for (const std::string& name : dir.names()) {
        struct stat st {};
        // Anyone may make a name there: only a file of our own user goes.
        if (!durable::isWorkingCopyName(name) ||
            ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            continue;
        }
        const bool gone = removeLeftover(dir.get(), directory, name);
        settled = settled && gone;
    }
    return settled;
}

bool recoverBeforeLocating(const std::string& connectionDirectory) {
    const bool settled = recoverConnectionDirectory(connectionDirectory);
    return removeSetAsideRecords(durable::directoryOf(kEthernetUpdateSettingsPath)) && settled;
}
