// The file names NetworkManager passes over when it loads profiles from the
// connection directory, the rule both the locator and the recovery follow;
// and the files it passes over whatever their name.
#ifndef ORVIK_KEYFILE_KEYFILENAMES_H
#define ORVIK_KEYFILE_KEYFILENAMES_H

#include <string>
#include <sys/stat.h>

// Hidden names, backups ('~'), temporaries (ending in '.' and six ASCII
// letters or digits, as mkstemp-made names do), certificates and keys (.pem,
// .der).
bool isIgnoredByNetworkManager(const std::string& name);

// Why NetworkManager would not load the regular file `status` describes as a
// profile of this run, whose own user (root on the device) stands for the
// user it requires: another owner, or any permission bit for group or
// others. Empty when it would load it.
std::string whyNetworkManagerRefuses(const struct stat& status);

#endif
