#pragma once
// What several benchmarks share: the process's peak memory, and the large generated eToro
// statement written once, out of process.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <malloc.h>

#include "fixtures/workbooks.hpp"

namespace brelvik::bench {

// The data folder is fixed for the process once first used, so every benchmark of a program
// shares one root: a fresh temporary folder, set as BRELVIK_ROOT and removed at exit. The
// fetcher is held to loopback as under tests, so a measured build never waits on the network.
inline const std::filesystem::path& bench_root() {
    static const std::filesystem::path root = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "brelvik-bench-XXXXXX").string();
        const char* dir = ::mkdtemp(pattern.data());
        if (!dir) std::abort();
        ::setenv("BRELVIK_ROOT", dir, 1);
        ::setenv("BRELVIK_TESTING", "1", 1);
        // The environment outlives every static, so the folder is found again at exit from there.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(std::getenv("BRELVIK_ROOT"), ignored);
        });
        return std::filesystem::path(dir);
    }();
    return root;
}

// Peak resident memory since the last reset, in MB (Linux: VmHWM, reset through clear_refs).
inline void reset_peak() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

inline double peak_mb() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// The fixture builder's 100,000 activity rows and 20,000 closed positions, written to `path` by
// a child process, so the writer's memory never shows in the figures of the one measuring.
inline void write_large_statement(const std::filesystem::path& path) {
    pid_t child = ::fork();
    if (child == 0) {
        testing::write_etoro(path, testing::large_statement(100'000, 20'000));
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
}

}  // namespace brelvik::bench
