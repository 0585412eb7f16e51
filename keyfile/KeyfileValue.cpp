/*
 * Turns the raw text of a stored value into the bytes it stands for and back, and checks a name or
 * password typed by a user. Decoding drops leading blanks and resolves escapes; an SSID is first
 * tried as a list of byte values and read as a string only if that fails. The decoded bytes then
 * go through the UTF-8 walk that decides whether they can be shown, and the checks on typed values
 * use the same walk. The functions share no state, so they can be called in any order.
 */
#include "keyfile/KeyfileValue.h"

#include <cstddef>
#include <cstdint>

namespace keyfilevalue {

namespace {

// The blanks the key-file reader drops before a value and around the
// elements of a byte list; a vertical tab is not one of them.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Returns raw.size() for an empty or all-blank value, which substr accepts as a start and which
// ends decodeString's loop at once.
std::size_t firstNonBlank(const std::string& raw) {
    std::size_t i = 0;
    while (i < raw.size() && isBlank(raw[i])) {
        ++i;
    }
    return i;
}

// Code points of a UTF-8 text; false when it is not valid UTF-8 (overlong
// forms, surrogates and values beyond U+10FFFF included).
template <typename Visit> bool forEachCodePoint(const std::string& bytes, Visit visit) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char lead = static_cast<unsigned char>(bytes[i]);
        std::uint32_t cp = 0;
        std::size_t extra = 0;
        if (lead < 0x80) {
            cp = lead;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            // The lead byte gives the top bits and each following byte adds six: C3 A9 starts as
            // 3, then (3 << 6) | 0x29 gives U+00E9.
            cp = lead & 0x1Fu;
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            cp = lead & 0x0Fu;
            extra = 2;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            cp = lead & 0x07u;
            extra = 3;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused here, before the loop below would
        // index past it. The subtraction cannot wrap because i is below the size.
        if (bytes.size() - i <= extra) {
            return false;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            const unsigned char c = static_cast<unsigned char>(bytes[i + k]);
            if ((c & 0xC0u) != 0x80u) {
                return false;
            }
            cp = (cp << 6) | (c & 0x3Fu);
        }
        // Two-byte forms need no overlong test, as leads C0 and C1 were already refused. E0 80 AF
        // would give 0x2F, below 0x800, and fails here.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        // The visitor runs before the later bytes are checked, so on a false return it has already
        // seen the valid beginning of the text.
        visit(cp);
        i += extra + 1;
    }
    return true;
}

bool isControl(std::uint32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

bool hasControl(const std::string& bytes) {
    for (unsigned char c : bytes) {
        if (c < 0x20 || c == 0x7F) {
            return true;
        }
    }
    // C1 controls are two-byte sequences starting with 0xC2.
    bool found = false;
    // The walk stops at the first malformed sequence, so C1 controls are found throughout only
    // when the text is valid UTF-8.
    forEachCodePoint(bytes, [&found](std::uint32_t cp) { found = found || isControl(cp); });
    return found;
}

// "67;97;": decimal values 0 to 255 of one to three digits, each ended by
// ';', with blanks around any of them. Anything else (an empty or too long
// element, no final ';') is read as a string instead.
bool byteList(const std::string& raw, std::string& bytes) {
    std::size_t end = raw.size();
    while (end > 0 && isBlank(raw[end - 1])) {
        --end;
    }
    if (end == 0 || raw[end - 1] != ';') {
        return false;
    }
    bytes.clear();
    std::size_t from = 0;
    while (from < end) {
        // The search always succeeds: from is below end, and the byte at end - 1 is a ';'.
        const std::size_t semicolon = raw.find(';', from);
        std::size_t first = from;
        std::size_t last = semicolon;
        while (first < last && isBlank(raw[first])) {
            ++first;
        }
        while (last > first && isBlank(raw[last - 1])) {
            --last;
        }
        // The limit of three characters also keeps the sum below at 999 or less, so it cannot
        // overflow before the range test.
        if (last == first || last - first > 3) {
            return false;
        }
        unsigned value = 0;
        for (std::size_t i = first; i < last; ++i) {
            if (raw[i] < '0' || raw[i] > '9') {
                return false;
            }
            value = value * 10 + static_cast<unsigned>(raw[i] - '0');
        }
        if (value > 255) {
            return false;
        }
        // A later bad element still makes the function return false with these bytes left in
        // place, so the caller has to clear them.
        bytes += static_cast<char>(value);
        from = semicolon + 1;
    }
    return true;
}

} // namespace

bool decodeString(const std::string& raw, std::string& text) {
    text.clear();
    bool valid = true;
    for (std::size_t i = firstNonBlank(raw); i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            text += raw[i];
            continue;
        }
        if (i + 1 == raw.size()) {
            return false; // a final lone backslash stands for nothing
        }
        // Taking the second character here keeps it from being read again: two backslashes and an
        // 's' give a backslash and an 's', not a space.
        const char next = raw[++i];
        switch (next) {
        case 's':
            text += ' ';
            break;
        case 't':
            text += '\t';
            break;
        case 'n':
            text += '\n';
            break;
        case 'r':
            text += '\r';
            break;
        case '\\':
            text += '\\';
            break;
        default:
            text += '\\';
            text += next;
            // Decoding goes on after an undefined escape, so text still receives the whole lenient
            // reading. decodeSsid relies on this to find "\;" intact.
            valid = false;
        }
    }
    return valid;
}

