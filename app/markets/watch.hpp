#pragma once
// The watch: which of a handful of figures moved past its own threshold since the owner last
// marked them as seen, and which open decisions carry a falsifier worth checking now. It reads
// what other modules already wrote (summary.json, the policy, annotations and economy caches,
// the journal) and fetches nothing, so it is instant and never disagrees with the page a figure
// comes from. It puts the current figures beside each falsifier and never judges one: a
// falsifier is free text, and deciding whether it triggered is the owner's call.
//
// The seen snapshot is the owner's own file, `last_seen.json`, written whole.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/dates.hpp"
#include "core/json.hpp"
#include "tax/journal.hpp"

namespace brelvik::watch {

inline constexpr std::string_view SEEN_FILE = "last_seen.json";

// One watched figure: a difference of at least `threshold` counts as a move.
struct Figure {
    std::string_view id;
    std::string_view label;
    std::string_view unit;  // "A$" is written before the number, any other unit after it
    int dp;
    double threshold;
};
inline constexpr std::array<Figure, 7> FIGURES = {{
    {"equity_aud", "Portfolio value", "A$", 0, 200.0},
    {"aud_gain_pct", "Return on money in", "%", 1, 0.5},
    {"xirr", "Money-weighted return", "%", 2, 0.25},
    {"cash_rate", "RBA cash rate", "%", 2, 0.001},
    {"fed_upper", "Fed target, upper", "%", 2, 0.001},
    {"us10y", "US 10-year yield", "%", 2, 0.1},
    {"aud_usd", "AUD/USD", "", 4, 0.01},
}};
// The figure called `id`, or nothing.
const Figure* figure_of(std::string_view id);

// A word looked for in a lower-cased falsifier, and the figure it points to; in this order.
struct Hint {
    std::string_view word;
    std::string_view id;
};
inline constexpr std::array<Hint, 13> HINTS = {{
    {"cash rate", "cash_rate"}, {"rba", "cash_rate"},
    {"fed", "fed_upper"}, {"fomc", "fed_upper"},
    {"real yield", "us10y"}, {"10-year", "us10y"}, {"10 year", "us10y"}, {"treasury", "us10y"}, {"bond", "us10y"},
    {"aud", "aud_usd"}, {"exchange rate", "aud_usd"}, {"currency", "aud_usd"}, {"dollar", "aud_usd"},
}};

// The watched figures as they stand at one moment; a figure that could not be read is absent.
struct Snapshot {
    std::map<std::string, double, std::less<>> values;
    std::string at;  // local "YYYY-MM-DD HH:MM"

    std::optional<double> value(std::string_view id) const;
    bool empty() const { return values.empty() && at.empty(); }
};

struct Change {
    std::string id, label, unit;
    int dp = 0;
    double from = 0, to = 0, delta = 0;  // 6 decimals
    bool up = false;
    std::optional<double> pct;  // the portfolio value only, when `from` is not zero; 2 decimals
};

// A figure a falsifier's wording points to, with its current value.
struct Touch {
    std::string id, label, unit;
    double value = 0;
    int dp = 0;
};

struct FalsifierRow {
    std::int64_t id = 0;
    std::string symbol, action;
    std::string made;  // the first ten characters of the decision's recording time
    std::optional<long> age_days;
    std::string thesis, falsifier;
    std::optional<std::int64_t> horizon;
    std::optional<double> confidence;
    std::vector<Touch> touches;
};

struct Falsifiers {
    bool ok = false;  // false when the journal could not be read
    std::vector<FalsifierRow> rows;
    int due = 0;
    std::vector<journal::DueRow> due_rows;
    int open() const { return static_cast<int>(rows.size()); }
};

struct Result {
    bool ok = true;
    std::vector<Change> changes;
    bool first_visit = true;
    std::optional<std::string> since;
    std::string now;
    Falsifiers falsifiers;
    std::string generated_iso;
};

// The figures now, from the data folder's files whatever their age.
Snapshot snapshot();
// The seen snapshot; empty when there is none or it cannot be read.
Snapshot load_seen();
// Writes `taken` (a new snapshot when absent) as the seen snapshot and returns it. A failed
// write is logged and passed over: the next visit compares with the older snapshot.
Snapshot mark_seen(std::optional<Snapshot> taken = std::nullopt);
// Forgets the seen snapshot; nothing to do when there is none. OSError when it cannot be removed.
void reset();

// The figures that moved past their thresholds, largest first: the portfolio value by its
// percentage, every other figure by its raw move; ties keep the table's order. None when `seen`
// is empty.
std::vector<Change> changes(const Snapshot& now, const Snapshot& seen);

// The open decisions among the summary's rows, each with the figures of `now` its falsifier
// mentions (each figure once, in hint order), aged against `today`.
Falsifiers falsifiers(const journal::Summary& summary, const Snapshot& now, const Date& today);
// The same from the owner's journal, read now.
Falsifiers falsifiers(std::optional<Date> today = std::nullopt);

// A snapshot, the seen one, the changes between them and the falsifiers.
Result collect();

// The kept forms: a snapshot as {<id>: value..., "_at"}, the result with its change records,
// counts and falsifier list; the readers take back what the writers wrote.
Json to_json(const Snapshot& snapshot);
Snapshot snapshot_from(const Json& j);
Json to_json(const Result& result);
Result result_from(const Json& j);

// A figure as the console writes it: "A$51,000" for the portfolio value, "4.35%", "0.6600".
std::string shown(std::string_view unit, double value, int dp);

// The console's report of `result` (without the marking line).
std::string text_report(const Result& result);

void install_command(CLI::App& root);

}  // namespace brelvik::watch
