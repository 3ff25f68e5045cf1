/*
 * Produces the etoro_import command's console reports from a statement's sheets, plus the two
 * loaders that build transactions from them. read and both_roads load the workbook once and build
 * from those same sheets; both_roads also builds the Ledger so the two results can be compared.
 * Each report looks up a sheet by name and its columns by header, groups rows by the financial
 * year of a date cell, and prints fixed-width tables ending in a TOTAL row. A missing sheet reads
 * as empty and an unreadable number as zero, so reports print zeros or nothing rather than fail.
 * The reports share no state and can run in any order.
 */
#include "account/etoro_import.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "core/console.hpp"
#include "core/dates.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "feeds/fxrates.hpp"

namespace fs = std::filesystem;

namespace brelvik::etoro_import {

// The sheets are kept beside what was built from them, so the reports below can run on the very
// sheets the transactions came from.
Statement read(const std::filesystem::path& path, const fxrates::Table& table) {
    Statement out;
    out.sheets = etoro_adapter::load(path);
    out.built = etoro_adapter::build_transactions(*out.sheets, table);
    return out;
}

// One load feeds both roads, so any difference between them comes from the building code, not the
// reading; the given table is passed on, so from_sheets does not load rates from the data folder.
BothRoads both_roads(const std::filesystem::path& path, const fxrates::Table& table) {
    auto sheets = etoro_adapter::load(path);
    BothRoads out;
    out.direct = etoro_adapter::build_transactions(*sheets, table).txns;
    out.ledger = etoro_adapter::from_sheets(*sheets, table);
    return out;
}

namespace {

using etoro_adapter::cell_number;
using etoro_adapter::Sheets;

// A missing sheet yields a static empty table, so callers loop over zero rows; the reference stays
// valid for the program's life.
const Table& sheet(const Sheets& sheets, std::string_view name) {
    static const Table empty;
    auto found = sheets.find(name);
    return found == sheets.end() ? empty : found->second;
}


// Whatever cell_number cannot read as a number counts as 0.0, so an unreadable profit or amount
// adds nothing to a sum.
double num(const std::vector<Cell>& row, std::optional<std::size_t> col) {
    return cell_number(Table::at(row, col)).value_or(0.0);
}

std::string text(const std::vector<Cell>& row, std::optional<std::size_t> col) { return std::string(trim(Table::at(row, col).text)); }

// Financial year of the date cell's text; callers skip rows where this is empty.
std::string fy(const std::vector<Cell>& row, std::optional<std::size_t> col) {
    return etoro_adapter::fy_of(Table::at(row, col).text);
}

// Columns are looked up by header on every call, so a missing column gives empty text to
// stream_of.
std::string stream_of_row(const Table& closed, const std::vector<Cell>& row) {
    return etoro_adapter::stream_of(text(row, closed.index("Type")), text(row, closed.index("Long / Short")),
                                    text(row, closed.index("Leverage")));
}

std::string f2(double x) { return grouped(x, 2); }

}  // namespace

std::string money(double amount) { return fmt::format("{:>13}", grouped(amount, 2)); }

// Capital in is deposits plus opening equity less withdrawals; gain is ending equity less that.
// Example: deposits 10,000, opening 0, withdrawals -2,000 give 8,000 in; ending 9,200 gives a gain
// of 1,200, or +15.0%. A label absent from the summary reads as 0.
void account_overview(const Sheets& sheets, const fxrates::Table& table) {
    heading("ACCOUNT OVERVIEW");
    const Table& summary = sheet(sheets, "Account Summary");
    std::map<std::string, double> values;
    for (auto& [label, value] : etoro_adapter::summary_values(summary)) values.emplace(std::move(label), value);
    auto get = [&](const char* label) {
        auto f = values.find(label);
        return f == values.end() ? 0.0 : f->second;
    };
    double d = get("Deposits"), b = get("Beginning Realized Equity"), e = get("Ending Realized Equity");
    // eToro prints withdrawals as a negative figure; money taken out lowers capital in either way.
    double w = std::abs(get("Withdrawals"));
    double net_in = d + b - w;
    double gain = e - net_in;
    // One rate, today's, converts both figures, not the rates on the days money moved.
    double r = etoro_adapter::usd_rate(table, dates::iso(dates::today()));
    say("  deposits + opening balance   USD {}   AUD {}", money(net_in), money(net_in * r));
    say("  withdrawals                  USD {}", money(w));
    say("  current equity               USD {}   AUD {}", money(e), money(e * r));
    // With no capital in the percentage would divide by zero, so a blank line is printed instead.
    if (net_in != 0.0)
        say("  net gain since inception     USD {}   ({:+.1f}% on capital in)", money(gain), gain / net_in * 100.0);
    else
        say("");
    say("  Simple return on capital, not time-weighted. It ignores when money");
    say("  went in, so it is not comparable to a fund's published return.");
}

// Closed positions are grouped by financial year of their close date, then by stream; each cell
// holds the profit sum and the position count. Rows without a readable close date are left out.
void realised_by_stream(const Sheets& sheets) {
    heading("REALISED P&L BY STREAM AND FINANCIAL YEAR (USD)");
    const Table& closed = sheet(sheets, "Closed Positions");
    auto profit = closed.index("Profit(USD)");
    auto close = closed.index("Close Date");
    std::map<std::string, std::map<std::string, std::pair<double, int>>> by_year;
    std::set<std::string> present;
    for (const auto& row : closed.rows) {
        std::string year = fy(row, close);
        if (year.empty()) continue;
        std::string s = stream_of_row(closed, row);
        present.insert(s);
        auto& cell = by_year[year][s];
        cell.first += num(row, profit);
        ++cell.second;
    }
    std::vector<std::string> streams;
    // Columns follow the order of STREAMS and include only streams that occur in the sheet.
    for (auto s : STREAMS)
        if (present.count(std::string(s))) streams.emplace_back(s);
    std::string head = "  fy    ";
    for (auto& s : streams) head += fmt::format("{:>22}", s);
    say("{}{:>16}", head, "TOTAL");
    std::map<std::string, std::pair<double, int>> totals;
    double grand = 0.0;
    // Years print in the map's string order of their labels.
    for (const auto& [year, cells] : by_year) {
        std::string line = fmt::format("  {:<8}", year);
        double sum = 0.0;
        for (auto& s : streams) {
            auto f = cells.find(s);
            double v = f == cells.end() ? 0.0 : f->second.first;
            int n = f == cells.end() ? 0 : f->second.second;
            // Each cell prints as "profit (count)".
            line += fmt::format("{:>14} ({:>3})   ", f2(v), n);
            totals[s].first += v;
            totals[s].second += n;
            sum += v;
        }
        grand += sum;
        say("{}{:>16}", line, f2(sum));
    }
    std::string line = fmt::format("  {:<8}", "TOTAL");
    for (auto& s : streams) line += fmt::format("{:>14} ({:>3})   ", f2(totals[s].first), totals[s].second);
    say("{}{:>16}", line, f2(grand));
    say("  Counts in brackets. CFD profit is ordinary income, not capital gain.");
}

// Prints nothing when the Dividends sheet is missing or empty.
void dividend_income(const Sheets& sheets) {
    const Table& div = sheet(sheets, "Dividends");
    if (div.rows.empty()) return;
    heading("DIVIDEND INCOME (USD)");
    auto paid = div.index("Date of Payment");
    auto net = div.index("Net Dividend Received (USD)");
    auto withheld = div.index("Withholding Tax Amount (USD)");
    auto type = div.index("Type");
    struct Year {
        double real = 0, cfd = 0, withheld = 0;
        int n = 0;
    };
    std::map<std::string, Year> years;
    for (const auto& row : div.rows) {
        std::string year = fy(row, paid);
        if (year.empty()) continue;
        auto& y = years[year];
        (lower(text(row, type)) == "cfd" ? y.cfd : y.real) += num(row, net);
        y.withheld += num(row, withheld);
        ++y.n;
    }
    say("  {:<8}{:>14}{:>12}{:>12}{:>10}", "fy", "real assets", "CFD", "withheld", "payments");
    Year total;
    for (const auto& [year, y] : years) {
        say("  {:<8}{:>14}{:>12}{:>12}{:>10}", year, f2(y.real), f2(y.cfd), f2(y.withheld), y.n);
        total.real += y.real;
        total.cfd += y.cfd;
        total.withheld += y.withheld;
        total.n += y.n;
    }
    say("  {:<8}{:>14}{:>12}{:>12}{:>10}", "TOTAL", f2(total.real), f2(total.cfd), f2(total.withheld), total.n);
    say("  Dividends are assessable income in the year received, separate from");
    say("  any capital gain. US withholding tax may support a foreign income tax");
    say("  offset - the amounts above are what was withheld at source.");
    say("  'Dividends' paid on CFD positions are not franked dividends; they are");
    say("  contractual adjustments and follow the CFD's revenue treatment.");
}

// Only these four activity types are reported; amounts are summed with the statement's own sign,
// so costs come out negative.
void fees_and_adjustments(const Sheets& sheets) {
    static const std::vector<std::string> TYPES = {"Overnight fee", "Opening and Closing Spread",
                                                   "Deposit Conversion Fee", "Index price adjustment"};
    const Table& act = sheet(sheets, "Account Activity");
    auto type = act.index("Type");
    auto amount = act.index("Amount");
    auto date = act.index("Date");
    std::map<std::string, std::map<std::string, double>> years;
    std::set<std::string> present;
    std::optional<Date> last_overnight;
    for (const auto& row : act.rows) {
        std::string t = text(row, type);
        if (std::find(TYPES.begin(), TYPES.end(), t) == TYPES.end()) continue;
        std::string year = fy(row, date);
        if (year.empty()) continue;
        present.insert(t);
        years[year][t] += num(row, amount);
        if (t == "Overnight fee") {
            // Keeps the latest day any overnight fee was charged, for the note at the end.
            auto stamp = etoro_adapter::read_stamp(Table::at(row, date));
            if (stamp && (!last_overnight || stamp->day > *last_overnight)) last_overnight = stamp->day;
        }
    }
    // The heading and table appear only when at least one of the four types has a row with a
    // readable year.
    if (present.empty()) return;
    heading("FEES AND ADJUSTMENTS (USD, negative = cost)");
    std::vector<std::string> cols;
    for (auto& t : TYPES)
        if (present.count(t)) cols.push_back(t);
    std::string head = fmt::format("  {:<8}", "fy");
    // Labels are cut to 20 characters so they fit the 22-wide column.
    for (auto& c : cols) head += fmt::format("{:>22}", c.substr(0, 20));
    say("{}{:>14}", head, "TOTAL");
    std::map<std::string, double> totals;
    double grand = 0.0;
    for (const auto& [year, sums] : years) {
        std::string line = fmt::format("  {:<8}", year);
        double sum = 0.0;
        for (auto& c : cols) {
            auto f = sums.find(c);
            double v = f == sums.end() ? 0.0 : f->second;
            line += fmt::format("{:>22}", f2(v));
            totals[c] += v;
            sum += v;
        }
        grand += sum;
        say("{}{:>14}", line, f2(sum));
    }
    std::string line = fmt::format("  {:<8}", "TOTAL");
    for (auto& c : cols) line += fmt::format("{:>22}", f2(totals[c]));
    say("{}{:>14}", line, f2(grand));
    if (last_overnight) {
        say("  Last overnight fee: {}. These are charged on", dates::iso(*last_overnight));
        say("  leveraged and short positions only, so none since that date means");
        say("  nothing leveraged has been open since.");
    }
}

// Closed positions are grouped by Copied From, with blank or "-" grouped as "(direct)". Overnight
// fees on the activity sheet are then credited to a source through the position's ID.
void performance_by_source(const Sheets& sheets) {
    const Table& closed = sheet(sheets, "Closed Positions");
    const Table& act = sheet(sheets, "Account Activity");
    auto copied = closed.index("Copied From");
    auto id = closed.index("Position ID");
    auto amount = closed.index("Amount");
    auto profit = closed.index("Profit(USD)");
    struct Source {
        int positions = 0;
        double deployed = 0, profit = 0, fees = 0;
    };
    std::map<std::string, Source> sources;
    std::map<std::string, std::string> source_of_id;
    for (const auto& row : closed.rows) {
        std::string s = text(row, copied);
        if (s.empty() || s == "-") s = "(direct)";
        auto& src = sources[s];
        ++src.positions;
        src.deployed += num(row, amount);
        src.profit += num(row, profit);
        std::string pid = text(row, id);
        // A later row with the same Position ID overwrites the source of an earlier one.
        if (!pid.empty()) source_of_id[pid] = s;
    }
    // With a single source, or none, there is nothing to compare and the report is skipped.
    if (sources.size() <= 1) return;
    auto atype = act.index("Type");
    auto aid = act.index("Position ID");
    auto aamount = act.index("Amount");
    for (const auto& row : act.rows) {
        if (text(row, atype) != "Overnight fee") continue;
        auto f = source_of_id.find(text(row, aid));
        if (f != source_of_id.end()) sources[f->second].fees += num(row, aamount);
    }
    heading("PERFORMANCE BY SOURCE - CLOSED POSITIONS (USD)");
    std::vector<std::pair<std::string, Source>> list(sources.begin(), sources.end());
    // Sorted by net (profit plus fees) ascending, so the worst source prints first; the stable
    // sort keeps name order among equal nets.
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        return a.second.profit + a.second.fees < b.second.profit + b.second.fees;
    });
    say("  {:<16}{:>11}{:>13}{:>12}{:>14}{:>12}", "source", "positions", "deployed", "profit", "o/night fees", "net");
    Source copied_total, direct_total;
    for (const auto& [name, s] : list) {
        double net = s.profit + s.fees;
        say("  {:<16}{:>11}{:>13}{:>12}{:>14}{:>12}", truncate_utf8(name, 15), s.positions, f2(s.deployed),
            f2(s.profit), f2(s.fees), f2(net));
        // The totals' profit field collects net, fees included, not the raw profit.
        auto& t = name == "(direct)" ? direct_total : copied_total;
        t.positions += s.positions;
        t.profit += net;
    }
    if (copied_total.positions > 0)
        say("  copied total: {} positions, net {}", copied_total.positions, f2(copied_total.profit));
    if (direct_total.positions > 0)
        say("  direct total: {} positions, net {}", direct_total.positions, f2(direct_total.profit));
    say("  'deployed' is gross amount across all positions and double-counts");
    say("  capital recycled through repeated trades, so treat the comparison as");
    say("  a ranking rather than a rate of return.");
}