std::string encodeString(const std::string& text) {
    std::string raw;
    raw.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
        case '\\':
            raw += "\\\\";
            break;
        case '\t':
            raw += "\\t";
            break;
        case '\n':
            raw += "\\n";
            break;
        case '\r':
            raw += "\\r";
            break;
        case ' ':
            // Readers drop blanks after the '='; only the first needs the escape.
            raw += i == 0 ? "\\s" : " ";
            break;
        default:
            raw += c;
        }
    }
    return raw;
}

Decoded decodeSsid(const std::string& raw) {
    Decoded result;
    const std::string value = raw.substr(firstNonBlank(raw));
    if (!byteList(value, result.value)) {
        std::string text;
        decodeString(value, text); // the SSID takes the lenient reading
        result.value.clear();
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Only a backslash directly before ';' is dropped; one before another character stays
            // part of the name.
            if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == ';') {
                ++i;
            }
            result.value += text[i];
        }
    }
    result.showable = isShowableText(result.value);
    return result;
}

// The ';' is escaped first, then encodeString doubles that backslash. The name 67; is stored as
// 67\\; whose element has four characters, so byteList refuses it and it stays a string;
// decodeString then gives 67\; and decodeSsid gives 67; again.
std::string encodeSsid(const std::string& ssid) {
    std::string escaped;
    escaped.reserve(ssid.size() + 4);
    for (char c : ssid) {
        if (c == ';') {
            escaped += '\\';
        }
        escaped += c;
    }
    return encodeString(escaped);
}

Decoded decodePassword(const std::string& raw) {
    Decoded result;
    if (!decodeString(raw, result.value)) {
        // The partial reading is discarded and showable keeps its default of false, so the caller
        // gets no piece of the password.
        result.value.clear();
        return result;
    }
    result.showable = isShowableText(result.value);
    return result;
}

std::string encodePassword(const std::string& password) {
    return encodeString(password);
}

bool isShowableText(const std::string& bytes) {
    // Validity is tested first because hasControl can examine the whole text only when it is valid
    // UTF-8. Empty text passes.
    return forEachCodePoint(bytes, [](std::uint32_t) {}) && !hasControl(bytes);
}

std::string ssidProblem(const std::string& ssid) {
    if (ssid.empty() || ssid.size() > 32) {
        return "must be 1 to 32 bytes long";
    }
    if (!isShowableText(ssid)) {
        return "must not contain control characters";
    }
    return "";
}

std::string passwordProblem(const std::string& password, bool openAllowed) {
    if (!isShowableText(password)) {
        return "must not contain control characters";
    }
    const char* const rule =
        openAllowed
            ? "must be empty for an open network, 8 to 63 characters, or 64 hexadecimal digits"
            : "must be 8 to 63 characters, or 64 hexadecimal digits: the network is protected "
              "by a key";
    if (password.empty()) {
        return openAllowed ? "" : rule;
    }
    // This has to come before the length rule, which refuses 64 bytes. A 64-character text with a
    // 'g' in it falls through and is refused there.
    if (password.size() == 64 &&
        password.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
        return "";
    }
    // Characters and bytes are limited separately: eight two-byte letters pass with 16 bytes,
    // while forty of them are within 63 characters but take 80 bytes and are refused.
    std::size_t characters = 0;
    forEachCodePoint(password, [&characters](std::uint32_t) { ++characters; });
    // WPA takes a passphrase of at most 63 bytes.
    if (characters < 8 || characters > 63 || password.size() > 63) {
        return rule;
    }
    return "";
}

std::string wifiMode(const std::string& raw) {
    std::string mode;
    // The result is ignored, so a mode with an undefined escape keeps its lenient reading; a value
    // of blanks alone decodes to empty and takes the default.
    decodeString(raw, mode);
    return mode.empty() ? "infrastructure" : mode;
}

} // namespace keyfilevalue
