// The keyfile engine against GLib's GKeyFile on the same files, and the
// connection locator on directories of growing size. Every benchmark reports
// wall time: the writes wait for the disk.
#include <benchmark/benchmark.h>
#include <glib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "connection/ConnectionSettings.h"
#include "keyfile/keyfile.h"

namespace {

std::string scratchDir;
// A directory in memory: the same rewrites without waiting for the disk show
// the engine's own work.
std::string ramDir;

// A static Ethernet profile as it stands on the device: 30 lines.
const char* const profileHead = "[connection]\n"
                                "id=ethernet\n"
                                "uuid=6f0d1a2e-5b8c-4c1e-9a57-3f2b8d4e7a10\n"
                                "type=ethernet\n"
                                "autoconnect-priority=-999\n"
                                "interface-name=eth0\n"
                                "timestamp=1718000000\n"
                                "permissions=\n"
                                "\n"
                                "[ethernet]\n"
                                "auto-negotiate=true\n"
                                "mac-address-blacklist=\n"
                                "\n";
const char* const profileTail = "[ipv4]\n"
                                "method=manual\n"
                                "address1=192.168.1.10/24,192.168.1.1\n"
                                "dns=8.8.8.8;\n"
                                "dns-search=\n"
                                "may-fail=true\n"
                                "route-metric=100\n"
                                "\n"
                                "[ipv6]\n"
                                "addr-gen-mode=stable-privacy\n"
                                "method=auto\n"
                                "\n"
                                "[proxy]\n"
                                "method=none\n"
                                "\n"
                                "[user]\n";
const int profileLines = 30;

const char* const addressA = "192.168.1.10/24,192.168.1.1"; // as in the profile
const char* const addressB = "10.0.0.20/8,10.0.0.1";        // other length: rewrite
const char* const addressC = "192.168.1.11/24,192.168.1.1"; // same length: in place

// The profile grown to `lines` lines by sections of settings the program does
// not touch, placed before [ipv4] so that the value read or written sits
// behind most of the file.
std::string profileText(int lines) {
    std::string text = profileHead;
    int padding = lines - profileLines;
    for (int section = 0; padding > 0; ++section) {
        text += "[vpn-data-" + std::to_string(section) + "]\n";
        --padding;
        for (int key = 0; key < 8 && padding > 1; ++key, --padding)
            text += "option-" + std::to_string(key) + "=value-" + std::to_string(section) + "-" +
                    std::to_string(key) + "\n";
        if (padding > 0) {
            text += "\n";
            --padding;
        }
    }
    text += profileTail;
    text += "org.example.note=bench\n";
    return text;
}

void writeFileText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    chmod(path.c_str(), 0600);
}

std::string freshProfile(const std::string& name, int lines, const std::string& dir = scratchDir) {
    const std::string path = dir + "/" + name;
    writeFileText(path, profileText(lines));
    return path;
}

GKeyFile* loadKeyFile(const std::string& path, GKeyFileFlags flags) {
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    if (!g_key_file_load_from_file(file, path.c_str(), flags, &error)) {
        std::fprintf(stderr, "GKeyFile load failed: %s\n", error->message);
        g_error_free(error);
        std::exit(1);
    }
    return file;
}

// Load, set, save: how a GKeyFile program changes one value and keeps every
// comment and unknown group.
void gkeyfileSet(const std::string& path, const char* value) {
    GKeyFile* file =
        loadKeyFile(path, GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS));
    g_key_file_set_string(file, "ipv4", "address1", value);
    GError* error = nullptr;
    if (!g_key_file_save_to_file(file, path.c_str(), &error)) {
        std::fprintf(stderr, "GKeyFile save failed: %s\n", error->message);
        g_error_free(error);
        std::exit(1);
    }
    g_key_file_free(file);
}

void engineSet(const std::string& path, const char* value) {
    if (ini_puts("ipv4", "address1", value, path.c_str()) != 1) {
        std::fprintf(stderr, "ini_puts failed on %s\n", path.c_str());
        std::exit(1);
    }
}

void checkRead(const std::string& got, const char* want, const char* who) {
    if (got != want) {
        std::fprintf(stderr, "%s read \"%s\", expected \"%s\"\n", who, got.c_str(), want);
        std::exit(1);
    }
}

