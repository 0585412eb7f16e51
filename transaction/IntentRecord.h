// The intent record of a save that touches two names: which working copies
// take which keyfile names, and which keyfiles go, each with the size and
// checksum of what it names, so that the next start can tell a complete
// replacement from an older or torn one. Every name is a bare name inside the
// connection directory. The record is trusted only when it is a small regular
// file of the program's own user that no one else may write.
#ifndef ORVIK_TRANSACTION_INTENTRECORD_H
#define ORVIK_TRANSACTION_INTENTRECORD_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// The name of the intent record inside the connection directory.
extern const char* const kIntentRecordName;

// Size and checksum of a file's bytes (or of a link's text).
struct Fingerprint {
    std::uint64_t size = 0;
    std::uint64_t checksum = 0;
    bool link = false;
    bool operator==(const Fingerprint& other) const {
        return size == other.size && checksum == other.checksum && link == other.link;
    }
};

Fingerprint fingerprintOf(const std::string& bytes, bool link = false);
// What stands at name in the directory open as dirfd, never following a link
// or blocking: the bytes of a regular file or the text of a link. False for
// anything else.
bool fingerprintAt(int dirfd, const std::string& name, Fingerprint& out);
bool matchesAt(int dirfd, const std::string& name, const Fingerprint& want);
// The bare name of path inside the directory open as dirfd, when path
// (however spelled) names an entry right in it.
bool nameInDirectory(int dirfd, const std::string& path, std::string& name);

struct IntentRecord {
    struct Replace {
        std::string working; // our working copy
        std::string target;  // the keyfile name it takes
        Fingerprint bytes;   // of the working copy, complete
        bool fresh = false;  // the target name was free before the save
    };
    struct Remove {
        std::string name;
        Fingerprint was; // what stood there when the save began
    };
    std::vector<Replace> replaces;
    std::vector<Remove> removals;
};

std::string formatIntent(const IntentRecord& record);
// False, with the reason, when text is not a whole record of this form or a
// name in it is neither one of our working copies nor a keyfile name.
bool parseIntent(const std::string& text, IntentRecord& record, std::string& why);

// The record of the version before: no header, whole paths, no fingerprints.
// It was written once every working copy it names was synced, and that
// version carried it forward at the next start.
struct EarlierIntentRecord {
    std::vector<std::pair<std::string, std::string>> replaces; // working copy, keyfile
    std::vector<std::string> removals;
};
// False, with the reason, when text is not a whole record of that form.
bool parseEarlierIntent(const std::string& text, EarlierIntentRecord& record, std::string& why);

// How the record in a directory turned out to be.
enum class IntentFound { None, Trusted, Untrusted };
// Reads the record in the directory open as dirfd without following a link or
// blocking; Untrusted, with the reason, for anything but a regular file of
// our own user, one name, not writable by group or others, at most a few KiB.
IntentFound readIntent(int dirfd, std::string& text, std::string& why);

// A name the locator may take for a profile.
bool isKeyfileName(const std::string& name);

#endif
