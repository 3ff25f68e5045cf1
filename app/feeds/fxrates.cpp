/*
 * Reads exchange rates into per-currency series of Australian dollars per unit, answers as-of
 * lookups on them, and rebuilds both rate files from the RBA's tables. A Table reads the wide file
 * first and the US-dollar file second, so a USD series from the second replaces any USD column of
 * the first. Each reader collects (date, rate) pairs and hands them to store, which sorts them
 * into parallel date and rate vectors that every lookup binary-searches. The refresh parses the
 * current table and the archive with parse_rba and merges their USD history with the rows already
 * on disk. It checks the orientation of the merged column and writes both files only after every
 * step has passed; update then prints what was said and turns the outcome into an exit status.
 */
#include "feeds/fxrates.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/csv.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "feeds/fetch.hpp"
#include "feeds/rates_refresh.hpp"

namespace brelvik::fxrates {

namespace fs = std::filesystem;

namespace {

// Currency codes as the files and callers write them, in any case and with blanks around.
std::string code_of(std::string_view s) { return upper(trim(s)); }

// The file, or nothing when there is none. A file that exists but cannot be read is the
// OSError read_file raises: it is not the same as no file.
std::optional<std::string> contents(const fs::path& file) {
    // The error_code overload keeps a path that cannot be examined from throwing here; such a path
    // counts as no file, as does a directory.
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) return std::nullopt;
    return read_file(file);
}

// The element at n div 2 of the values sorted: the upper middle when n is even.
double median(std::vector<double> values) {
    // Needs at least one value, and both callers ensure that. With 4 values mid is index 2, the
    // upper of the two middles; with 5 it is index 2, the true middle.
    auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    // nth_element places only the middle element. The vector is taken by value, so the caller's
    // order is untouched.
    std::nth_element(values.begin(), mid, values.end());
    return *mid;
}

// A median below 1 is taken as the inverted quotation and fails with ValueError naming the file.
// Using the median means a few stray rows can neither trip nor hide the check.
void guard_orientation(const std::vector<double>& values, const std::string& file_name) {
    double m = median(values);
    if (m < 1.0)
        throw ValueError(fmt::format(
            "{} has a median of {}, which is USD per AUD. This software needs AUD per USD. Invert the column "
            "(1/x) rather than letting every cost base be understated by about a third.",
            file_name, fixed(m, 4)));
}

}  // namespace

// The first parser that accepts the text wins, so an ambiguous 02/01/2024 is always read day
// first.
std::optional<Date> parse_date(std::string_view text) {
    text = trim(text);
    if (auto iso = dates::parse_iso(text)) return iso;
    if (auto day_first = dates::parse_day_first(text)) return day_first;
    return dates::parse_month_first(text);
}

// The order matters: read_usd's store overwrites the USD series and source that read_wide may have
// set. Any throw from either reader fails the whole construction.
Table::Table(const std::optional<fs::path>& wide, const std::optional<fs::path>& usd) {
    if (wide) read_wide(*wide);
    if (usd) read_usd(*usd);
}

void Table::read_wide(const fs::path& file) {
    // A missing file leaves the table as it was.
    auto text = contents(file);
    if (!text) return;
    std::vector<std::string> codes;
    std::map<std::string, std::vector<std::pair<Date, double>>> columns;
    bool header = true;
    // The first row is taken as the header whatever it holds; its first cell, the date column's
    // heading, is skipped.
    csv::each(*text, [&](csv::Row& row) {
        if (header) {
            header = false;
            // codes[i - 1] names cell i of every later row.
            for (std::size_t i = 1; i < row.size(); ++i) codes.push_back(code_of(row[i]));
            return;
        }
        // Blank rows and rows holding only a date add nothing.
        if (row.size() < 2) return;
        auto date = parse_date(row[0]);
        // A row whose first cell is not a date, such as a footer, is skipped whole.
        if (!date) return;
        // Cells past the header's width are ignored, and a short row simply gives fewer cells.
        for (std::size_t i = 1; i < row.size() && i - 1 < codes.size(); ++i) {
            if (codes[i - 1].empty()) continue;  // a trailing comma in the header names nothing
            auto value = read_number(row[i]);
            // A blank, non-numeric, zero or negative cell drops only that cell; the row's other
            // currencies still count.
            if (value && *value > 0) columns[codes[i - 1]].emplace_back(*date, *value);
        }
    });
    std::string source = file.filename().string();
    // Two header cells with the same code feed one series, and a code that never had a positive
    // value gets no series at all.
    for (auto& [code, pairs] : columns) store(code, std::move(pairs), source);
}