void BM_Read_Engine(benchmark::State& state) {
    const std::string path = freshProfile("read-engine", int(state.range(0)));
    char buffer[100];
    for (auto _ : state) {
        ini_getstring("ipv4", "address1", "", buffer, sizeof buffer, path.c_str());
        benchmark::DoNotOptimize(buffer);
    }
    checkRead(buffer, addressA, "ini_getstring");
}

void BM_Read_GKeyFile(benchmark::State& state) {
    const std::string path = freshProfile("read-gkeyfile", int(state.range(0)));
    std::string last;
    for (auto _ : state) {
        GKeyFile* file = loadKeyFile(path, G_KEY_FILE_NONE);
        gchar* value = g_key_file_get_string(file, "ipv4", "address1", nullptr);
        benchmark::DoNotOptimize(value);
        last = value ? value : "";
        g_free(value);
        g_key_file_free(file);
    }
    checkRead(last, addressA, "GKeyFile");
}

// The value changes length on every call, so every call rewrites the file.
double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The value changes length on every call, so every call rewrites the file.
// On disk the time is mostly the wait for fsync, which swings with whatever
// else the machine writes: the two take turns, one write each, so that both
// meet the same disk, and each reports the median of its own writes.
void BM_RewritePaired(benchmark::State& state) {
    const int lines = int(state.range(0));
    const std::string enginePath = freshProfile("rewrite-engine", lines);
    const std::string gkeyfilePath = freshProfile("rewrite-gkeyfile", lines);
    std::vector<double> engine, gkeyfile;
    bool flip = false;
    for (auto _ : state) {
        const char* value = (flip = !flip) ? addressB : addressA;
        const auto start = std::chrono::steady_clock::now();
        engineSet(enginePath, value);
        const auto middle = std::chrono::steady_clock::now();
        gkeyfileSet(gkeyfilePath, value);
        const auto end = std::chrono::steady_clock::now();
        engine.push_back(std::chrono::duration<double, std::micro>(middle - start).count());
        gkeyfile.push_back(std::chrono::duration<double, std::micro>(end - middle).count());
    }
    state.counters["engine_us"] = medianOf(engine);
    state.counters["gkeyfile_us"] = medianOf(gkeyfile);
}

void BM_RewriteRam_Engine(benchmark::State& state) {
    const std::string path = freshProfile("rewrite-engine", int(state.range(0)), ramDir);
    bool flip = false;
    for (auto _ : state) {
        engineSet(path, (flip = !flip) ? addressB : addressA);
    }
}

void BM_RewriteRam_GKeyFile(benchmark::State& state) {
    const std::string path = freshProfile("rewrite-gkeyfile", int(state.range(0)), ramDir);
    bool flip = false;
    for (auto _ : state) {
        gkeyfileSet(path, (flip = !flip) ? addressB : addressA);
    }
}

// Same length: the engine overwrites the line where it stands.
void BM_InPlace_Engine(benchmark::State& state) {
    const std::string path = freshProfile("inplace-engine", int(state.range(0)));
    bool flip = false;
    for (auto _ : state) {
        engineSet(path, (flip = !flip) ? addressC : addressA);
    }
}

void BM_InPlace_GKeyFile(benchmark::State& state) {
    const std::string path = freshProfile("inplace-gkeyfile", int(state.range(0)));
    bool flip = false;
    for (auto _ : state) {
        gkeyfileSet(path, (flip = !flip) ? addressC : addressA);
    }
}

// The value the key already holds: the engine leaves the file alone.
void BM_Unchanged_Engine(benchmark::State& state) {
    const std::string path = freshProfile("unchanged-engine", int(state.range(0)));
    for (auto _ : state) {
        engineSet(path, addressA);
    }
}

void BM_Unchanged_GKeyFile(benchmark::State& state) {
    const std::string path = freshProfile("unchanged-gkeyfile", int(state.range(0)));
    for (auto _ : state) {
        gkeyfileSet(path, addressA);
    }
}

// A connection directory of `count` profiles, none of them Ethernet or Wi-Fi,
// so that both searches at start-up read every file: the worst case.
std::string connectionDirectory(int count) {
    const std::string dir = scratchDir + "/connections-" + std::to_string(count);
    std::filesystem::create_directories(dir);
    std::string text = profileText(profileLines);
    const std::string from = "type=ethernet\n";
    text.replace(text.find(from), from.size(), "type=vpn\n");
    for (int i = 0; i < count; ++i)
        writeFileText(dir + "/vpn-" + std::to_string(i) + ".nmconnection", text);
    return dir;
}

