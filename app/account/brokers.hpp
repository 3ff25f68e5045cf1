#pragma once
// The readers of account files: each says whether a file is its kind (and why not), and reads
// it into a whole Ledger. That one read is the road from a file to an account: the upload checks
// a file with it and the loader builds the account with it, so what is checked is what is
// loaded. The broker adapters are asked in turn; a file none claims is explained in words, never
// refused bare, and read as a table through the columns its owner confirms (tabular::MappedTable).
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "account/ledger.hpp"
#include "core/errors.hpp"
#include "core/workspace.hpp"
#include "feeds/fxrates.hpp"

namespace brelvik {

// One adapter's verdict on one file.
struct Detection {
    bool ok = false;
    std::string broker;  // adapter key
    std::string detail;
    std::optional<std::vector<std::string>> found;  // sheet names seen
    // The file carries the broker's signature but cannot be read (a part of the package that
    // will not inflate): it is the broker's file, broken, and never to be read as a plain table.
    bool damaged = false;
};

class Adapter {
public:
    virtual ~Adapter() = default;
    std::string key;
    std::string name;
    std::vector<std::string> file_types{".xlsx"};
    std::vector<std::string> signature;  // sheet names that must be present
    // How the broker words money moved inside it rather than brought in ("eToro Money wallet
    // transfers"), for pages that say what they leave out of the money paid in; empty: no word.
    std::string internal_moves;
    // The currency its accounts are kept in, as the Accounts page describes one; empty: the
    // account's own.
    std::string currency;

    virtual Detection detect(const std::filesystem::path& path) const = 0;
    // The file's whole account. `rates` dates each transaction's rate (nothing: the data folder's
    // tables); `refresh` reads the file again rather than a copy kept from an earlier read. The
    // account is not settled: whoever assembles it from its parts settles it.
    virtual Ledger load(const std::filesystem::path& path, const std::optional<fxrates::Table>& rates = std::nullopt,
                        bool refresh = false) const = 0;
    // Lets go of whatever it keeps in memory from files read before.
    virtual void forget_cached() const {}
    // The file of the data folder this reader takes as its broker's statement without any
    // registration, or nothing.
    virtual std::optional<std::filesystem::path> statement_in(const Workspace&) const { return std::nullopt; }
};

// No adapter claims the file; the message is explain_failure's text.
class Unrecognised : public ValueError {
public:
    using ValueError::ValueError;
    std::string kind() const override { return "Unrecognised"; }
};

namespace brokers {

// The adapters in the order they are asked, and by key.
const std::vector<const Adapter*>& ADAPTERS();
const std::map<std::string, const Adapter*>& BY_KEY();

// Asks every adapter in order; the first that matches wins. Every attempt is returned.
std::pair<const Adapter*, std::vector<Detection>> identify(const std::filesystem::path& path);

// How a platform spells itself: "etoro" -> "eToro" (any case); the key itself when no adapter
// has it; "imported" for an empty key.
std::string display_name(std::string_view broker_key);
// The adapter a page names by its display name ("eToro"), or nothing.
const Adapter* by_name(std::string_view display_name);

// What was seen, in words, for a file no adapter claims.
std::string explain_failure(const std::filesystem::path& path, const std::vector<Detection>& detections,
                            const std::optional<std::string>& shown_as = std::nullopt);

// For a file a broker's reader recognised by its signature but could not read: what to tell its
// owner, in that reader's words. Nothing when no detection says the file is damaged.
std::optional<std::string> damaged(const std::vector<Detection>& detections, const std::string& shown_as);

// The adapter that reads a file a command names: the one that claims it, else the first that
// takes files of its suffix (whose read then says what is wrong with it). Unrecognised when
// none does.
const Adapter& reader_of(const std::filesystem::path& path);

// The file's whole account as the adapter that claims it reads it, and that adapter's key.
// Unrecognised when no adapter claims the file; ValueError listing the first ten problems when
// any transaction fails validate().
std::pair<Ledger, std::string> read_any(const std::filesystem::path& path, const fxrates::Table& table);

// Every adapter lets go of the files it keeps in memory: after an import, the old statement is
// not read again.
void forget_cached();

// The `brokers` console command.
void install_command(CLI::App& root);

}  // namespace brokers
}  // namespace brelvik
