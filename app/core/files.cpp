#include "core/files.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/errors.hpp"

namespace brelvik {

namespace fs = std::filesystem;

namespace {

std::atomic<unsigned long> temp_counter{0};

[[noreturn]] void fail(const fs::path& target, const char* step, int err) {
    throw OSError(fmt::format("could not write {} ({}: {}). Check that the folder exists and can be written to.",
                              target.string(), step, std::strerror(err)));
}

}  // namespace

void write_file_atomic(const fs::path& target, std::string_view content) {
    fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    // Unique per process and call, so two threads writing the same target never share a temp.
    fs::path temp = dir / fmt::format(".{}.tmp-{}-{}", target.filename().string(), ::getpid(),
                                      temp_counter.fetch_add(1));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail(target, "create", errno);
    const char* p = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            ::unlink(temp.c_str());
            fail(target, "write", err);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        fail(target, "flush", err);
    }
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        fail(target, "close", err);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        fail(target, "rename", err);
    }
}

std::string read_file(const fs::path& source) {
    std::ifstream in(source, std::ios::binary);
    if (!in) throw OSError(fmt::format("could not read {}: {}", source.string(), std::strerror(errno)));
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) throw OSError(fmt::format("could not read {}", source.string()));
    return data;
}

}  // namespace brelvik
