#pragma once
// eToro's account-statement workbook, read into a Ledger. Everything particular to eToro stops
// here: its sheet and column names, its activity labels, its deposit wording, its split rows.
// Symbols keep the statement's spelling ("SHIBxM", "LLOY.L"); unit multipliers and pence are
// applied where prices are, never here. Money on the statement is in US dollars.
#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "account/brokers.hpp"
#include "account/ledger.hpp"
#include "account/tables.hpp"
#include "core/dates.hpp"
#include "feeds/fxrates.hpp"

namespace brelvik {

class EtoroAdapter : public Adapter {
public:
    EtoroAdapter();
    Detection detect(const std::filesystem::path& path) const override;
    // etoro_adapter::build: the statement's Ledger, cached for the last file and rate table.
    Ledger load(const std::filesystem::path& path, const std::optional<fxrates::Table>& rates = std::nullopt,
                bool refresh = false) const override;
    void forget_cached() const override;
    // The data folder's newest workbook not set aside (Workspace::statement).
    std::optional<std::filesystem::path> statement_in(const Workspace& ws) const override;
};

namespace etoro_adapter {

using Sheets = std::map<std::string, Table, std::less<>>;

// The AUD/USD rate transactions carry when the rate table holds no US-dollar series at all:
// only the console commands read a statement that way, and they say so.
inline constexpr double PLACEHOLDER_RATE = 1.5;

inline constexpr std::array<std::string_view, 4> SHEETS = {"Closed Positions", "Account Activity", "Dividends",
                                                            "Account Summary"};

// The four sheets by name; a sheet missing or unreadable is an empty table, and so is every
// sheet of a workbook that cannot be opened. Cached for the last workbook read; the tables are
// shared read-only, so no caller can disturb another's.
std::shared_ptr<const Sheets> load(const std::filesystem::path& path);

struct Instrument {
    std::string name;
    std::string stream;
};

struct Counts {
    int shares = 0;
    int crypto = 0;
    int cfd = 0;
    int open = 0;
    int closed = 0;
    double cfd_pnl_usd = 0.0;
};

struct Transactions {
    std::vector<Txn> txns;
    std::map<std::string, Instrument> instruments;
    Counts stats;
};

// The AUD/USD rate the statement's money carries on `day`: the table's as-of rate. Before the
// series begins, its first rate (the oldest trades carry it, and the tax database population
// counts them and says so in words); with no series at all, PLACEHOLDER_RATE.
double usd_rate(const fxrates::Table& rates, std::string_view day);

// Transactions of the closed and still-open positions (CFDs yield none) and the splits that
// touch them, each with `usd_rate` of its own day. KeyError when a sheet lacks a column the
// conversion needs.
Transactions build_transactions(const Sheets& sheets, const fxrates::Table& table);

// The conversion itself. Without a table, the data folder's rate files are read; without a
// US-dollar series in them it is an error.
Ledger from_sheets(const Sheets& sheets, const std::optional<fxrates::Table>& table = std::nullopt);

// The statement's Ledger, cached for the last file (and rate table) built; every caller gets its
// own copy. `refresh` reads the file again.
Ledger build(const std::filesystem::path& path, const std::optional<fxrates::Table>& table = std::nullopt,
             bool refresh = false);

// Lets go of the statement held in memory: after an import, the old one is not read again.
void forget_cached();

// "SHARES", "CRYPTO" or "CFD": short or leveraged is CFD whatever the underlying.
std::string stream_of(std::string_view asset_type, std::string_view direction, std::string_view leverage);

std::string ticker_from_action(std::string_view action);
std::string name_from_action(std::string_view action);
std::string ticker_from_details(std::string_view details);

// A date cell read day first ("03/04/2024 10:00:00" is 3 April), or an ISO text or date cell.
struct Stamp {
    Date day;
    long seconds = 0;  // since midnight
    std::string iso() const;       // YYYY-MM-DD
    std::string iso_time() const;  // YYYY-MM-DDTHH:MM:SS
};
std::optional<Stamp> read_stamp(const Cell& cell);

struct Split {
    std::string symbol;
    std::string date;  // ISO day
    double ratio = 0.0;
};
// The split rows, one per (symbol, day, ratio): eToro logs one row per affected position.
std::vector<Split> parse_splits(const Table& activity);

// Console use: a given path that exists, else the one eToro-named spreadsheet in the usual
// folders; prints what it found or what to do.
std::optional<std::filesystem::path> find_statement(const std::optional<std::filesystem::path>& given = std::nullopt);

// A number as the statement writes it: a number cell, or text with thousands commas or "$".
// Nothing for an empty or unreadable cell.
std::optional<double> cell_number(const Cell& cell);

// The label/value rows of the "Account Summary" sheet in order, its heading row first (so a
// pair written as the headings counts), whatever the headings say: the label from a row's first
// column, the value from the next filled cell of that row. A row whose label is blank or a
// number, or whose next filled cell is no number, is left out.
std::vector<std::pair<std::string, double>> summary_values(const Table& summary);

// "FY2026" for a timestamp from 1 July 2025 to 30 June 2026; empty when unreadable.
std::string fy_of(std::string_view timestamp);

// The rate table for console commands: the data folder's fx_aud_usd.csv when it is there,
// else an empty table (the placeholder rate), saying so.
fxrates::Table console_table();

// The `etoro_adapter` console command.
void install_command(CLI::App& root);

}  // namespace etoro_adapter
}  // namespace brelvik
