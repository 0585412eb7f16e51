// One save's changes to the connection directory, made so that a power cut at
// any instant leaves each keyfile wholly old or wholly new. Every write of the
// save goes to a private working copy beside its keyfile (a hidden name that
// NetworkManager never loads); the commit syncs it and replaces the keyfile
// with one rename. A save that touches two names (a new profile replacing one
// of another name) first writes an intent record (transaction/IntentRecord.h),
// so that the next start can settle it (transaction/Recovery.h).
#ifndef ORVIK_TRANSACTION_KEYFILETRANSACTION_H
#define ORVIK_TRANSACTION_KEYFILETRANSACTION_H

#include <memory>
#include <string>
#include <vector>

class KeyfileTransaction {
public:
    KeyfileTransaction();
    KeyfileTransaction(const KeyfileTransaction&) = delete;
    KeyfileTransaction& operator=(const KeyfileTransaction&) = delete;
    // A transaction that was not committed is abandoned.
    ~KeyfileTransaction();

    // The working copy standing for path, or null when path is not staged.
    const std::string* workingCopyOf(const std::string& path) const;

    // Stages path with its current contents (none when it does not exist) and
    // gives the working copy's name. False, with error(), when path holds
    // something other than a keyfile or no copy can be made.
    bool stage(const std::string& path, std::string& workingPath);
    // Stages path with new contents (a template), whatever it holds now.
    bool stageContents(const std::string& path, const std::string& bytes,
                       std::string& workingPath);
    // The keyfile goes away with the commit.
    void remove(const std::string& path);

    // Replaces every staged keyfile whose bytes changed and removes the ones
    // to remove; `directory` holds the intent record, and a record an earlier
    // save left there is settled first. Every change is on disk when it
    // returns true, but where the directory sync after a change that cannot
    // be taken back (a removal, a keyfile replaced in place) failed: the save
    // then stands, with a line on standard error. A failed sync that a later
    // step relies on fails the commit. On false the keyfiles are as they
    // were and no record is live: where the new profile could not be taken
    // back, the record stays with the old profile in place, and the next
    // start rolls it back.
    bool commit(const std::string& directory);
    // Drops the working copies; the keyfiles stay as they are.
    void abandon();

    const std::string& error() const { return lastError; }

private:
    struct Staged;
    struct Commit;
    bool stageWith(const std::string& path, const std::string* bytes, std::string& workingPath);
    std::vector<std::unique_ptr<Staged>> staged;
    std::vector<std::string> removals;
    std::string lastError;
};

#endif
