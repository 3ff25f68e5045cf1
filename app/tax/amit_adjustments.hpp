#pragma once
// AMIT cost base adjustments: the figure an attribution managed investment trust prints on its
// annual AMMA statement, which cannot be derived, fetched or estimated. The engine applies each
// at 30 June of its year.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

#include "core/dates.hpp"
#include "core/sqlite.hpp"

namespace brelvik::amit_adjustments {

struct Row {
    std::string symbol;
    std::string financial_year;
    double amount_aud = 0.0;  // negative reduces the cost base
    std::string source;
    std::string note;
    std::string created_at;
};

struct Missing {
    std::string symbol;
    std::string financial_year;
};

void create_table(sqlite::Connection& db);

// The statement's own word decides the sign: "excess" reduces, "shortfall" increases.
double parse_sign(std::string_view kind, double amount);
// "FY2026" from "fy2026"; ValueError naming `why` otherwise.
std::string checked_year(std::string_view year, std::string_view why);

void record(std::string_view symbol, std::string_view financial_year, double amount, std::string_view source = "",
            std::string_view note = "");
void forget(std::string_view symbol, std::string_view financial_year);
// Newest year first, then by symbol.
std::vector<Row> all_rows();
// Every row, in no particular order; nothing when `db` has no table for them.
std::vector<Row> read(sqlite::Connection& db);
std::string fy_end(std::string_view financial_year);
// Years a recorded fund has no figure for, where it was sold or is still held.
std::vector<Missing> unrecorded(sqlite::Connection& db, std::optional<Date> today = std::nullopt);
std::string last_complete_fy(std::optional<Date> today = std::nullopt);

void install_command(CLI::App& root);

}  // namespace brelvik::amit_adjustments