void Table::read_usd(const fs::path& file) {
    auto text = contents(file);
    if (!text) return;
    std::vector<std::pair<Date, double>> pairs;
    csv::each(*text, [&](csv::Row& row) {
        // No header is skipped here. A "date,rate" heading fails read_number below and is dropped
        // like any other unreadable row.
        if (row.size() < 2) return;
        auto value = read_number(row[1]);
        if (!value) return;
        auto date = parse_date(row[0]);
        if (date && *value > 0) pairs.emplace_back(*date, *value);
    });
    // Nothing usable: the wide file's USD column, if any, stays in force.
    if (pairs.empty()) return;
    std::vector<double> values;
    values.reserve(pairs.size());
    for (const auto& p : pairs) values.push_back(p.second);
    // The guard runs only on this file's column and only when it is non-empty; its ValueError
    // escapes the constructor.
    guard_orientation(values, file.filename().string());
    store("USD", std::move(pairs), file.filename().string());
}

void Table::store(const std::string& code, std::vector<std::pair<Date, double>> pairs, const std::string& source) {
    // Pairs sort by date and then by rate, so a date listed twice keeps its rows in ascending
    // rate. The as-of lookup in rate relies on this order.
    std::sort(pairs.begin(), pairs.end());
    Series s;
    s.dates.reserve(pairs.size());
    s.rates.reserve(pairs.size());
    for (const auto& [date, value] : pairs) {
        s.dates.push_back(date);
        s.rates.push_back(value);
    }
    // The whole series is replaced, not merged with an earlier one for the same code.
    series[code] = std::move(s);
    sources[code] = source;
}

std::vector<std::string> Table::currencies() const {
    // AUD is listed even without a series; the set removes the duplicate when a file has an AUD
    // column.
    std::set<std::string> codes{"AUD"};
    for (const auto& [code, s] : series) codes.insert(code);
    return {codes.begin(), codes.end()};
}

std::optional<std::pair<Date, Date>> Table::covers(std::string_view code) const {
    // code_of lets " usd" find USD.
    auto it = series.find(code_of(code));
    if (it == series.end() || it->second.dates.empty()) return std::nullopt;
    return std::pair{it->second.dates.front(), it->second.dates.back()};
}

int Table::points(std::string_view code) const {
    auto it = series.find(code_of(code));
    // AUD gives 0 unless a file carries an AUD column.
    return it == series.end() ? 0 : static_cast<int>(it->second.dates.size());
}

std::optional<double> Table::rate(std::string_view code, const Date& when) const {
    std::string key = code_of(code);
    // AUD is answered before any lookup, so an AUD column in a file never changes the answer of 1.
    if (key == "AUD") return 1.0;
    auto it = series.find(key);
    if (it == series.end()) return std::nullopt;
    const auto& dates = it->second.dates;
    // After every row dated `when`, so a date listed twice lands on its later (higher) row.
    auto after = std::upper_bound(dates.begin(), dates.end(), when);
    // Asking the 1st puts `after` at begin, so nothing is returned.
    if (after == dates.begin()) return std::nullopt;  // before the series begins: never back-filled
    return it->second.rates[static_cast<std::size_t>(after - dates.begin() - 1)];
}

