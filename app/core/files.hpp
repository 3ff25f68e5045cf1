#pragma once
// Files are written whole: a reader sees the old content or the new, never half of either.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brelvik {

// Writes `content` to a temporary file in the target's own folder, flushes it to disk and
// renames it over `target`. On any failure the temporary file is removed, the target is left
// as it was, and OSError says which file could not be written.
void write_file_atomic(const std::filesystem::path& target, std::string_view content);

// Whether `name` is a temporary file write_file_atomic makes (".<target>.tmp-<pid>-<n>"): one
// left by a crash between its creation and its rename.
bool atomic_temporary(std::string_view name);

// Removes the regular files directly in `folder` whose name `ours` recognises and whose last
// write is older than `age` before `now`; the paths removed. Only our own naming is ever passed
// in, and the age keeps a write still in progress safe. A missing folder removes nothing.
std::vector<std::filesystem::path> remove_stale(const std::filesystem::path& folder,
                                                const std::function<bool(std::string_view)>& ours,
                                                std::chrono::seconds age,
                                                std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

// The regular file `relative` names inside `folder`, with every symbolic link resolved, or
// nothing when it does not exist or lies outside the folder (an absolute path, "..", a link
// that leads elsewhere). Every path built from outside input goes through this.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& folder, std::string_view relative);

// The whole file as bytes; OSError when it cannot be read.
std::string read_file(const std::filesystem::path& source);

}  // namespace brelvik
