#include "transaction/IntentSettling.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/Directory.h"
#include "files/Replacement.h"
#include "files/TemporaryNames.h"
#include "transaction/IntentRecord.h"
#include "trace/Trace.h"

namespace {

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
