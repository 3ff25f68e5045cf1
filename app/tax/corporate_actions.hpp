#pragma once
// Splits and consolidations the owner records from the company's notice: invisible in a trade
// log, because no money moves and no order is placed. Folded into the account on every load.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "account/ledger.hpp"
#include "core/sqlite.hpp"
#include "core/workspace.hpp"

namespace brelvik::corporate_actions {

struct Row {
    std::string symbol;
    std::string when_on;  // ISO date it took effect
    double ratio = 1.0;   // units after / units before
    std::string wording;
    std::string note;
    std::string recorded_at;
};

void create_table(sqlite::Connection& db);

// "2 for 1" -> 2.0, "1 for 50" -> 0.02; also "3:2", "10/1", "2-for-1". ValueError otherwise.
double parse_ratio(std::string_view text);
// 2.0 -> "2 for 1", 0.02 -> "1 for 50".
std::string describe_ratio(double multiplier);

double record(std::string_view symbol, std::string_view date, std::string_view ratio, std::string_view note = "");
void forget(std::string_view symbol, std::string_view date);
// Ordered by date, then symbol; nothing when `db` has no table for them.
std::vector<Row> read(sqlite::Connection& db);
std::vector<Row> all_rows();

// Adds each recorded action the ledger does not already carry as a SPLIT transaction; returns
// how many were added.
int apply_to(Ledger& ledger, const std::optional<std::vector<Row>>& rows = std::nullopt);

// The ledger with the actions recorded in the workspace's portfolio.sqlite folded in; as it was
// when the database does not exist yet. Every load of the owner's account goes through this
// (accounts::apply_corporate_actions), handed over when this module is linked in.
Ledger fold_recorded(Ledger ledger, const Workspace& ws);

void install_command(CLI::App& root);

}  // namespace brelvik::corporate_actions
