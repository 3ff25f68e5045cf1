/*
 * Writes a statement workbook in the eToro layout from an in-memory Book through libxlsxwriter.
 * Options can drop whole sheets or single columns, store dates as real date cells and IDs as
 * numbers, and turn on constant-memory mode. SheetWriter writes the heading row when built, then
 * expects start_row followed by one call per column in heading order, since each call advances the
 * column whether or not it writes. write creates the file, fills the sheets in a fixed order and
 * closes the workbook, throwing OSError if creating or saving the file fails.
 */
#include "account/etoro_workbook.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include <fmt/format.h>
#include <xlsxwriter.h>
// The writer's headers define STATIC for their own use; the program's paths::STATIC() must not
// meet it in a source compiled in the same batch as this one.
#undef STATIC

#include "core/errors.hpp"

namespace brelvik::etoro_workbook {

namespace {

const std::vector<std::string> CLOSED_COLUMNS = {
    "Position ID", "Action", "Long / Short", "Amount", "Units / Contracts", "Open Date", "Close Date",
    "Leverage", "Spread Fees (USD)", "Market Spread (USD)", "Profit(USD)", "Open Rate", "Close Rate",
    "Overnight Fees and Dividends", "Copied From", "Type"};
const std::vector<std::string> ACTIVITY_COLUMNS = {
    "Date", "Type", "Details", "Amount", "Units / Contracts", "Realized Equity", "Position ID", "Asset type"};
const std::vector<std::string> DIVIDEND_COLUMNS = {
    "Date of Payment", "Instrument Name", "Net Dividend Received (USD)", "Withholding Tax Amount (USD)",
    "Position ID", "Type"};

// Reads day-first "D/M/Y h:m:s" and requires at least the three date fields, leaving missing time
// fields at zero. So "31/12/2023" is midnight, while "2023-12-31" reads only one field and is
// refused.
bool parse_date(const std::string& text, lxw_datetime& out) {
    int d = 0, m = 0, y = 0, hh = 0, mm = 0, ss = 0;
    if (std::sscanf(text.c_str(), "%d/%d/%d %d:%d:%d", &d, &m, &y, &hh, &mm, &ss) < 3) return false;
    out = lxw_datetime{y, m, d, hh, mm, static_cast<double>(ss)};
    return true;
}

// Writes one sheet row by row (constant-memory mode needs rows in order), leaving out the
// columns a test asked to omit.
class SheetWriter {
public:
    // Each column's keep flag is fixed here by matching the sheet name and heading against
    // omit_columns. The headings then go through text(), so an omitted column loses its heading
    // too.
    SheetWriter(lxw_workbook* book, lxw_format* date_format, const std::string& name,
                const std::vector<std::string>& columns, const Options& options)
        : date_format_(date_format), options_(options) {
        sheet_ = workbook_add_worksheet(book, name.c_str());
        for (const auto& c : columns) {
            bool omitted = std::any_of(options.omit_columns.begin(), options.omit_columns.end(),
                                       [&](const auto& o) { return o.first == name && o.second == c; });
            keep_.push_back(!omitted);
        }
        start_row();
        for (const auto& c : columns) text(c);
    }

    // The first call stays on row 0 for the headings; each later call moves down one row and
    // resets both column counters.
    void start_row() {
        if (started_) ++row_;
        started_ = true;
        column_ = 0;
        out_ = 0;
    }
    // An empty string still uses up its column but leaves the cell blank.
    void text(const std::string& s) {
        if (take() && !s.empty()) worksheet_write_string(sheet_, row_, out_ - 1, s.c_str(), nullptr);
    }
    void number(std::optional<double> x) {
        if (take() && x) worksheet_write_number(sheet_, row_, out_ - 1, *x, nullptr);
    }
    void date(const std::string& s) {
        if (!take() || s.empty()) return;
        lxw_datetime dt;
        // Text that parse_date refuses, or any date when date_cells is off, is written as plain
        // text.
        if (options_.date_cells && parse_date(s, dt))
            worksheet_write_datetime(sheet_, row_, out_ - 1, &dt, date_format_);
        else
            worksheet_write_string(sheet_, row_, out_ - 1, s.c_str(), nullptr);
    }
    // With numeric_ids, an ID becomes a number only when the whole string parses, so "123" is
    // written as 123 but "123A" stays text.
    void id(const std::string& s) {
        if (!options_.numeric_ids) return text(s);
        double x = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
        if (ec == std::errc() && p == s.data() + s.size()) number(x);
        else text(s);
    }
    // Units as a number unless the text carries separators, as the statement does.
    void units(const std::string& s) {
        double x = 0;
        auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), x);
        if (ec == std::errc() && p == s.data() + s.size()) number(x);
        else text(s);
    }

private:
    // column_ counts every call in the full column list, out_ counts only kept ones, and writers
    // use out_ - 1, so kept columns close up. For example, with A, B and C and B omitted, C lands
    // in the second column.
    bool take() {
        bool kept = column_ < keep_.size() && keep_[column_];
        ++column_;
        if (kept) ++out_;
        return kept;
    }

