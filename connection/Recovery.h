// What every start does before it locates the keyfiles, and what the settle
// program does at boot before NetworkManager loads the profiles: an intent
// record an interrupted save left is settled, finished once an old profile is
// gone and rolled back until then, and our leftovers are removed, in the
// connection directory and beside the files its linked keyfiles point to.
// Every name is reached through a descriptor of its directory, never through
// a link. One line for each thing done or left: progress on standard output,
// problems on standard error.
#ifndef ORVIK_CONNECTION_RECOVERY_H
#define ORVIK_CONNECTION_RECOVERY_H

#include <string>

enum class IntentOutcome {
    Settled, // no record of ours stays: there was none, or it was carried out
    Stays,   // our record stays, as it could not be settled now
};

// Settles the record in the connection directory open as dirfd.
IntentOutcome settleIntent(int dirfd, const std::string& directory);

void recoverConnectionDirectory(const std::string& directory);

#endif
