// Where a key stands in a keyfile's text for NetworkManager, which matches
// section and key names exactly, merges sections of one name and takes the
// last line of a key; and whether the keyfile engine, which matches names in
// any case and takes the first match in the first section, agrees with it.
// Where it does not, a value is read from (and written to) NetworkManager's
// line here, by the engine's own rules for a value and a key line. Pure text
// functions over a whole file; lines end at line feeds.
#ifndef ORVIK_KEYFILE_KEYFILELINES_H
#define ORVIK_KEYFILE_KEYFILELINES_H

#include <cstddef>
#include <optional>
#include <string>

namespace keyfilelines {

// One key line: its first byte, its separator, and the byte after its line
// feed (or the end of the text).
struct Line {
    std::size_t begin = 0;
    std::size_t separator = 0;
    std::size_t end = 0;
};

struct Place {
    // The line NetworkManager takes; none when it sees no such key.
    std::optional<Line> line;
    // Where a line for the missing key goes so that NetworkManager reads it:
    // the end of the first section of exactly that name (before the next
    // header, or the end of the text); none when there is no such section.
    std::optional<std::size_t> sectionEnd;
    // No line or section of that name repeated or in another case: the
    // engine reads the same line (or none) and writes where NetworkManager
    // reads.
    bool engineAgrees = true;
};

Place locate(const std::string& text, const std::string& section, const std::string& key);

// The line's value as the engine's ini_getstring reads it (cut at ';' or '#'
// outside quotes, blanks and surrounding quotes taken off), at most `limit`
// bytes.
std::string engineValue(const std::string& text, const Line& line, std::size_t limit);
// As the engine's ini_getraw reads it: blanks after the separator and the
// line break removed, nothing else.
std::string rawValue(const std::string& text, const Line& line, std::size_t limit);

// The key line the engine writes for key and value, line feed included;
// `verbatim` as INI_PUT_VERBATIM.
std::string keyLine(const std::string& key, const std::string& value, bool verbatim);

// text with `keyline` at the place: over the line NetworkManager takes, else
// at the end of the section, else in a new section at the end of the text.
std::string withKeyLine(const std::string& text, const Place& place, const std::string& section,
                        const std::string& keyline);

} // namespace keyfilelines

#endif