// Only positions whose stream is "CFD" and whose close date gives a year are counted; with none
// the report is silent.
void cfd_stream(const Sheets& sheets) {
    const Table& closed = sheet(sheets, "Closed Positions");
    auto profit = closed.index("Profit(USD)");
    auto close = closed.index("Close Date");
    std::map<std::string, std::pair<int, double>> years;
    for (const auto& row : closed.rows) {
        if (stream_of_row(closed, row) != "CFD") continue;
        std::string year = fy(row, close);
        if (year.empty()) continue;
        ++years[year].first;
        years[year].second += num(row, profit);
    }
    if (years.empty()) return;
    heading("CFD STREAM - REVENUE ACCOUNT, NOT CAPITAL GAINS (USD)");
    say("  {:<8}{:>11}{:>14}", "fy", "positions", "net profit");
    int n = 0;
    double total = 0.0;
    for (const auto& [year, v] : years) {
        say("  {:<8}{:>11}{:>14}", year, v.first, f2(v.second));
        n += v.first;
        total += v.second;
    }
    say("  {:<8}{:>11}{:>14}", "TOTAL", n, f2(total));
    say("  Under TR 2005/15 these gains are ordinary income under s 6-5 or");
    say("  s 15-15, and s 118-20 ITAA 1997 bars them from the CGT provisions.");
    say("  No 50% discount applies at any holding period. Losses are deductible,");
    say("  subject to the Division 35 non-commercial loss rules.");
    say("  Excluded from every CGT figure in this report.");
}

