#pragma once
// The import register (accounts.json: each imported file with the mapping its owner confirmed)
// and the loader every page calls. Nothing derived is stored: every load rebuilds each account
// from its file, so a correction to a reader reaches figures computed before it.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "account/brokers.hpp"
#include "account/ledger.hpp"
#include "account/tabular.hpp"
#include "core/json.hpp"
#include "core/workspace.hpp"
#include "core/write_lock.hpp"

namespace brelvik::accounts {

// One registered import.
struct Entry {
    std::string name;
    std::string file;
    std::string broker;
    std::string currency;
    std::string profile;
    long long rows = 0;
    long long skipped = 0;
    tabular::Mapping mapping;

    // The name pages show: `name`, else `broker`, else "account".
    std::string display_name() const;
    Json to_json() const;
};

// Why `file` may not be a registered import's name, or nothing when it may: a plain base name
// with an import suffix, not a name the workspace classifies, not a set-aside copy. The names
// come from a file the owner's side can edit, so nothing else is ever opened or overwritten.
std::optional<std::string> refusal(std::string_view file);

// Held over a read-change-write of the register, across processes too (core/write_lock): `add`,
// `remove`, the migration and the import steps that decide from the register before they change
// it take it, so two programs registering at once both land.
class RegisterLock {
public:
    explicit RegisterLock(const Workspace& ws = workspace::DEFAULT());

private:
    FileLock file_;
};

// Oldest first; an unreadable register is an empty one. Migrates import_manifest.json once.
std::vector<Entry> read(const Workspace& ws = workspace::DEFAULT());
void write(const std::vector<Entry>& entries, const Workspace& ws = workspace::DEFAULT());
std::vector<std::string> names(const Workspace& ws = workspace::DEFAULT());
// Replaces every entry of the same name and appends this one; ValueError for a refused file name.
std::vector<Entry> add(const Entry& entry, const Workspace& ws = workspace::DEFAULT());
bool remove(const std::string& name, const Workspace& ws = workspace::DEFAULT());
// Deletes both register files; absence and errors are ignored.
void clear(const Workspace& ws = workspace::DEFAULT());
// Registered files that exist, each once, in register order.
std::vector<std::filesystem::path> files(const Workspace& ws = workspace::DEFAULT());
std::string unique_name(const std::string& wanted, const std::optional<std::vector<std::string>>& existing = std::nullopt,
                        const Workspace& ws = workspace::DEFAULT());

// Registers an import under `name`, else the broker's name, else "account".
Entry save(const std::string& file, const tabular::Mapping& mapping, const std::string& broker,
           const std::string& currency, const std::string& profile, long long rows, long long skipped,
           const std::string& name = "", const Workspace& ws = workspace::DEFAULT());
std::optional<Entry> manifest(const Workspace& ws = workspace::DEFAULT());

// The workspace's statement workbook, unless the register lists it as a mapped import.
std::optional<std::filesystem::path> etoro_statement(const Workspace& ws = workspace::DEFAULT());

// One account's file and the reader that turns it into a Ledger: each registered import, in
// register order, then each broker statement the data folder holds that the register does not
// list. The loader, the Accounts page and the descriptions all walk this one list.
struct Source {
    std::string name;  // the account's name as pages and the left-out lines give it
    std::string file;  // as the register names it, or the statement's own file name
    // The file inside the data folder; nothing when the register's name is refused (`refused`
    // says why) or the file is gone.
    std::optional<std::filesystem::path> path;
    std::optional<std::string> refused;
    std::shared_ptr<const Adapter> reader;
    std::optional<Entry> entry;  // the registration, for a registered import
    // What the owner can do about a file that cannot be read, after the reason; may be empty.
    std::string remedy;

    bool registered() const { return entry.has_value(); }
    // How pages name its reader: "mapped" for a registered import, else the broker's name.
    std::string reader_name() const;
};
std::vector<Source> sources(const Workspace& ws = workspace::DEFAULT());

// Each file the account is read from that is there, in source order, a registered file once,
// with what reads it: "mapped" for a registered import, else the name of the broker whose
// reader claims the statement, or "unrecognised".
std::vector<std::pair<std::filesystem::path, std::string>> files_and_readers(const Workspace& ws = workspace::DEFAULT());

// What a load found: the account, and each account left out with why (also in the ledger's
// problems, so pages show it).
struct Loaded {
    std::optional<Ledger> ledger;
    std::vector<std::string> left_out;
};
Loaded load_all(bool refresh = false, bool strict_currency = true, const Workspace& ws = workspace::DEFAULT());
std::optional<Ledger> load(bool refresh = false, bool strict_currency = true,
                           const Workspace& ws = workspace::DEFAULT());
// The account, or NoStatement saying to upload one and naming every account that could not be
// read. The pages computed from the account load it first, so that no statement reads as the
// empty state rather than as a failure, and an empty state never hides a file that went missing.
Ledger require();
// The account as a console command loads it: each account left out is said on its own line
// ("  Left out: <why>") before the command goes on with what could be read, or with nothing.
std::optional<Ledger> load_saying_left_out();

// For a console command that names a workbook: the given path when it exists, else the one
// statement-named spreadsheet in the usual folders; says what it found or what to do.
std::optional<std::filesystem::path> find_workbook(const std::optional<std::filesystem::path>& given = std::nullopt);

// The account of a workbook a console command names, found as find_workbook finds it and read by
// its reader (brokers::reader_of) with `rates`, else with the console's rates (the data folder's
// fx_aud_usd.csv, or the placeholder rate, saying which), with the recorded corporate actions
// folded in and settled. Nothing, having said why, when no workbook is found.
std::optional<Ledger> load_file(const std::filesystem::path& given,
                                const std::optional<fxrates::Table>& rates = std::nullopt);

// Splits and consolidations recorded by hand (a trade log never shows them) are kept with the
// tax records, a layer above the statement readers. The module that keeps them hands in the
// step that folds them into a loaded account when it is linked into the program.
using RecordedActions = Ledger (*)(Ledger, const Workspace&);
void set_recorded_actions(RecordedActions fold);

// Folds in the recorded splits and consolidations and settles the account. The ledger is
// unchanged when none are recorded; when they cannot be read, its `left_out` says so, so the
// page shows it.
Ledger apply_corporate_actions(Ledger ledger, const Workspace& ws = workspace::DEFAULT());

Json describe(const Workspace& ws = workspace::DEFAULT());
Json describe_all(const Workspace& ws = workspace::DEFAULT());

// The `accounts` and `imports` console commands.
void install_command(CLI::App& root);

}  // namespace brelvik::accounts
