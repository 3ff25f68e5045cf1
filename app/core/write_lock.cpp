#include "core/write_lock.hpp"

#include <cerrno>
#include <cstring>
#include <map>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/errors.hpp"

namespace brelvik {

namespace {

// Lock files this thread holds, with how many holders nest inside the outermost. flock belongs
// to an open file, so a second open by the same thread would wait on itself for ever.
thread_local std::map<std::string, int> held_here;

}  // namespace

std::mutex& owner_writes() {
    static std::mutex lock;
    return lock;
}

FileLock::FileLock(const std::filesystem::path& file) : lock_file_(file.string() + ".lock") {
    auto& depth = held_here[lock_file_];
    if (depth > 0) {
        ++depth;
        return;
    }
    std::error_code ignored;  // a missing folder is reported by the open below
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ignored);
    fd_ = ::open(lock_file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        held_here.erase(lock_file_);
        throw OSError(fmt::format("cannot open the lock file {}: {}. Check that the data folder can be written.",
                                  lock_file_, std::strerror(errno)));
    }
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ::close(fd_);
        held_here.erase(lock_file_);
        throw OSError(fmt::format("cannot lock {}: {}", lock_file_, std::strerror(err)));
    }
    depth = 1;
}

FileLock::~FileLock() {
    auto found = held_here.find(lock_file_);
    if (found != held_here.end() && --found->second > 0) return;
    if (found != held_here.end()) held_here.erase(found);
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
        ::close(fd_);
    }
}

}  // namespace brelvik