std::optional<double> Table::rate(std::string_view code, std::string_view when) const {
    // AUD is tested before the date is parsed, so AUD gives 1 even for an unreadable date.
    if (code_of(code) == "AUD") return 1.0;
    auto date = parse_date(when);
    if (!date) return std::nullopt;
    return rate(code, *date);
}

std::optional<double> Table::rate(std::string_view code, std::chrono::system_clock::time_point when) const {
    // system_clock counts from midnight UTC, and floor rather than truncation keeps a time before
    // the epoch on its own day.
    return rate(code, Date{std::chrono::floor<std::chrono::days>(when)});
}

std::optional<std::string> Table::stale_note(std::string_view code, const Date& when) const {
    std::string key = code_of(code);
    // When rate gives nothing, no note is made. When it does give a rate, the series exists and
    // some date is on or before `when`, so at and the step back below are valid.
    if (key == "AUD" || !rate(key, when)) return std::nullopt;
    const auto& dates = series.at(key).dates;
    // The same search as rate, so this is the date whose rate was used.
    Date used = *(std::upper_bound(dates.begin(), dates.end(), when) - 1);
    long gap = dates::days_between(used, when);
    // A gap of exactly STALE_DAYS gives no note. A rate from the 1st used for the 12th is 11 days
    // old and gets one.
    if (gap <= STALE_DAYS) return std::nullopt;
    return fmt::format("The last {} rate on disk is for {}, {} days before {}; that rate is used. Run "
                       "`brelvik fxrates --update` for newer rates.",
                       key, dates::iso(used), gap, dates::iso(when));
}

std::string usd_file_text(const std::vector<std::pair<Date, double>>& rows) {
    // Rows are written in the order given; nothing here sorts them.
    std::string out = csv::line({"date", "rate"});
    for (const auto& [date, value] : rows) out += csv::line({dates::iso(date), repr(value)});
    return out;
}

Table load(const Workspace& ws) { return Table(ws.path(WIDE_FILE), ws.path(USD_FILE)); }

// A throw from either file, including the USD orientation guard, leads to a retry with the USD
// file alone. When the USD file itself was the cause, that retry fails too and the empty table
// results.
Table default_rates(const Workspace& ws) {
    try {
        return load(ws);
    } catch (const std::exception& wide) {
        // A wide file that cannot be read: the USD series alone may still serve. Nothing is
        // converted with what could not be read, and the pages say which rates are missing.
        say("  The exchange-rate files could not be read together ({}); trying {} alone.", describe(wide), USD_FILE);
    }
    try {
        return Table(std::nullopt, ws.path(USD_FILE));
    } catch (const std::exception& usd) {
        say("  {} could not be read either ({}); no exchange rates are used.", USD_FILE, describe(usd));
    }
    // An empty table: no series, so only AUD gets a rate.
    return Table();
}

std::optional<double> aud_rate(const Table& rates, std::string_view currency, std::string_view date) {
    // Only the leading ISO date is read, so a date-time text such as a timestamp still finds its
    // day.
    return aud_rate(rates, currency, dates::parse_iso_prefix(trim(date)));
}

std::optional<double> aud_rate(const Table& rates, std::string_view currency, const std::optional<Date>& day) {
    std::string code = upper(trim(currency));
    if (code == "AUD") return 1.0;
    if (code.empty() || !day) return std::nullopt;
    auto rate = rates.rate(code, *day);
    // A rate that is NaN, infinite or not positive is refused. This also covers values put
    // straight into the public series map.
    if (rate && !(std::isfinite(*rate) && *rate > 0)) return std::nullopt;
    return rate;
}

Table usd_file(const fs::path& csv) {
    std::error_code ec;
    // Unlike Table, which skips a missing file, a named file that is absent fails with OSError
    // here.
    if (!fs::is_regular_file(csv, ec))
        throw OSError(fmt::format("there is no rate file at {}: give the path of a date,rate file", csv.string()));
    Table table(std::nullopt, csv);
    // A file read without error but holding no USD rows fails here. An inverted file has already
    // failed in the constructor.
    if (!table.points("USD")) throw ValueError(fmt::format("No usable date,rate rows found in {}", csv.string()));
    return table;
}

