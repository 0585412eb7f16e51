// The quote fix-up of the list values: the engine encloses a value holding
// ';' in double quotes, and NetworkManager would keep them as part of the
// value. A pure text rule over a keyfile's whole text; no files.
#ifndef ORVIK_KEYFILE_LISTQUOTES_H
#define ORVIK_KEYFILE_LISTQUOTES_H

#include <string>

// Every line that mentions one of the list keys loses its double quotes,
// except the SSID and password lines, which hold what the operator typed;
// every line ends with a line feed.
std::string unquoteListValuesText(const std::string& text);

#endif
