#pragma once
// Everything this program holds about its owner, listed, copied out and deleted. The list is
// built from the workspace's classification and a few named patterns, never by sweeping a
// folder, so a file nobody classified is neither swept up nor left behind by accident. Shared
// reference data (exchange rates, the world map, central-bank decisions) is public and holds
// nothing about anyone: it is never exported as the owner's data nor deleted here.
//
// Deleting takes a name, never a path: only a name on the owned list can be reached.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/workspace.hpp"

namespace brelvik::account_data {

inline constexpr std::string_view EXPORT_NAME = "Brelvik-your-data.zip";
inline constexpr std::string_view NOT_INCLUDED_NOTE =
    "Shared reference data is not included: exchange rates, the world map, central bank decisions. Those are "
    "public facts, identical for every reader, and contain nothing about you.";

// Every file and folder the account owns, in listing order, without duplicates: the USER names
// that exist (sorted), the statement, its set-aside copies, the mapped imports' source files,
// then the account's reports by pattern ("Tax working papers*.pdf", "Portfolio analysis*.pdf",
// disposals_cgt.csv, parcels_open.csv, "*.html").
std::vector<std::filesystem::path> owned(const Workspace& ws = workspace::DEFAULT(),
                                         const std::filesystem::path& reports = {});

// What the file is, and what deleting it costs, in the owner's words.
std::string describe(std::string_view name);
std::string impact(std::string_view name);

// Size on disk; a folder counts everything in it.
std::uintmax_t size_of(const std::filesystem::path& path);

// The SHARED names, sorted: what every plan says is kept.
std::vector<std::string> kept();

struct Exported {
    std::filesystem::path path;
    std::size_t files = 0;
    std::uintmax_t bytes = 0;  // the archive's size
    Json manifest;
};
// The archive: every owned entry at the top level under its own name (a folder's files beneath
// its name), then MANIFEST.json. The destination's folder is created. OSError when the archive
// cannot be written.
Exported export_archive(const std::filesystem::path& destination, const Workspace& ws = workspace::DEFAULT(),
                        const std::filesystem::path& reports = {});

// A name that is not on the owned list: the refusal names it.
class NotOwned : public KeyError {
public:
    explicit NotOwned(std::string_view name);
    std::string kind() const override { return "NotOwned"; }
};

struct Deleted {
    bool deleted = false;
    std::string name;
    std::string impact;  // when deleted
    std::string error;   // when the file system refused
};
// Removes one owned entry by name (a folder with everything in it). NotOwned for any other name.
Deleted delete_one(std::string_view name, const Workspace& ws = workspace::DEFAULT(),
                   const std::filesystem::path& reports = {});

struct Planned {
    std::string name;
    std::uintmax_t bytes = 0;
    std::string what;
};
struct Wiped {
    bool deleted = false;
    std::vector<Planned> would_delete;  // without confirmation: the plan
    std::vector<std::string> removed;
    std::vector<std::pair<std::string, std::string>> failed;  // name, why
    std::vector<std::string> kept;
};
// Every owned entry removed (one failure does not stop the others); without `confirm`, only
// the plan.
Wiped delete_all(bool confirm, const Workspace& ws = workspace::DEFAULT(), const std::filesystem::path& reports = {});

// Where files handed to the owner are written: the home folder's Downloads when it exists,
// else the home folder (HOME; the current folder when unset).
std::filesystem::path downloads_dir();
// `name` in `folder` when free, else "<stem> (2)<suffix>" ... "(499)", else `name` itself.
std::filesystem::path unique_name(const std::filesystem::path& folder, std::string_view name);

// The `account_data` console command.
void install_command(CLI::App& root);

}  // namespace brelvik::account_data