// ---- the RBA's layout

RbaTable parse_rba(std::string_view text) {
    // Rows before the Title row are skipped. The Title row fixes which cell positions hold which
    // currency, and every later row is read through that map.
    RbaTable out;
    std::vector<std::ptrdiff_t> column;  // per cell position: index into codes, or -1
    bool titled = false;
    std::vector<std::pair<Date, std::vector<std::optional<double>>>> rows;
    csv::each(text, [&](csv::Row& row) {
        if (row.empty()) return;
        if (!titled) {
            if (code_of(row[0]) != "TITLE") return;
            titled = true;
            // The map is as wide as the Title row; cells further right in later rows are ignored.
            column.assign(row.size(), -1);
            for (std::size_t i = 1; i < row.size(); ++i) {
                std::string label = code_of(row[i]);
                // Labels are upper-cased by code_of first, so "a$1=usd" matches as well.
                if (label.rfind("A$1=", 0) != 0) continue;  // the trade-weighted index and the like
                std::string code(trim(std::string_view(label).substr(4)));
                // Only exactly three letters A to Z count: "A$1=USD" gives USD, while a longer or
                // partly numeric label is skipped.
                bool iso_form = code.size() == 3 && std::all_of(code.begin(), code.end(), [](char c) {
                                    return c >= 'A' && c <= 'Z';
                                });
                // A repeated code keeps its first column, and later columns with the same code map
                // to nothing.
                if (!iso_form || std::find(out.codes.begin(), out.codes.end(), code) != out.codes.end()) continue;
                column[i] = static_cast<std::ptrdiff_t>(out.codes.size());
                out.codes.push_back(code);
            }
            return;
        }
        // Description, Frequency, Series ID and the other heading rows have no date.
        auto date = parse_date(row[0]);
        // With a Title row but no currency column, every row is skipped here and the throw below
        // reports the layout.
        if (!date || out.codes.empty()) return;
        // One slot per code, left empty where the cell is blank.
        std::vector<std::optional<double>> values(out.codes.size());
        bool any = false;
        for (std::size_t i = 1; i < row.size() && i < column.size(); ++i) {
            if (column[i] < 0) continue;
            auto quoted = read_number(row[i]);  // units of the currency per one Australian dollar
            if (quoted && *quoted > 0) {
                // A quote of 0.65 US dollars per Australian dollar becomes 1 / 0.65, about 1.5385
                // Australian dollars per US dollar.
                values[static_cast<std::size_t>(column[i])] = 1.0 / *quoted;
                any = true;
            }
        }
        // A dated row with no rate in any tracked column, such as a holiday, is dropped.
        if (any) rows.emplace_back(*date, std::move(values));
    });
    if (out.codes.empty())
        throw ValueError("The RBA's table has no column labelled A$1=XXX in a Title row, so its layout has changed.");
    if (rows.empty()) throw ValueError("The RBA's table has no dated row with a rate in it.");
    // stable_sort keeps file order among rows with the same date; such duplicates are kept, not
    // merged.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [date, values] : rows) {
        out.dates.push_back(date);
        out.rates.push_back(std::move(values));
    }
    return out;
}

