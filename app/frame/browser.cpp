#include "frame/browser.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>
#include <vector>

#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

extern char** environ;

namespace brelvik {

namespace {

// Starts the desktop's opener on `target` and reaps it when it exits, so it does not linger
// as a zombie.
bool spawn_opener(std::string target) {
    std::string program = "xdg-open";
    std::vector<char*> argv{program.data(), target.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
    return true;
}

}  // namespace

bool open_in_browser(const std::string& url) {
    // Only web addresses: the opener would as happily run a file or a custom scheme.
    if (!is_web_address(url)) return false;
    return spawn_opener(url);
}

bool open_local_file(const std::filesystem::path& file) {
    // open_in_browser refuses file addresses, rightly for outside links; this opens only what
    // the program itself wrote into the reports folder.
    std::error_code ec;
    std::filesystem::path reports = std::filesystem::canonical(paths::REPORTS(), ec);
    if (ec) return false;
    std::filesystem::path target = std::filesystem::canonical(file, ec);
    if (ec) return false;
    auto inside = resolve_inside(reports, target.lexically_relative(reports).string());
    if (!inside) return false;
    return spawn_opener(inside->string());
}

bool reveal_in_file_manager(const std::filesystem::path& file) {
    // The opener shows a folder in the file manager; given the file it would open the file.
    return spawn_opener(file.parent_path().string());
}

}  // namespace brelvik
