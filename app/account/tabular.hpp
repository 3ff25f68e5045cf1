#pragma once
// Any broker's CSV or spreadsheet of transactions, read through a column mapping the owner has
// confirmed. A proposal is only ever a proposal: a misread column that imports silently gives a
// wrong cost base, a wrong proposal only costs the owner a correction.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "account/brokers.hpp"
#include "account/ledger.hpp"
#include "account/tables.hpp"
#include "core/json.hpp"

namespace brelvik::tabular {

// One thing an import needs to know about a row.
struct Field {
    std::string key;
    std::string label;
    bool required = false;
    std::string help;
    std::vector<std::string> synonyms;  // headings that usually mean it, preferred first
};

// In claiming order. The headings each field answers to, in English and in the other languages
// exports are written in, are data (app/account/fields.json, built in beside the profiles).
const std::vector<Field>& FIELDS();
const Field& field(std::string_view key);

// What is known about one platform's export: hints that pre-fill a mapping, nothing more.
struct Profile {
    std::string key;
    std::string name;
    std::string region;
    std::vector<std::pair<std::string, std::vector<std::string>>> columns;  // field key -> headings
    bool dayfirst = true;
    bool sell_is_negative = false;
    int price_divisor = 1;
    std::string note;
    std::string confidence = "guessed";  // "verified", "documented" or "guessed"
    std::string source;
    std::vector<std::string> sample_columns;
    std::vector<std::vector<std::string>> sample;  // one purchase and one sale, as the platform writes them
    // The platform's own row-type words (normalised text -> a kind classify() gives), read before
    // the general lists; a word ending in "#" matches that word followed by a number ("b#" for
    // "B1234567").
    std::vector<std::pair<std::string, std::string>> types;
    // Whether the total column includes the brokerage (a purchase's total is what left the account,
    // a sale's what arrived), so a price worked out from it takes the brokerage back out.
    bool total_includes_fee = true;
    // The platform writes "1.234,56": the default until the file's own values say otherwise.
    bool decimal_comma = false;
    // An export of money movements alone (dividends, tax, interest, deposits): no units or prices
    // are needed to read it, and no trade comes from it.
    bool cash_only = false;
    std::string stream = "SHARES";  // what its trades are: "SHARES" or "CRYPTO"

    bool verified() const { return confidence == "verified"; }
    bool testable() const { return !sample.empty(); }
    // The sample rows as a table, as an upload of them would read.
    Table sample_table() const;
};

// Every platform's hints, in the order of app/account/profiles.json, which the build carries in.
// ValueError naming the file and the problem when it is malformed.
const std::vector<Profile>& PROFILES();
// The profiles a JSON text holds: a list of objects whose keys are Profile's members, of which
// key, name and region are required and the rest default as Profile does.
std::vector<Profile> _parse_profiles(std::string_view text);
// Nothing for an unknown key.
const Profile* PROFILE_BY_KEY(std::string_view key);
// Regions in the order the import screen and `tabular --profiles` list them, each with its
// profiles sorted by name, case-insensitive. Looked up by name like a map.
struct Regions : std::vector<std::pair<std::string, std::vector<const Profile*>>> {
    // The region's profiles; an unknown region is added, empty, at the end.
    std::vector<const Profile*>& operator[](std::string_view region);
};
Regions profiles_by_region();

// One column of an upload, for the confirmation screen.
struct Column {
    std::string name;
    std::vector<std::string> sample;  // first three non-empty values, cut to 28 characters
    bool numeric = false;
    bool dateish = false;
};

// What the owner confirms.
struct Mapping {
    std::map<std::string, std::string> columns;  // field key -> the file's heading
    std::string profile;
    bool dayfirst = true;
    bool sell_is_negative = false;
    int price_divisor = 1;
    bool confident = false;
    char decimal = '.';  // the decimal mark of the file's numbers: '.' or ','
    bool total_includes_fee = true;