namespace {

// Rates are written as the shortest text that reads back as the same double (repr), so a
// rewrite of unchanged data changes no figure.
std::string wide_file_text(const RbaTable& t) {
    csv::Row header{"Date"};
    header.insert(header.end(), t.codes.begin(), t.codes.end());
    std::string out = csv::line(header);
    for (std::size_t r = 0; r < t.dates.size(); ++r) {
        csv::Row row{dates::iso(t.dates[r])};
        // A missing rate becomes an empty cell, which read_wide skips when the file is read back.
        for (const auto& v : t.rates[r]) row.push_back(v ? repr(*v) : "");
        out += csv::line(row);
    }
    return out;
}

// Only dates where the code has a value are returned; an unknown code gives an empty list.
std::vector<std::pair<Date, double>> column_of(const RbaTable& t, std::string_view code) {
    std::vector<std::pair<Date, double>> out;
    auto at = std::find(t.codes.begin(), t.codes.end(), code);
    if (at == t.codes.end()) return out;
    auto i = static_cast<std::size_t>(at - t.codes.begin());
    for (std::size_t r = 0; r < t.dates.size(); ++r)
        if (t.rates[r][i]) out.emplace_back(t.dates[r], *t.rates[r][i]);
    return out;
}

}  // namespace

}  // namespace brelvik::fxrates

namespace brelvik::rates_refresh {

using fxrates::ARCHIVE_PATH;
using fxrates::F11_PATH;
using fxrates::RBA_SERVICE;
using fxrates::USD_FILE;
using fxrates::WIDE_FILE;

// Each step either gives up through give_up, leaving the files untouched, or adds to what will be
// written. Only the final block writes.
Fetched fetch_files(const Workspace& ws) {
    Fetched out;
    auto said = [&](std::string line) { out.said.push_back(std::move(line)); };
    // Records the reason and the console line, and returns the result with `written` still false.
    auto give_up = [&](std::string why, std::string line) {
        out.failure = std::move(why);
        said(std::move(line));
        return out;
    };
    fxrates::RbaTable current;
    const std::string f11 = fetch::address(RBA_SERVICE, F11_PATH);
    try {
        said("  fetching the RBA's daily exchange rates (table F11.1) ...");
        // Any failure to fetch or parse the current table stops the update.
        current = fxrates::parse_rba(fetch::get_text(f11));
    } catch (const std::exception& e) {
        return give_up(fmt::format("{} could not be read ({})", f11, describe(e)),
                       fmt::format("  Could not read the RBA's table F11.1 ({}). The rate files on disk were left as "
                                   "they were; try again later.",
                                   describe(e)));
    }
    auto usd = fxrates::column_of(current, "USD");
    if (usd.empty())
        return give_up(fmt::format("{} has no A$1=USD column, so its layout has changed", f11),
                       "  The RBA's table F11.1 has no A$1=USD column, so its layout has changed. The rate files on "
                       "disk were left as they were.");
    // The first date with a USD rate, which may be later than the table's first date.
    Date first_current = usd.front().first;

    // The years before F11.1 begins come from the closed archive, and anything older still
    // from the rows already on disk, so an update never loses history. The archive failing
    // costs nothing that is already on disk.
    std::vector<std::pair<Date, double>> archive;
    // A failed archive only costs the archive years; the rows on disk still cover them.
    try {
        said("  fetching the RBA's daily archive for AUD/USD ...");
        archive = fxrates::column_of(fxrates::parse_rba(fetch::get_text(fetch::address(RBA_SERVICE, ARCHIVE_PATH))),
                                     "USD");
    } catch (const std::exception& e) {
        said(fmt::format("  The archive could not be read ({}); the earlier US-dollar rows already on disk are kept.",
                         describe(e)));
    }
    std::vector<std::pair<Date, double>> on_disk;
    try {
        // Reading through Table runs the orientation guard, so an inverted file on disk is
        // reported below and not kept.
        fxrates::Table kept(std::nullopt, ws.path(USD_FILE));
        if (auto it = kept.series.find("USD"); it != kept.series.end())
            for (std::size_t i = 0; i < it->second.dates.size(); ++i)
                on_disk.emplace_back(it->second.dates[i], it->second.rates[i]);
    } catch (const std::exception& unreadable) {
        said(fmt::format("  The US-dollar rows on disk are not kept ({}).", describe(unreadable)));
    }
    // If the archive starts at A and the current USD column at C, the result is on-disk rows
    // before A, then archive rows before C, then every current row. min covers an archive that
    // would start after C.
    Date archive_start = archive.empty() ? first_current : std::min(archive.front().first, first_current);
    std::vector<std::pair<Date, double>> all;
    for (const auto& p : on_disk)
        if (p.first < archive_start) all.push_back(p);
    for (const auto& p : archive)
        if (p.first < first_current) all.push_back(p);
    all.insert(all.end(), usd.begin(), usd.end());
    // Sorts by date only, keeping the push order for equal dates.
    std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

    std::string usd_text = fxrates::usd_file_text(all);
    std::vector<double> values;
    for (const auto& row : all) values.push_back(row.second);
    try {
        // The guard runs on the merged column, so inverted rows from any source can stop the
        // update before anything is written.
        fxrates::guard_orientation(values, std::string(USD_FILE));
    } catch (const ValueError& e) {
        return give_up(fmt::format("{} answered with rates that are not Australian dollars per unit ({})", f11,
                                   e.what()),
                       fmt::format("  {} The rate files on disk were left as they were.", e.what()));
    }
    ws.ensure();
    // The wide file is written first, so if the second write fails, the new wide file sits beside
    // the old US-dollar file.
    write_file_atomic(ws.path(WIDE_FILE), fxrates::wide_file_text(current));
    write_file_atomic(ws.path(USD_FILE), usd_text);
    // parse_rba guarantees at least one date, and `all` holds at least the current USD rows, so
    // front and back are valid.
    said(fmt::format("  wrote {}: {} currencies, {} to {}", WIDE_FILE, current.codes.size(),
                     dates::iso(current.dates.front()), dates::iso(current.dates.back())));
    said(fmt::format("  wrote {}: {} days, {} to {}", USD_FILE, grouped(static_cast<double>(all.size()), 0),
                     dates::iso(all.front().first), dates::iso(all.back().first)));
    out.written = true;
    return out;
}

}  // namespace brelvik::rates_refresh

