#pragma once
// Files are written whole: a reader sees the old content or the new, never half of either.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace brelvik {

// Writes `content` to a temporary file in the target's own folder, flushes it to disk and
// renames it over `target`. On any failure the temporary file is removed, the target is left
// as it was, and OSError says which file could not be written.
void write_file_atomic(const std::filesystem::path& target, std::string_view content);

// The regular file `relative` names inside `folder`, with every symbolic link resolved, or
// nothing when it does not exist or lies outside the folder (an absolute path, "..", a link
// that leads elsewhere). Every path built from outside input goes through this.
std::optional<std::filesystem::path> resolve_inside(const std::filesystem::path& folder, std::string_view relative);

// The whole file as bytes; OSError when it cannot be read.
std::string read_file(const std::filesystem::path& source);

}  // namespace brelvik
