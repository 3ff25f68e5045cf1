#pragma once
// What taking an import does to the data folder. An upload waits under a pending name until
// its reader has read it as the loader will; only then does it become the account, and
// whatever it replaces is set aside as "previous-<name>", never deleted or overwritten. The
// caller holds owner_writes() (core/write_lock) for every step that moves or registers a file.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/brokers.hpp"
#include "account/tabular.hpp"
#include "core/workspace.hpp"

namespace brelvik::import_policy {

inline constexpr std::string_view PENDING = ".incoming-";
inline constexpr std::string_view SET_ASIDE = "previous-";

// Why a name may not stand for a file in the data folder, or nothing when it may: one that fits
// with the pending and set-aside prefixes and a copy's number, and that accounts::refusal allows.
std::optional<std::string> unusable(const std::string& name);

// Whether `name` ends in one of the suffixes an import may have (any case).
bool readable_suffix(std::string_view name);

// Moves the bytes an upload wrote to the pending name of `name` in the data folder, which is
// made when missing. The pending file.
std::filesystem::path hold(const std::filesystem::path& stored, const std::string& name,
                           const Workspace& ws = workspace::DEFAULT());

// The pending file a later step names by `temp`, or nothing when that is no pending upload's.
std::optional<std::filesystem::path> pending_file(std::string_view temp, const Workspace& ws = workspace::DEFAULT());

// What a mapped import sets aside: statements nobody registered or classified, other than the
// kept name and the pending file.
std::vector<std::filesystem::path> superseded(const Workspace& ws, const std::string& keep,
                                              const std::filesystem::path& pending);

// Moves `file` to "previous-<name>" beside it, numbering the name when that copy exists, so a
// set-aside copy is never overwritten. The new path, or nothing when the move failed.
std::optional<std::filesystem::path> set_aside(const std::filesystem::path& file);

// A pending upload waits this long for its mapping to be confirmed.
inline constexpr std::chrono::hours PENDING_LIFETIME{24};
// The pending uploads of one data folder together: past this the oldest go first.
inline constexpr std::uintmax_t PENDING_ROOM = 200ull * 1048576;
// Set-aside copies kept of each file (the newest), and in one data folder whatever their names.
inline constexpr std::size_t KEEP_SET_ASIDE = 3;
inline constexpr std::size_t MOST_SET_ASIDE = 30;

// Removes pending uploads older than PENDING_LIFETIME, then the oldest of the rest while they
// take more than PENDING_ROOM, and set-aside copies beyond the newest KEEP_SET_ASIDE of each
// file (copies of "x.csv": "previous-x.csv", "previous-x-2.csv", ...) and beyond the newest
// MOST_SET_ASIDE in all. `keep` (the upload just proposed) is never removed. Ages are last write
// times. The names removed; a file that cannot be removed is logged and left.
std::vector<std::string> sweep(const Workspace& ws = workspace::DEFAULT(),
                               const std::optional<std::filesystem::path>& keep = std::nullopt,
                               std::filesystem::file_time_type now = std::filesystem::file_time_type::clock::now());

// A pending statement its broker's reader claims, read by the same call the loader makes.
struct Checked {
    std::optional<std::string> refused;  // why it cannot be taken, in words
    std::size_t transactions = 0;
    // Taken, but not readable yet for want of exchange rates that could not be fetched: why, in
    // words (what was tried, what to do).
    std::optional<std::string> rates_missing;
};
Checked check_statement(const Adapter& reader, const std::filesystem::path& pending);

// Makes a checked statement the account: every registered account's file and every other
// workbook is set aside, the register is emptied, and the pending file takes `name`. The names
// of the registered accounts it replaced.
std::vector<std::string> accept_statement(const std::filesystem::path& pending, const std::string& name,
                                          const Workspace& ws = workspace::DEFAULT());

// A pending table read through the mapping its owner confirmed.
struct Mapped {
    std::optional<std::string> refused;  // why nothing was imported, in words
    tabular::Result result;
    std::string file;                   // the name it was kept under
    std::vector<std::string> replaced;  // the registered account it replaced, if any
};
// Reads the pending file as the loader will read it once registered; when that yields anything,
// keeps it under `file` (numbered when another account already reads a file of that name),
// sets aside the statements it supersedes and the copy it replaces, and registers it as
// `account` (blank: the broker's name).
Mapped accept_mapped(const std::filesystem::path& pending, std::string file, const tabular::Mapping& mapping,
                     const std::string& broker, const std::string& currency, const std::string& account,
                     const Workspace& ws = workspace::DEFAULT());

}  // namespace brelvik::import_policy
