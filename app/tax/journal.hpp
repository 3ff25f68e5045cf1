#pragma once
// The decision journal: an investment decision written down before its outcome is known, with
// the observation that would prove it wrong, and later the owner's review of it. It records and
// reminds; it never judges a decision nor suggests one. Its two tables live in the owner's
// portfolio.sqlite and are carried across every population of that file.
//
// `record` and `record_review` are the only writers: the console's questions and any form call
// them, so what is refused is refused alike everywhere. Both take the writer lock before they
// open the file, so a population running at the same moment cannot swap a decision away.
#include <array>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"

namespace brelvik::journal {

// What the database accepts as an action. The questions offer all but AVOID.
inline constexpr std::array<std::string_view, 6> ACTIONS = {"BUY", "SELL", "HOLD", "AVOID", "TRIM", "ADD"};

// The owner's portfolio.sqlite does not exist yet, so there is nowhere to record.
class NoDatabase : public ValueError {
public:
    NoDatabase();
    std::string kind() const override { return "NoDatabase"; }
};

// A decision number that is not in the journal.
class NoDecision : public KeyError {
public:
    explicit NoDecision(std::int64_t id);
    std::string kind() const override { return "NoDecision"; }
};

// A decision as the owner states it; `record` upper-cases the symbol and the action.
struct Decision {
    std::string symbol;  // an instrument, or a label for a whole-portfolio decision
    std::string action;
    std::string thesis;
    std::string falsifier;
    int horizon_months = 0;
    int confidence = 0;  // asked as 1 to 10
    std::optional<double> expected_return_pct;
    std::optional<double> price_at_decision;
    std::optional<std::string> triggered_by;
};

// The owner's look back at a decision.
struct Review {
    bool falsifier_triggered = false;
    std::optional<double> outcome_return_pct;
    int process_score = 0;  // about the reasoning, not the outcome; asked as 1 to 10
    std::optional<std::string> lesson;
};

// The action upper-cased and blanks trimmed; ValueError naming the accepted actions otherwise.
std::string checked_action(std::string_view text);

// Stores `decision` as open, stamped now, and returns its number. ValueError for a decision
// without a symbol, thesis or falsifier, an unknown action, a negative horizon or a number that
// is not finite; NoDatabase before the owner's account was first read.
std::int64_t record(const Decision& decision);

// Adds a review of decision `id` (a decision may be reviewed more than once) and marks the
// decision reviewed. NoDecision for an unknown number; NoDatabase as for `record`.
std::int64_t record_review(std::int64_t id, const Review& review);

// ---- reading

// A stored review; `falsifier_triggered` and the score are absent when a row lacks them.
struct ReviewRow {
    std::int64_t review_id = 0;
    std::int64_t decision_id = 0;
    std::string reviewed_at;
    std::optional<double> outcome_return_pct;
    std::optional<bool> falsifier_triggered;
    std::optional<std::int64_t> process_score;
    std::optional<std::string> lesson;
};

// Every column of a stored decision and, where it has one, a review of it.
struct DecisionRow {
    std::int64_t id = 0;
    std::string created_at;
    std::optional<std::string> symbol;
    std::string action;
    std::string thesis;
    std::string falsifier;
    std::optional<std::int64_t> horizon_months;
    std::optional<double> confidence;
    std::optional<double> expected_return_pct;
    std::optional<double> price_at_decision;
    std::optional<std::string> triggered_by;
    std::string status;
    std::optional<ReviewRow> review;
};

struct DueRow {
    DecisionRow decision;
    Date recorded;
    Date due;
    long overdue = 0;  // days since the due date; negative before it
};

// `horizon_months` calendar months after `recorded`, the day capped at 28 so every month has it.
Date due_date(const Date& recorded, std::optional<std::int64_t> horizon_months);

// Every open decision of `db`, oldest recorded first, with its due date; `today` is the owner's
// date when absent. A decision whose recording time holds no date is left out: it has no due date.
std::vector<DueRow> due_rows(sqlite::Connection& db, std::optional<Date> today = std::nullopt);

// Every decision of `db`, newest first, each with its first or last stored review.
enum class Which { First, Last };
std::vector<DecisionRow> decisions(sqlite::Connection& db, Which review);

struct Summary {
    bool ok = false;  // false when the database is missing or cannot be read; nothing else is set
    int total = 0;
    int open = 0;
    std::vector<DueRow> due;  // open decisions that are due, oldest recorded first
    int reviewed = 0;         // decisions with at least one review
    std::optional<double> avg_process;  // mean non-zero score of the last reviews, 1 decimal
    int triggered = 0;        // reviewed decisions whose last review says the falsifier triggered
    std::vector<DecisionRow> rows;  // the twelve newest, with their last reviews
};

// The journal of `db` (the owner's portfolio.sqlite when absent). Never throws: a missing or
// unreadable file is `ok` false.
Summary summary(const std::optional<std::filesystem::path>& db = std::nullopt,
                std::optional<Date> today = std::nullopt);

// The summary as a kept map holds it ({ok, total, open, due, reviewed, avg_process, triggered,
// rows}; each due row also carries its `recorded` date) and back. What is missing reads as
// absent, or 0 for a count.
Json to_json(const Summary& summary);
Summary summary_from(const Json& j);

// ---- the console

// The `journal` command run on `input`: "add", "list", "due" or "review" with `number`; empty
// means "list". The exit status.
int command(std::string_view sub, const std::optional<std::string>& number, std::istream& input);

void install_command(CLI::App& root);

}  // namespace brelvik::journal