    // Required fields without a column; `side` is not needed when the sign of a quantity is the
    // side, nor `price` when it is derived.
    std::vector<std::string> missing() const;
    bool ready() const { return missing().empty(); }
    // No price column, but a total and a quantity: the price per unit is worked out from them.
    bool price_derived() const;
    // The profile reads money movements only: the date and the row type are all it needs.
    bool cash_only() const;
    // The stored form: columns, dayfirst, sell_is_negative, price_divisor, decimal (only when it
    // is a comma), total_includes_fee (only when false).
    Json to_json() const;
    // Reads a stored mapping; anything malformed reads as its default.
    static Mapping from_json(const Json& stored, std::string profile = "");
};

// How the file writes its numbers and dates, read from its own values. What the values cannot
// settle is left to the profile's default or the owner.
struct Conventions {
    char decimal = '.';
    bool decimal_read = false;       // some value settled the decimal mark
    std::string number_example;      // a value that settled it, as written
    std::optional<bool> dayfirst;    // nothing: every date could be read either way
    std::string date_example;        // a value that settled it, else the first date as written
    std::string date_form;           // "ISO", "ISO with time", "day/month/year", "Dec 18, 2023", ...
    std::string time_column;         // a separate column holding the time of day, not needed
    // Some values say a point and others a comma ("1.83" among "419,22"): each figure with one
    // separator that three digits do not follow is read with the mark it uses.
    bool mixed_marks = false;
};
// Looks at up to the first 200 values of the mapped number columns and the date column.
Conventions read_conventions(const Table& table, const Mapping& mapping);

struct Result {
    Ledger ledger;
    int rows = 0;
    int imported = 0;
    std::vector<std::pair<int, std::string>> skipped;  // spreadsheet row number, reason
    std::map<std::string, int> unclassified;            // side text -> rows
    std::map<std::string, int> left_out;                // reason, in general words -> rows
    // What the owner must see of rows kept or left out: splits with no ratio, mergers, shares
    // moved in or out without a trade. Each says what to do.
    std::vector<std::string> problems;
};

// Lower case, every run of characters other than a-z, 0-9 and the space as one space, trimmed.
std::string _norm(std::string_view text);
// Lower case, only a-z and 0-9 kept: camelCase and spaced headings compare equal.
std::string _squash(std::string_view text);

// The given sheet (else the first) of a spreadsheet, or delimited text in any of four encodings.
// UnreadableTable "could not read {name}: {error}" when nothing reads.
// With `keep_rows`, only that many data rows are kept and the rest counted (`Table::more_rows`).
Table read_table(const std::filesystem::path& path, const std::optional<std::string>& sheet = std::nullopt,
                 std::size_t keep_rows = SIZE_MAX);
std::vector<Column> describe(const Table& table);
// The platform whose hints best match the headings, with its score; nothing below 0.5.
std::pair<const Profile*, double> sniff_profile(const Table& table);
Mapping propose(const Table& table, const Profile* profile = nullptr);
// "BUY", "SELL", "DRP", "TRANSFER_IN", "TRANSFER_OUT", a cash kind, or empty when nobody can
// tell; and for rows that are not trades: "WITHHOLDING" (tax taken from a dividend), "CASH" (money
// in or out, the sign says which), "SPLIT", "REVERSE_SPLIT", "MERGER", and "IGNORE" for a row a
// platform writes that is no transaction (a statement marker, a sweep). A profile's own words come
// first. A reinvestment row with no units is the dividend that paid for it.
std::string classify(std::string_view side, double quantity, bool sell_is_negative, const Profile* profile = nullptr);
// The ISO date a cell begins with, else the date as exports write it (dates::parse_written) day
// first or month first; a trailing time of day or "as of" date is ignored.
std::optional<std::string> read_date(std::string_view text, bool dayfirst);
// ValueError naming the missing fields when the mapping is not ready. An empty number cell
// reads as 0; a cell whose text is no number skips its row, saying which ("price unreadable",
// "quantity unreadable", "brokerage unreadable", "amount unreadable" for a cash row).
Result to_ledger(const Table& table, const Mapping& mapping, const std::string& broker = "imported",
                 const std::string& currency = "AUD");

// A registered import as a reader of its file: the table read whole through the mapping its
// owner confirmed, in the broker's name and the account's currency given.
class MappedTable : public Adapter {
public:
    MappedTable(Mapping mapping, std::string broker, std::string currency);
    // Whether the file reads as a table with every mapped column.
    Detection detect(const std::filesystem::path& path) const override;
    // The file's rows as the mapping reads them, with what was kept and left out.
    Result read(const std::filesystem::path& path) const;
    // read()'s Ledger; a table's rows carry no rates, so `rates` and `refresh` change nothing.
    Ledger load(const std::filesystem::path& path, const std::optional<fxrates::Table>& rates = std::nullopt,
                bool refresh = false) const override;

private:
    Mapping mapping_;
};

void install_command(CLI::App& root);

}  // namespace brelvik::tabular
