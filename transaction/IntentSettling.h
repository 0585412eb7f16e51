// The intent record an interrupted save left, settled: finished once an old
// profile is gone from its name, rolled back while every one is there, and
// left in place, with every name it gives, when neither can be done now.
// Every name is reached through a descriptor of its directory, never through
// a link. One line for each thing done or left: progress on standard output,
// problems on standard error.
#ifndef ORVIK_TRANSACTION_INTENTSETTLING_H
#define ORVIK_TRANSACTION_INTENTSETTLING_H

#include <set>
#include <string>

enum class IntentOutcome {
    Settled,   // no record stays: there was none, or it was carried out
    Ignored,   // a file there that the program did not make stays, unobeyed
    Stays,     // our record stays, as it could not be settled now
    Abandoned, // an old profile is gone and its replacement is not whole:
               // nothing more goes, and the record is removed
};

// Settles the record in the connection directory open as dirfd. When the
// record stays, `named` receives every name it gives (every working copy in
// the directory, for a record of ours this version cannot read): they stay
// with it, so that the next start that can finish, finishes.
IntentOutcome settleIntent(int dirfd, const std::string& directory,
                           std::set<std::string>* named = nullptr);

#endif
