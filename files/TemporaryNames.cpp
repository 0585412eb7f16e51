/*
 * Builds names for temporaries and tells by spelling alone whether a name has the form of one;
 * nothing here touches the file system. Random names are made as a stem whose last six characters
 * are left to mkostemp, and recognised by that stem, their length and an ASCII alphanumeric tail.
 * A change to the prefix, a separator or the tail's length has to reach both sides, or leftovers
 * would go unrecognised.
 */
#include "files/TemporaryNames.h"

#include <climits>
#include <cstdio>
#include <cstring>

namespace {

bool isRandomCharacter(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    // The ranges are spelled out because isalnum depends on the locale.
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// Six random characters, as mkostemp makes them, end base after a '.' or '-'
// and the prefix.
bool isOurTemporaryBase(const char* base) {
    const size_t len = strlen(base);
    const size_t prefix = strlen(DURABLE_PREFIX);
    // The length test keeps the separator apart from the prefix's own '-': ".orvik-abcdef" has 13
    // characters, and index 13 - 7 = 6 would hit that dash. ".orvik-tmp-a1B2c3" has 17, with its
    // separator at index 10.
    if (strncmp(base, DURABLE_PREFIX, prefix) != 0 || len < prefix + 7 ||
        (base[len - 7] != '.' && base[len - 7] != '-')) {
        return false;
    }
    for (size_t i = len - 6; i < len; ++i) {
        if (!isRandomCharacter(base[i])) {
            return false;
        }
    }
    return true;
}

const char* baseOf(const char* path) {
    const char* slash = strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

bool hasRandomTail(const std::string& name, std::size_t from, std::size_t count) {
    if (name.size() != from + count) {
        return false;
    }
    for (std::size_t i = from; i < name.size(); ++i) {
        if (!isRandomCharacter(name[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

void durable_temp_stem(const char* path, const char* target, char* stem) {
    const char* base = baseOf(target);
    const size_t len = strlen(base);
    const size_t prefix = strlen(DURABLE_PREFIX);
    if (isOurTemporaryBase(base)) {
        memcpy(stem, base, len - 6);
        stem[len - 6] = '\0';
    } else if (strcmp(path, target) != 0) {
        // Room for the prefix, the '.' and the six characters.
        const size_t kept = len < NAME_MAX - prefix - 7 ? len : NAME_MAX - prefix - 7;
        // With a NAME_MAX of 255, kept is at most 241, and 7 + 241 + 1 + 6 fills the 255 exactly.
        snprintf(stem, NAME_MAX + 1, DURABLE_PREFIX "%.*s.", static_cast<int>(kept), base);
    } else {
        strcpy(stem, DURABLE_TEMP_STEM);
    }
}

int durable_is_temporary(const char* path) {
    return isOurTemporaryBase(baseOf(path)) ? 1 : 0;
}

int durable_tilde_name(const char* target, char* temp) {
    const size_t len = strlen(target);
    if (len == 0 || target[len - 1] == '~') {
        return 0;
    }
    memcpy(temp, target, len + 1);
    temp[len - 1] = '~';
    return 1;
}

namespace durable {

const char* const kEarlierSaveDirectory = DURABLE_PREFIX "save";

bool isWorkingCopyName(const std::string& name) {
    static const std::string stem = DURABLE_TEMP_STEM;
    return name.compare(0, stem.size(), stem) == 0 && hasRandomTail(name, stem.size(), 6);
}

bool isTemporaryOf(const std::string& name, const std::string& stem) {
    if (name.size() <= stem.size() || name.compare(0, stem.size(), stem) != 0) {
        return false;
    }
    if (name.back() == '~') {
        // ".orvik-tmp-a1B2c3" yields ".orvik-tmp-a1B2c~", so five random characters remain before
        // the '~'.
        return hasRandomTail(name.substr(0, name.size() - 1), stem.size(), 5);
    }
    return hasRandomTail(name, stem.size(), 6);
}

bool isEngineTemporary(const std::string& name, const std::set<std::string>& names) {
    if (name.size() < 2 || name.back() != '~') {
        return false;
    }
    const std::string stem = name.substr(0, name.size() - 1);
    // "home.nmconnection" yields "home.nmconnectio~"; this ending is enough by itself, even when
    // the keyfile is not among names.
    if (stem.size() >= 12 && stem.compare(stem.size() - 12, 12, ".nmconnectio") == 0) {
        return true;
    }
    for (const std::string& other : names) {
        // Other keyfiles need a sibling of equal length that differs only in its last character:
        // "wifi~" counts as a temporary when "wifi1" is present.
        if (other.size() == name.size() && other.back() != '~' &&
            other.compare(0, stem.size(), stem) == 0) {
            return true;
        }
    }
    return false;
}

bool isEarlierSaveCopyName(const std::string& name) {
    // The size is tested first, as size() - 7 would wrap around for a shorter name.
    return name.size() >= 7 && name[name.size() - 7] == '.' &&
           hasRandomTail(name, name.size() - 6, 6);
}

std::string temporaryTemplateIn(const std::string& directory) {
    return directory + "/" DURABLE_TEMP_STEM "XXXXXX";
}

} // namespace durable
