// Scaffolding shared by the keyfile fuzz targets: a scratch directory with one
// target file, whole-file reads and writes, and a loud stop when a checked
// property does not hold.
#ifndef ORVIK_TESTS_FUZZ_FUZZSUPPORT_H
#define ORVIK_TESTS_FUZZ_FUZZSUPPORT_H

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzzsupport {

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "PROPERTY VIOLATED: %s\n", what);
    std::abort();
}

inline std::string slurp(const std::string& path) {
    std::string out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        return out;
    }
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        out.append(buf, n);
    }
    std::fclose(f);
    return out;
}

inline void spill(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        fail("cannot prepare the input file");
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A fresh directory under $TMPDIR named after the target.
inline std::string makeScratchDirectory(const char* purpose) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(base && *base ? base : "/tmp") + "/orvik-fuzz-" + purpose + "-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) {
        fail("mkdtemp");
    }
    return tmpl;
}

} // namespace fuzzsupport

#endif
