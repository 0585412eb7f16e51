// What every start does before it locates the keyfiles, and what the settle
// program does at boot before NetworkManager loads the profiles: an intent
// record an interrupted save left is settled (transaction/IntentSettling.h),
// and our leftovers are removed, in the connection directory, beside the
// files its linked keyfiles point to, and beside the Ethernet record, where a
// killed save left what it set aside.
// Every name is reached through a descriptor of its directory, never through
// a link. One line for each thing done or left: progress on standard output,
// problems on standard error.
#ifndef ORVIK_TRANSACTION_RECOVERY_H
#define ORVIK_TRANSACTION_RECOVERY_H

#include <string>

// Where NetworkManager keeps the system's profiles.
extern const char* const kSystemConnectionDirectory;

// The record, then our leftovers. True when the directory is settled:
// nothing of ours that the recovery should have carried out or removed stays.
bool recoverConnectionDirectory(const std::string& directory);

// Our temporaries in directory, a world-writable one: only the exact form
// ".orvik-tmp-XXXXXX", a regular file of the program's own user, never
// reached through a link. True when none stays.
bool removeSetAsideRecords(const std::string& directory);

// Both, for the connection directory and the Ethernet record's directory, as
// every start does before it locates the keyfiles. True when all is settled.
bool recoverBeforeLocating(const std::string& connectionDirectory);

#endif
