// Fuzzes ini_getstring over arbitrary file contents, section, key and default.
//
// Input: section NUL key NUL default NUL file-contents (missing parts are
// empty). An empty file part stands for a missing file when the default has
// an odd length.
//
// Always checked: no crash or sanitizer report; the result is the length of
// the NUL-terminated buffer contents and below the buffer size; null buffer,
// size 0 and null key return 0 and leave the buffer alone; reading never
// changes the file.
//
// Checked when the file is in the model's domain (no NUL byte, no line longer
// than 511 bytes): the value equals the line model's value as read (or the
// default, plain and cut), and a smaller buffer gets a prefix of it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "FuzzSupport.h"
#include "KeyfileModel.h"
#include "keyfile/keyfile.h"

namespace {

std::string dir;
std::string target;

using fuzzsupport::fail;
using fuzzsupport::slurp;

std::string readWith(const std::string& section, const std::string& key, const std::string& def,
                     int size) {
    char buf[INI_BUFFERSIZE + 8];
    std::memset(buf, 'X', sizeof buf);
    int n = ini_getstring(section.c_str(), key.c_str(), def.c_str(), buf, size, target.c_str());
    if (n < 0 || n >= size || buf[n] != '\0' || static_cast<std::size_t>(n) != std::strlen(buf)) {
        fail("result is not the length of the buffer contents");
    }
    for (int i = size; i < static_cast<int>(sizeof buf); ++i) {
        if (buf[i] != 'X') {
            fail("wrote past the buffer size");
        }
    }
    return std::string(buf, n);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dir = fuzzsupport::makeScratchDirectory("read");
    target = dir + "/ethernet.nmconnection";
    std::atexit([] {
        unlink(target.c_str());
        rmdir(dir.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fuzzsupport::Input input = fuzzsupport::splitInput(data, size);
    const std::string* parts = input.parts;
    const std::string& section = parts[0];
    const std::string& key = parts[1];
    const std::string& def = parts[2];
    std::string file = input.rest;

    // The same file is rewritten in place: a new one per input costs more
    // than the reads under test.
    bool absent = file.empty() && def.size() % 2 == 1;
    if (absent) {
        unlink(target.c_str());
    } else {
        fuzzsupport::spill(target, file);
    }

    char guard[4] = {'G', 'G', 'G', 'G'};
    if (ini_getstring(section.c_str(), key.c_str(), def.c_str(), nullptr, 10, target.c_str()) !=
            0 ||
        ini_getstring(section.c_str(), key.c_str(), def.c_str(), guard, 0, target.c_str()) != 0 ||
        ini_getstring(section.c_str(), nullptr, def.c_str(), guard, 4, target.c_str()) != 0 ||
        std::memcmp(guard, "GGGG", 4) != 0) {
        fail("guarded call did something");
    }

    std::string full = readWith(section, key, def, INI_BUFFERSIZE);
    std::string small = readWith(section, key, def, 100);
    std::string tiny = readWith(section, key, def, 2);
    readWith(section, key, def, 1);

    if (!absent && slurp(target) != file) {
        fail("reading changed the file");
    }

    if (absent || model::inModelDomain(file)) {
        std::string expected = def;
        if (!absent) {
            model::Location loc = model::locate(model::splitLines(file), section, key);
            if (loc.keyLine >= 0) {
                expected = loc.value;
            }
        }
        if (expected.size() > INI_BUFFERSIZE - 1) {
            expected.resize(INI_BUFFERSIZE - 1);
        }
        if (full != expected) {
            fail("value differs from the line model");
        }
        if (small != full.substr(0, 99) || tiny != full.substr(0, 1)) {
            fail("a smaller buffer does not get a prefix of the value");
        }
    }
    return 0;
}
