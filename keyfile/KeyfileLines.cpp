/*
 * Finds and rewrites one key line in a keyfile's text while keeping track of two readers that
 * match names differently. locate walks the text once, line by line, through parse and returns
 * byte offsets; the value readers and withKeyLine then work from those. The offsets hold for that
 * exact text, so after an edit the key must be located again. keyLine builds the new line within
 * the engine's size limits.
 */
#include "keyfile/KeyfileLines.h"
#include "keyfile/keyfile.h"

#include <cstring>
#include <strings.h>

namespace keyfilelines {

namespace {

// Bytes 1 to 32 count as blank, line feed and carriage return included, so trimming a line also
// drops its break. NUL and bytes from 0x80 up do not.
bool isSpace(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    return u >= 1 && u <= ' ';
}

std::size_t skipSpaces(const std::string& text, std::size_t from, std::size_t to) {
    while (from < to && isSpace(text[from])) {
        ++from;
    }
    return from;
}

std::size_t trimEnd(const std::string& text, std::size_t from, std::size_t to) {
    while (to > from && isSpace(text[to - 1])) {
        --to;
    }
    return to;
}

// The first (last) c in [from, to), or to: a search never leaves its line.
std::size_t findFirst(const std::string& text, std::size_t from, std::size_t to, char c) {
    const void* at = std::memchr(text.data() + from, c, to - from);
    return at == nullptr ? to : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
}

std::size_t findLast(const std::string& text, std::size_t from, std::size_t to, char c) {
    for (std::size_t i = to; i > from; --i) {
        if (text[i - 1] == c) {
            return i - 1;
        }
    }
    return to;
}

// A line by the engine's syntax: a header (any line opening with '['; only
// one with a ']' has a name), a key line with its name and separator, or
// anything else.
struct Parsed {
    enum Kind { Other, Header, Key } kind = Other;
    bool named = false;
    std::string name;
    std::size_t separator = 0;
};

Parsed parse(const std::string& text, std::size_t begin, std::size_t end) {
    Parsed p;
    const std::size_t start = skipSpaces(text, begin, end);
    if (start == end) {
        return p;
    }
    if (text[start] == '[') {
        p.kind = Parsed::Header;
        // The last ']' closes the name, so "[a]b]" is named "a]b". Without one the line is still a
        // header: it ends the section before it and matches no name.
        const std::size_t close = findLast(text, start + 1, end, ']');
        if (close != end) {
            const std::size_t nameStart = skipSpaces(text, start + 1, close);
            p.named = true;
            p.name = text.substr(nameStart, trimEnd(text, nameStart, close) - nameStart);
        }
        return p;
    }
    if (text[start] == ';' || text[start] == '#') {
        return p;
    }
    // '=' wins wherever it stands, and ':' separates only in a line without one: "a:b=c" has the
    // name "a:b".
    std::size_t sep = findFirst(text, start, end, '=');
    if (sep == end) {
        sep = findFirst(text, start, end, ':');
    }
    if (sep == end) {
        return p;
    }
    p.kind = Parsed::Key;
    p.separator = sep;
    p.name = text.substr(start, trimEnd(text, start, sep) - start);
    return p;
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The value of [from, to) without its line break.
std::string valueText(const std::string& text, std::size_t from, std::size_t to) {
    if (to > from && text[to - 1] == '\n') {
        --to;
    }
    return text.substr(from, to - from);
}

bool needsQuotes(const std::string& value) {
    return value.find_first_of("\";#") != std::string::npos ||
           (!value.empty() && value.back() == ' ');
}

} // namespace

Place locate(const std::string& text, const std::string& section, const std::string& key) {
    Place place;
    bool inAny = false;       // a section of the name in any case
    bool inExact = false;     // of exactly the name
    bool inFirstAny = false;  // the first of any case, the one the engine uses
    bool endingExact = false; // in the first exact one, whose end is not known yet
    int sections = 0;
    bool firstExact = false;
    int keys = 0;
    bool keyExact = false;
    bool keyInFirst = false;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        end = end == std::string::npos ? text.size() : end + 1;
        const Parsed p = parse(text, begin, end);
        if (p.kind == Parsed::Header) {
            // Done before the new header is judged: with sectionEnd already set, a second section
            // of the same name cannot restart the search and move the end.
            if (endingExact) {
                place.sectionEnd = begin;
                endingExact = false;
            }
            inAny = p.named && sameIgnoringCase(p.name, section);
            inExact = p.named && p.name == section;
            inFirstAny = inAny && sections == 0;
            if (inAny && sections++ == 0) {
                firstExact = inExact;
            }
            if (inExact && !place.sectionEnd) {
                endingExact = true;
            }
        } else if (p.kind == Parsed::Key) {
            if (inAny && sameIgnoringCase(p.name, key) && keys++ == 0) {
                keyExact = inExact && p.name == key;
                keyInFirst = inFirstAny;
            }
            if (inExact && p.name == key) {
                // Overwritten at each exact match, so the last one in any section of exactly this
                // name remains.
                place.line = Line{begin, p.separator, end};
            }
        }
        begin = end;
    }
    if (endingExact) {
        place.sectionEnd = text.size();
    }
    // With "method=auto" in "[ipv4]" and "method=manual" in a later "[IPv4]", keys is 2 and the
    // readers are taken to differ. A lone "Method=" differs too, as keyExact is false. Repeated
    // sections without the key agree when the first is exact.
    place.engineAgrees =
        sections == 0 || (firstExact && (keys == 0 || (keys == 1 && keyExact && keyInFirst)));
    return place;
}

std::string engineValue(const std::string& text, const Line& line, std::size_t limit) {
    const std::string all = valueText(text, line.separator + 1, line.end);
    std::size_t from = skipSpaces(all, 0, all.size());
    // Cut at the first ';' or '#' outside double quotes; an escaped or
    // doubled quote does not toggle.
    bool inside = false;
    std::size_t p = from;
    // In "a;b" ; note the first ';' stands inside quotes and is kept, and the second ends the
    // value. A quote that is never closed keeps the rest of the line.
    for (; p < all.size() && (inside || (all[p] != ';' && all[p] != '#')); ++p) {
        if ((all[p] == '"' || all[p] == '\\') && p + 1 < all.size() && all[p + 1] == '"') {
            ++p;
        } else if (all[p] == '"') {
            inside = !inside;
        }
    }
    std::size_t to = trimEnd(all, from, p);
    std::string value;
    // Only a value quoted at both ends is unwrapped, with \" and "" each becoming one quote; other
    // backslashes stay. The limit counts bytes after this step.
    const bool quoted = to - from >= 2 && all[from] == '"' && all[to - 1] == '"';
    if (!quoted) {
        value = all.substr(from, to - from);
    } else {
        for (std::size_t i = from + 1; i < to - 1;) {
            if ((all[i] == '\\' || all[i] == '"') && i + 1 < to - 1 && all[i + 1] == '"') {
                value += '"';
                i += 2;
            } else {
                value += all[i++];
            }
        }
    }
    return value.substr(0, limit);
}

std::string rawValue(const std::string& text, const Line& line, std::size_t limit) {
    std::string value = valueText(text, line.separator + 1, line.end);
    std::size_t from = 0;
    while (from < value.size() && (value[from] == ' ' || value[from] == '\t' ||
                                   value[from] == '\f' || value[from] == '\r')) {
        ++from;
    }
    value.erase(0, from);
    // A carriage return is dropped as half of a CR LF break; after a value on a last line without
    // a line feed it stays.
    if (!value.empty() && value.back() == '\r' && line.end > 0 && text[line.end - 1] == '\n') {
        value.pop_back();
    }
    return value.substr(0, limit);
}

std::string keyLine(const std::string& key, const std::string& value, bool verbatim) {
    std::string line = key.substr(0, INI_KEY_MAX) + "=";
    // Room for the value, as the engine's bounded copy counts it.
    const std::size_t room = INI_LINE_MAX - line.size() + 1;
    if (verbatim || !needsQuotes(value) || room < 3) {
        line += value.substr(0, room - 1);
    } else {
        // The closing quote is always written; an inner quote whose
        // backslash would not fit is dropped with the rest.
        std::string quoted = "\"";
        for (char c : value) {
            if (quoted.size() >= room - 2) {
                break;
            }
            if (c == '"') {
                // With room 10, the text before the closing quote may reach 8 bytes. An inner
                // quote needs two, so at 7 the value ends here; a lone backslash would escape the
                // closing quote.
                if (quoted.size() >= room - 3) {
                    break;
                }
                quoted += '\\';
            }
            quoted += c;
        }
        line += quoted + "\"";
    }
    return line + "\n";
}

std::string withKeyLine(const std::string& text, const Place& place, const std::string& section,
                        const std::string& keyline) {
    std::string result = text;
    if (place.line) {
        return result.replace(place.line->begin, place.line->end - place.line->begin, keyline);
    }
    const std::size_t at = place.sectionEnd ? *place.sectionEnd : text.size();
    std::string added = keyline;
    if (!place.sectionEnd) {
        added = "[" + section + "]\n" + added;
    }
    // A last line without a line feed would otherwise run into the new text, joining "method=auto"
    // and "dns=x" into one value.
    if (at == text.size() && !text.empty() && text.back() != '\n') {
        added = "\n" + added;
    }
    return result.insert(at, added);
}

} // namespace keyfilelines
