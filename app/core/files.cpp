/*
 * Writes files whole by flushing a temporary beside the target and renaming it over the target,
 * and recognises and sweeps the temporaries that a crash leaves behind. write_file_atomic names
 * each temporary ".<name>.tmp-<pid>-<n>", which is the shape atomic_temporary accepts, so
 * atomic_temporary can serve as remove_stale's `ours` test. Write and read failures throw OSError,
 * while remove_stale and resolve_inside answer through their result.
 */
#include "core/files.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/console.hpp"
#include "core/errors.hpp"

namespace brelvik {

namespace fs = std::filesystem;

namespace {

std::atomic<unsigned long> temp_counter{0};

// Marked noreturn so each error branch can end with it; the message names the target rather than
// the temporary, the step that failed and the errno text.
[[noreturn]] void fail(const fs::path& target, const char* step, int err) {
    throw OSError(fmt::format("could not write {} ({}: {}). Check that the folder exists and can be written to.",
                              target.string(), step, std::strerror(err)));
}

}  // namespace

void write_file_atomic(const fs::path& target, std::string_view content) {
    // A bare file name has an empty parent; using "." keeps the temporary beside the target, on
    // the same file system, so the final rename can replace the target.
    fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    // Unique per process and call, so two threads writing the same target never share a temp.
    fs::path temp = dir / fmt::format(".{}.tmp-{}-{}", target.filename().string(), ::getpid(),
                                      temp_counter.fetch_add(1));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) fail(target, "create", errno);
    const char* p = content.data();
    std::size_t left = content.size();
    // write may take fewer bytes than asked, so the loop moves on by what it took: 100000 bytes
    // may go as 65536 and then 34464, and an interrupted call is retried.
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

bool atomic_temporary(std::string_view name) {
    if (!name.starts_with('.')) return false;
    // The last ".tmp-" counts, and at least one character must come before it:
    // ".report.json.tmp-4211-7" gives mark 12 and tail "4211-7", whose halves are both digits, so
    // true; ".tmp-1-2" is refused.
    auto mark = name.rfind(".tmp-");
    if (mark == std::string_view::npos || mark < 2) return false;
    std::string_view tail = name.substr(mark + 5);  // "<pid>-<n>"
    auto dash = tail.find('-');
    auto digits = [](std::string_view d) {
        return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    return dash != std::string_view::npos && digits(tail.substr(0, dash)) && digits(tail.substr(dash + 1));
}

std::vector<fs::path> remove_stale(const fs::path& folder, const std::function<bool(std::string_view)>& ours,
                                   std::chrono::seconds age, fs::file_time_type now) {
    std::vector<fs::path> removed;
    std::error_code ec;
    // A missing or unreadable folder sets ec before the first pass, so nothing is removed; an
    // error while advancing ends the loop with what was removed so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code entry_ec;
        // symlink_status judges a link itself, so links and folders are passed over whatever they
        // point at.
        if (!fs::is_regular_file(it->symlink_status(entry_ec)) || !ours(it->path().filename().string())) continue;
        auto written = fs::last_write_time(it->path(), entry_ec);
        if (entry_ec || now - written < age) continue;
        if (fs::remove(it->path(), entry_ec))
            removed.push_back(it->path());
        else if (entry_ec)
            log_line("Could not remove the leftover {}: {}", it->path().string(), entry_ec.message());
    }
    return removed;
}

std::optional<fs::path> resolve_inside(const fs::path& folder, std::string_view relative) {
    if (relative.empty() || relative.find('\0') != std::string_view::npos) return std::nullopt;
    std::error_code ec;
    fs::path base = fs::canonical(folder, ec);
    if (ec) return std::nullopt;
    fs::path target = fs::canonical(base / fs::path(relative), ec);
    if (ec) return std::nullopt;
    // Compared by whole components, so "/data2/x" is not taken to lie inside "/data".
    auto [b, t] = std::mismatch(base.begin(), base.end(), target.begin(), target.end());
    // Every component of base must match and the target must have at least one more, so the folder
    // itself is refused.
    if (b != base.end() || t == target.end()) return std::nullopt;
    if (!fs::is_regular_file(target, ec)) return std::nullopt;
    return target;
}

std::string read_file(const fs::path& source) {
    std::ifstream in(source, std::ios::binary);
    if (!in) throw OSError(fmt::format("could not read {}: {}", source.string(), std::strerror(errno)));
    // In blocks into room made for the whole file: a character at a time, a cache file of tens of
    // megabytes cost more to read than to parse.
    std::string data;
    std::error_code ec;
    auto size = fs::file_size(source, ec);
    if (!ec) data.reserve(static_cast<std::size_t>(size));
    // A read that ends short fails but leaves its bytes in gcount, so the last partial block is
    // still appended; the loop stops when nothing more is read.
    std::array<char, 1 << 16> block;
    while (in.read(block.data(), block.size()) || in.gcount() > 0) data.append(block.data(), static_cast<std::size_t>(in.gcount()));
    if (in.bad()) throw OSError(fmt::format("could not read {}", source.string()));
    return data;
}

}  // namespace brelvik
