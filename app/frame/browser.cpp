#include "frame/browser.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>
#include <vector>

#include "core/text.hpp"

extern char** environ;

namespace brelvik {

bool open_in_browser(const std::string& url) {
    // Only web addresses: the opener would as happily run a file or a custom scheme.
    if (!is_web_address(url)) return false;
    std::string program = "xdg-open";
    std::string address = url;
    std::vector<char*> argv{program.data(), address.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return false;
    // Reap the opener when it exits, so it does not linger as a zombie.
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
    return true;
}

}  // namespace brelvik