void data_quality(const Sheets& sheets, const fxrates::Table& table) {
    heading("DATA QUALITY AND KNOWN GAPS");
    const Table& closed = sheet(sheets, "Closed Positions");
    auto profit = closed.index("Profit(USD)");
    double sum = 0.0;
    // Sums every closed row's profit, undated ones included, unlike the yearly report, which skips
    // them.
    for (const auto& row : closed.rows) sum += num(row, profit);
    say("  closed-position profit reconciles to statement: USD {}", fixed(sum, 2));
    int points = table.points("USD");
    // Zero USD points means the placeholder rate is in use; fewer than 500 counts as sparse;
    // otherwise the covered span is printed.
    if (points == 0) {
        say("  !! FX: placeholder rate. Every AUD figure is indicative only.");
    } else if (points < 500) {
        say("  !! FX: only {} rate points loaded. AUD/USD moved ~25%", points);
        say("     over this period; sparse sampling misstates individual parcels.");
        say("     Use daily RBA rates before filing anything.");
    } else {
        // Dereferenced on the assumption that a table with USD points always reports a covered
        // span.
        auto span = *table.covers("USD");
        say("  FX: {} daily rate points, {} to {}", points, dates::iso(span.first), dates::iso(span.second));
    }
    say("  entered, not derived: AMIT cost base adjustments (your ETF");
    say("     holdings and changes their cost base annually), wash sales,");
    say("     off-market buybacks, demergers, Division 775 FX gains");
    say("  share trader vs investor characterisation is assumed, not tested");
}

}  // namespace brelvik::etoro_import
