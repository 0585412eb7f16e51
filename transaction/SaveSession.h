// One save's life cycle, from its beginning to its commit or abandonment:
// the working copies it writes (transaction/KeyfileTransaction.h), the
// profile paths as they were when it began, the Ethernet record it
// replaced, and the first failure it met. An abandoned save, or one whose
// commit fails, leaves the keyfiles, the record and the paths as they were.
// The save holds the connection directory against the settle program
// through the hold it is given; it takes no lock itself. No toolkit.
#ifndef ORVIK_TRANSACTION_SAVESESSION_H
#define ORVIK_TRANSACTION_SAVESESSION_H

#include <functional>
#include <memory>
#include <string>

class KeyfileTransaction;
class RecordReplacement;

class SaveSession {
public:
    // The file that could not be written (empty when the commit failed as a
    // whole) and the cause, in the words standard error has.
    struct Failure {
        std::string file;
        std::string cause;
    };

    // How a save holds the connection directory: taken when it begins (false
    // refuses the save, the hold having said why), released when it ends.
    struct DirectoryHold {
        std::function<bool()> take;
        std::function<void()> release;
    };

    // The paths go back to what they were when a save is abandoned.
    SaveSession(std::string& ethernetPath, std::string& wifiPath, DirectoryHold hold);
    SaveSession(const SaveSession&) = delete;
    SaveSession& operator=(const SaveSession&) = delete;
    // A save still open is dropped (its working copies go) and the record it
    // wrote stays.
    ~SaveSession();

    // Abandons a save still open, then begins one; false when the directory
    // could not be held: the commit then fails.
    bool begin();
    // Puts the changed keyfiles in place (transaction/KeyfileTransaction.h);
    // `directory` holds the intent record. True when no save is open.
    bool commit(const std::string& directory);
    void abandon();

    // The working copies of the open save; null when none is open.
    KeyfileTransaction* transaction() const { return transaction_.get(); }

    // Writes the Ethernet record (transaction/SaveRecords.h); during a save,
    // what it replaced comes back when the save is abandoned or its commit
    // fails, and goes once the commit is done.
    bool writeEthernetRecord(const std::string& record, std::string& error);

    // The first failure since begin is the cause; empty when nothing failed.
    void noteFailure(const std::string& file, const std::string& cause);
    const Failure& failure() const { return failure_; }

private:
    std::string& ethernetPath_;
    std::string& wifiPath_;
    DirectoryHold hold_;
    bool refused_ = false;

    std::unique_ptr<KeyfileTransaction> transaction_;
    Failure failure_;
    std::unique_ptr<RecordReplacement> savedRecord_;
    std::string savedEthernetPath_;
    std::string savedWifiPath_;
};

#endif
