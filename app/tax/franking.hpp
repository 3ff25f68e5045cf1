#pragma once
// Franked dividends: the credit attached to an Australian company's dividend, printed on its
// dividend statement, and the 45-day holding measurement around the ex-dividend date.
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "account/ledger.hpp"
#include "core/dates.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"

namespace brelvik::franking {

// Company tax rates for imputation, whole percent -> fraction.
inline constexpr std::pair<int, double> RATES[] = {{30, 0.30}, {25, 0.25}};
inline constexpr int DEFAULT_RATE = 30;
// Credits in a year below this need no holding-period test.
inline constexpr double SMALL_SHAREHOLDER = 5000.00;
inline constexpr long HOLDING_DAYS = 45;

struct Row {
    std::string symbol;
    std::string paid_on;
    double cash_amount = 0.0;
    double franked_pct = 100.0;
    int tax_rate = DEFAULT_RATE;
    std::string ex_date;
    std::string source;
    std::string note;
    std::string recorded_at;
    double credit = 0.0;
    double grossed_up = 0.0;
    std::optional<long> held_days;  // filled by summary
};

void create_table(sqlite::Connection& db);

double credit(double cash, double franked_pct = 100.0, int tax_rate = DEFAULT_RATE);
double grossed_up(double cash, double franked_pct = 100.0, int tax_rate = DEFAULT_RATE);
double record(std::string_view symbol, std::string_view paid_on, double cash, double franked_pct = 100.0,
              int tax_rate = DEFAULT_RATE, std::string_view ex_date = "", std::string_view source = "",
              std::string_view note = "");
void forget(std::string_view symbol, std::string_view paid_on);
std::vector<Row> read(sqlite::Connection& db);
std::vector<Row> all_rows();

// Days the holding was held around its ex-dividend date; a measurement, never a finding.
std::optional<long> held_around(const Ledger* ledger, std::string_view symbol, std::string_view ex_date,
                                std::optional<Date> today = std::nullopt);

struct Year {
    std::string financial_year;
    double cash = 0.0;
    double credit = 0.0;
    double grossed_up = 0.0;
    int n = 0;
    std::vector<Row> rows;
    std::vector<Row> short_held;
    bool exempt = false;
    std::optional<std::vector<Row>> at_risk_flags;
};
std::map<std::string, Year> summary(const std::vector<Row>& rows, const Ledger* ledger,
                                    std::optional<Date> today = std::nullopt);

void install_command(CLI::App& root);

}  // namespace brelvik::franking