namespace brelvik::fxrates {

int update(const Workspace& ws) {
    rates_refresh::Fetched fetched = rates_refresh::fetch_files(ws);
    // Lines are printed only after the whole fetch has finished.
    for (const std::string& line : fetched.said) say("{}", line);
    return fetched.written ? 0 : 1;
}

// ---- console

int print_table(const Table& table) {
    // With no series at all, the command prints how to fetch them and reports failure.
    if (table.series.empty()) {
        say("  No rate files on disk.");
        say("  Run `brelvik fxrates --update` to fetch them from the Reserve Bank of Australia.");
        return 1;
    }
    say("  Exchange rates on disk, AUD per unit");
    say("  {}", std::string(56, '-'));
    say("  {:<5}{:>8}  {:<10}  {:<10}  {:>12}  {}", "ccy", "points", "from", "to", "latest", "source");
    for (const auto& [code, s] : table.series) {
        if (s.dates.empty()) continue;
        // The latest figure is the last rate in date order, shown to 6 decimals.
        say("  {:<5}{:>8}  {:<10}  {:<10}  {:>12}  {}", code, grouped(static_cast<double>(s.dates.size()), 0),
            dates::iso(s.dates.front()), dates::iso(s.dates.back()), grouped(s.rates.back(), 6),
            table.sources.at(code));
    }
    // The count includes AUD, which has no row above.
    say("  {} currencies, AUD included.", table.currencies().size());
    return 0;
}

void install_command(CLI::App& root) {
    // static so the flag's storage outlives this function; the callback reads it after parsing
    // sets it.
    static bool refresh = false;
    auto& cmd = add_command(root, "fxrates", "Print the exchange rates on disk, or fetch them anew with --update", [] {
        if (refresh) {
            // A failed update returns its status without printing the table. After a successful
            // one, load rereads the files just written.
            int status = update();
            if (status != 0) return status;
            say("");
        }
        return print_table(load());
    });
    cmd.add_flag("--update", refresh, "Fetch the RBA's exchange rates and rewrite fx_rates.csv and fx_aud_usd.csv");
}

}  // namespace brelvik::fxrates
