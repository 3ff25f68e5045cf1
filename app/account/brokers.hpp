#pragma once
// The broker adapters: each says whether a file is its broker's export (and why not), and reads
// it into transactions. A file no adapter claims is explained in words, never refused bare.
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

namespace brelvik {

namespace fxrates {
class Table;
}

// One adapter's verdict on one file.
struct Detection {
    bool ok = false;
    std::string broker;  // adapter key
    std::string detail;
    std::optional<std::vector<std::string>> found;  // sheet names seen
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

    virtual Detection detect(const std::filesystem::path& path) const = 0;
    virtual std::vector<Txn> read(const std::filesystem::path& path, const fxrates::Table& table) const = 0;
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

// The file's transactions and the key of the adapter that read them. Unrecognised when no
// adapter claims the file; ValueError listing the first ten problems when any fails validate().
std::pair<std::vector<Txn>, std::string> read_any(const std::filesystem::path& path, const fxrates::Table& table);

// The `brokers` console command.
void install_command(CLI::App& root);

}  // namespace brokers
}  // namespace brelvik
