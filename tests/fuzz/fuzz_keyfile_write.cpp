// Fuzzes ini_puts over arbitrary file contents, section, key and value.
//
// Input: section NUL key NUL value NUL file-contents (missing parts are
// empty). An empty file part stands for a missing file when the value has an
// odd length. A section of even length is written as the program writes:
// the key left one line (INI_PUT_ONE_LINE) and unsynced, as into a working
// copy; one of odd length with plain ini_puts.
//
// Always checked: no crash or sanitizer report; no temporary or other file is
// left beside the target. A section, key or value with a line feed cannot be
// written as one line: the call must report failure and leave the file as it
// was. Anything else must succeed in this writable directory.
//
// Checked when the old file is in the model's domain (no NUL byte, no line
// longer than 511 bytes) and section, key and value hold no line break and
// fit one line: the new file is byte for byte what the line model predicts,
// i.e. every other line keeps its bytes and its place (and, for a one-line
// write, every other line of the key is gone).
//
// Checked in addition when section, key and value are ones a key line can
// carry (model::isCarriableName / isCarriableValue): reading the key gives the
// value back; every other key of the old file reads as before; a second write
// of the same value leaves the file untouched.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "FuzzSupport.h"
#include "KeyfileModel.h"
#include "keyfile/keyfile.h"

namespace {

std::string dir;
std::string target;

using fuzzsupport::fail;
using fuzzsupport::slurp;

using fuzzsupport::spill;

std::vector<std::string> entries() {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        fail("scratch directory vanished");
    }
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            names.push_back(e->d_name);
        }
    }
    closedir(d);
    return names;
}

void clearDir() {
    for (const std::string& name : entries()) {
        std::string p = dir + "/" + name;
        if (unlink(p.c_str()) != 0) {
            rmdir(p.c_str());
        }
    }
}

std::string read(const std::string& section, const std::string& key) {
    char buf[INI_BUFFERSIZE];
    std::memset(buf, 'X', sizeof buf);
    int n =
        ini_getstring(section.c_str(), key.c_str(), "\x01missing", buf, sizeof buf, target.c_str());
    if (n < 0 || n >= INI_BUFFERSIZE || static_cast<std::size_t>(n) != std::strlen(buf)) {
        fail("ini_getstring length does not match its buffer");
    }
    return std::string(buf, n);
}

struct KeyRef {
    std::string section;
    std::string key;
};

// Every (section, key) the read side can address in the file, first sections
// only, capped to keep iterations fast.
std::vector<KeyRef> keysOf(const std::string& file) {
    std::vector<KeyRef> keys;
    std::string section;
    std::vector<std::string> seen;
    for (const std::string& line : model::splitLines(file)) {
        std::string name;
        std::string raw;
        if (model::isHeader(line, name)) {
            section = name;
        } else if (model::isKeyLine(line, name, raw) && !model::startsSection(line)) {
            keys.push_back({section, name});
        }
        if (keys.size() >= 24) {
            break;
        }
    }
    return keys;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dir = fuzzsupport::makeScratchDirectory("write");
    target = dir + "/wlan0.nmconnection";
    std::atexit([] {
        clearDir();
        rmdir(dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzzsupport::Input input = fuzzsupport::splitInput(data, size);
    const std::string* parts = input.parts;
    const std::string& section = parts[0];
    const std::string& key = parts[1];
    const std::string& value = parts[2];
    std::string old = input.rest;

    // Every run leaves at most the target (checked below), so resetting it
    // resets the directory.
    bool absent = old.empty() && value.size() % 2 == 1;
    if (absent) {
        unlink(target.c_str());
    } else {
        spill(target, old);
    }
    const bool oneLine = section.size() % 2 == 0;
    const int flags = oneLine ? INI_PUT_ONE_LINE : 0;
    auto write = [&] {
        return flags == 0 ? ini_puts(section.c_str(), key.c_str(), value.c_str(), target.c_str())
                          : ini_puts_flags(section.c_str(), key.c_str(), value.c_str(),
                                           target.c_str(), flags);
    };

    bool inDomain = model::inModelDomain(old) && section.size() <= 100 && key.size() <= 100 &&
                    (section + key + value).find('\n') == std::string::npos &&
                    model::formatKeyLine(key, value).size() - 1 <= 509;
    bool carriable = inDomain && model::isCarriableName(section, false) &&
                     model::isCarriableName(key, true) && model::isCarriableValue(key, value);

    std::vector<KeyRef> others;
    std::vector<std::string> before;
    if (carriable) {
        // The engine's reading of the old file is the model's (the read
        // target checks that), so the model gives it without touching a file.
        const std::vector<std::string> oldLines = model::splitLines(old);
        for (const KeyRef& k : keysOf(old)) {
            if (model::sameName(k.section, section) && model::sameName(k.key, key)) {
                continue;
            }
            const model::Location loc = model::locate(oldLines, k.section, k.key);
            others.push_back(k);
            before.push_back(loc.keyLine >= 0 ? loc.value : "\x01missing");
        }
    }

    const bool unwritable = (section + key + value).find('\n') != std::string::npos;
    const int result = write();
    std::vector<std::string> left = entries();
    if (unwritable) {
        if (result != 0) {
            fail("a line feed in a name or value was written");
        }
        if (absent ? !left.empty() : (left.size() != 1 || slurp(target) != old)) {
            fail("a refused write changed the directory");
        }
        return 0;
    }
    if (result != 1) {
        fail("ini_puts reported failure in a writable directory");
    }
    if (left.size() != 1 || left[0] != "wlan0.nmconnection") {
        fail("something besides the keyfile is left in the directory");
    }
    std::string now = slurp(target);

    if (inDomain) {
        std::vector<std::string> expected;
        if (absent) {
            expected.push_back((section.empty() ? "" : "[" + section + "]\n") +
                               model::formatKeyLine(key, value));
        } else {
            expected = oneLine ? model::expectedAfterOneLineWrite(old, section, key, value)
                               : model::expectedAfterWrite(old, section, key, value);
        }
        bool match = false;
        for (const std::string& e : expected) {
            match = match || e == now;
        }
        if (!match) {
            fail("rewritten file differs from the line model");
        }
    }
    if (carriable) {
        if (read(section, key) != value) {
            fail("value does not read back");
        }
        for (std::size_t i = 0; i < others.size(); ++i) {
            if (read(others[i].section, others[i].key) != before[i]) {
                fail("another key changed its value");
            }
        }
        struct stat st1 {};
        stat(target.c_str(), &st1);
        if (write() != 1 || slurp(target) != now) {
            fail("writing the same value again changed the file");
        }
        struct stat st2 {};
        stat(target.c_str(), &st2);
        if (st1.st_ino != st2.st_ino) {
            fail("writing the same value again replaced the file");
        }
    }
    return 0;
}
