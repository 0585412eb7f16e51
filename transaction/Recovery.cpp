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
#include "transaction/IntentSettling.h"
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
