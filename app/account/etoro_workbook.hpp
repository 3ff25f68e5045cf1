#pragma once
// Writes eToro account-statement workbooks (libxlsxwriter) in the statement's documented layout:
// the four sheets the reader takes, with their headings and the statement's own notation. The
// sample account is written with it, and so are the statements the tests and benchmarks read,
// so what they read is made the one way.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brelvik::etoro_workbook {

// Dates are written as the statement shows them, day first: "dd/mm/yyyy HH:MM:SS".
struct ClosedRow {
    std::string position_id;
    std::string action;  // "Apple Inc (AAPL)"
    std::string direction = "Long";
    double amount = 0.0;
    double units = 0.0;
    std::string open_date;
    std::string close_date;
    double leverage = 1.0;
    double open_rate = 0.0;
    double close_rate = 0.0;
    std::optional<double> profit;
    double spread_fees = 0.0;
    double market_spread = 0.0;
    double overnight = 0.0;
    std::string copied_from = "-";
    std::string type = "Stocks";
};

struct ActivityRow {
    std::string date;
    std::string type;
    std::string details;
    std::optional<double> amount;
    std::string units;  // as text: the statement may carry thousands separators
    std::optional<double> realized_equity;
    std::string position_id;
    std::string asset_type;
};

struct DividendRow {
    std::string paid;  // date of payment, as the statement writes it
    std::string instrument;
    double net = 0.0;
    double withheld = 0.0;
    std::string position_id;
    std::string type = "Stocks";
};

struct Book {
    std::vector<ClosedRow> closed;
    std::vector<ActivityRow> activity;
    std::vector<DividendRow> dividends;
    std::vector<std::pair<std::string, double>> summary;  // the Account Summary's label and total
};

struct Options {
    bool constant_memory = false;  // libxlsxwriter's streaming mode: inline strings, no shared table
    bool date_cells = false;       // dates as spreadsheet date-times instead of text
    bool numeric_ids = true;       // "Position ID" as numbers instead of text
    std::vector<std::string> omit_sheets;
    std::vector<std::pair<std::string, std::string>> omit_columns;  // (sheet, column)
    // The "Account Summary" heading row; a blank heading is written as no cell, as exports leave it.
    std::vector<std::string> summary_headings = {"Details", "Totals"};
};

// Writes `book` to `path`, replacing it. OSError naming the file when it cannot be written.
void write(const std::filesystem::path& path, const Book& book, const Options& options = {});

}  // namespace brelvik::etoro_workbook