    lxw_worksheet* sheet_;
    lxw_format* date_format_;
    // Held by reference, so the Options passed in must outlive the writer, as they do inside
    // write().
    const Options& options_;
    std::vector<bool> keep_;
    lxw_row_t row_ = 0;
    bool started_ = false;
    std::size_t column_ = 0;
    lxw_col_t out_ = 0;
};

bool omitted(const Options& options, const std::string& sheet) {
    return std::find(options.omit_sheets.begin(), options.omit_sheets.end(), sheet) != options.omit_sheets.end();
}

}  // namespace

void write(const std::filesystem::path& path, const Book& book, const Options& options) {
    lxw_workbook_options opts{};
    opts.constant_memory = options.constant_memory ? LXW_TRUE : LXW_FALSE;
    lxw_workbook* wb = workbook_new_opt(path.c_str(), &opts);
    if (!wb) throw OSError(fmt::format("Could not create {}: check that the folder exists and can be written.", path.string()));
    lxw_format* date_format = workbook_add_format(wb);
    // One date format is shared by every date cell in the workbook; it is day first, matching what
    // parse_date reads.
    format_set_num_format(date_format, "dd/mm/yyyy hh:mm:ss");

    // Sheets appear in this fixed order, and an omitted sheet is simply not created.
    if (!omitted(options, "Account Summary")) {
        SheetWriter s(wb, date_format, "Account Summary", options.summary_headings, options);
        for (const auto& [label, value] : book.summary) {
            s.start_row();
            s.text(label);
            s.number(value);
        }
    }
    if (!omitted(options, "Closed Positions")) {
        SheetWriter s(wb, date_format, "Closed Positions", CLOSED_COLUMNS, options);
        // These calls follow CLOSED_COLUMNS one for one, so adding or moving a column means
        // changing both together.
        for (const auto& r : book.closed) {
            s.start_row();
            s.id(r.position_id);
            s.text(r.action);
            s.text(r.direction);
            s.number(r.amount);
            s.number(r.units);
            s.date(r.open_date);
            s.date(r.close_date);
            s.number(r.leverage);
            s.number(r.spread_fees);
            s.number(r.market_spread);
            s.number(r.profit);
            s.number(r.open_rate);
            s.number(r.close_rate);
            s.number(r.overnight);
            s.text(r.copied_from);
            s.text(r.type);
        }
    }
    if (!omitted(options, "Account Activity")) {
        SheetWriter s(wb, date_format, "Account Activity", ACTIVITY_COLUMNS, options);
        for (const auto& r : book.activity) {
            s.start_row();
            s.date(r.date);
            s.text(r.type);
            s.text(r.details);
            s.number(r.amount);
            s.units(r.units);
            s.number(r.realized_equity);
            s.id(r.position_id);
            s.text(r.asset_type);
        }
    }
    if (!omitted(options, "Dividends")) {
        SheetWriter s(wb, date_format, "Dividends", DIVIDEND_COLUMNS, options);
        for (const auto& r : book.dividends) {
            s.start_row();
            s.date(r.paid);
            s.text(r.instrument);
            s.number(r.net);
            s.number(r.withheld);
            s.id(r.position_id);
            s.text(r.type);
        }
    }
    // workbook_close performs the actual save, and its error code is turned into text for the
    // message.
    if (lxw_error failed = workbook_close(wb); failed != LXW_NO_ERROR)
        throw OSError(fmt::format("Could not write {} ({}): check the free space and that the folder can be written.",
                                  path.string(), lxw_strerror(failed)));
}

}  // namespace brelvik::etoro_workbook
