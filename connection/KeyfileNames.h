// The file names NetworkManager passes over when it loads profiles from the
// connection directory, the rule both the locator and the recovery follow.
#ifndef ORVIK_CONNECTION_KEYFILENAMES_H
#define ORVIK_CONNECTION_KEYFILENAMES_H

#include <string>

// Ends in '.' and six ASCII letters or digits, as mkstemp-made names do.
bool hasTemporarySuffix(const std::string& name);

// Hidden names, backups ('~'), temporaries, certificates and keys (.pem, .der).
bool isIgnoredByNetworkManager(const std::string& name);

#endif