// The locator prints its findings; they would swamp the report.
class SilenceStdout {
public:
    SilenceStdout() {
        std::cout.flush();
        std::fflush(stdout);
        saved = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~SilenceStdout() {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
    SilenceStdout(const SilenceStdout&) = delete;
    SilenceStdout& operator=(const SilenceStdout&) = delete;

private:
    int saved;
};

void BM_Init_Directory(benchmark::State& state) {
    const std::string dir = connectionDirectory(int(state.range(0)));
    setenv("ORVIK_NETWORKMANAGER_DEBUG_PATH", dir.c_str(), 1);
    ConnectionSettings& settings = ConnectionSettings::getInstance();
    {
        SilenceStdout quiet;
        for (auto _ : state) {
            settings.init(1);
        }
    }
    if (settings.getDirectoryPath() != dir || !settings.getEthernetPath().empty()) {
        std::fprintf(stderr, "init did not search %s as expected\n", dir.c_str());
        std::exit(1);
    }
}

// Three files of `kib` KiB each of short lines that are no key (no '=' or
// ':'), none of them Ethernet or Wi-Fi: the locator reads each one whole, and
// the check for repeated keys looks at each line once, so the time grows
// with the size, not with its square.
void BM_Init_ShortLines(benchmark::State& state) {
    const std::size_t bytes = std::size_t(state.range(0)) << 10;
    const std::string dir = scratchDir + "/short-lines-" + std::to_string(state.range(0));
    std::filesystem::create_directories(dir);
    std::string text = "[connection]\n";
    while (text.size() + 8 <= bytes)
        text += "abcdefg\n";
    for (int i = 0; i < 3; ++i)
        writeFileText(dir + "/large-" + std::to_string(i) + ".nmconnection", text);
    setenv("ORVIK_NETWORKMANAGER_DEBUG_PATH", dir.c_str(), 1);
    ConnectionSettings& settings = ConnectionSettings::getInstance();
    {
        SilenceStdout quiet;
        for (auto _ : state) {
            settings.init(1);
        }
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(int64_t(state.iterations()) * 3 * int64_t(text.size()));
}

const auto sizes = {30, 300, 3000};

void fileSizes(benchmark::internal::Benchmark* b) {
    for (int lines : sizes)
        b->Arg(lines);
    b->UseRealTime();
}

BENCHMARK(BM_Read_Engine)->Apply(fileSizes);
BENCHMARK(BM_Read_GKeyFile)->Apply(fileSizes);
BENCHMARK(BM_RewritePaired)->Apply(fileSizes);
BENCHMARK(BM_RewriteRam_Engine)->Apply(fileSizes);
BENCHMARK(BM_RewriteRam_GKeyFile)->Apply(fileSizes);
BENCHMARK(BM_InPlace_Engine)->Arg(30)->UseRealTime();
BENCHMARK(BM_InPlace_GKeyFile)->Arg(30)->UseRealTime();
BENCHMARK(BM_Unchanged_Engine)->Arg(30)->UseRealTime();
BENCHMARK(BM_Unchanged_GKeyFile)->Arg(30)->UseRealTime();
BENCHMARK(BM_Init_Directory)->Arg(10)->Arg(100)->Arg(1000)->UseRealTime();
BENCHMARK(BM_Init_ShortLines)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->UseRealTime()
    ->Complexity(benchmark::oN);

std::string makeScratch(const std::string& base) {
    std::string pattern = base + "/orvik-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror(("mkdtemp in " + base).c_str());
        std::exit(1);
    }
    return pattern;
}

} // namespace

int main(int argc, char** argv) {
    const char* base = std::getenv("TMPDIR");
    const char* ram = std::getenv("ORVIK_BENCH_RAM_DIR");
    scratchDir = makeScratch(base && *base ? base : "/tmp");
    ramDir = makeScratch(ram && *ram ? ram : "/dev/shm");

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::error_code ignored;
    std::filesystem::remove_all(scratchDir, ignored);
    std::filesystem::remove_all(ramDir, ignored);
    return 0;
}
