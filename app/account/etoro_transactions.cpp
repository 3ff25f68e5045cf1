/*
 * Turns eToro statement sheets, already read into tables, into dated BUY, SELL and SPLIT
 * transactions in USD, plus a name and stream for each instrument and per-stream counts. Cell
 * helpers read numbers, leverage, tickers and timestamps in ISO or day-first form. parse_splits
 * pulls split ratios from activity rows, and open_rows finds opened positions that no closed row
 * or closing activity row accounts for. build_transactions first checks that every sheet was
 * readable and that the needed columns exist. It then writes each closed non-CFD position as a BUY
 * and a SELL and each still-open one as a BUY, and appends SPLIT rows only for symbols it has
 * already seen.
 */
#include "account/etoro_adapter.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "account/etoro_cells.hpp"
#include "core/command.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"

namespace brelvik {

namespace fs = std::filesystem;

namespace etoro_cells {

// A numeric cell gives its value directly, empty and date cells give nothing, and any other text
// is handed to read_number.
std::optional<double> number(const Cell& cell) {
    if (cell.is_number()) return cell.value;
    if (cell.empty() || cell.is_date()) return std::nullopt;
    return read_number(cell.text);
}

double number_or(const Cell& cell, double fallback) { return number(cell).value_or(fallback); }

// Leading X or x marks are stripped, so "X2" reads as 2 and "x10" as 10. Text that still does not
// read as a number counts as leverage 1.
double leverage_of(std::string_view text) {
    text = trim(text);
    while (!text.empty() && (text.front() == 'X' || text.front() == 'x')) text.remove_prefix(1);
    Cell c;
    c.kind = Cell::Kind::Text;
    c.text = std::string(text);
    return number(c).value_or(1.0);
}

// Only the exact trimmed words CFD and Crypto are recognised; every other type, including an empty
// one, maps to SHARES.
std::string stream_from_type(std::string_view type) {
    type = trim(type);
    if (type == "CFD") return "CFD";
    if (type == "Crypto") return "CRYPTO";
    return "SHARES";
}

// A missing sheet yields a shared static empty table rather than an error, so the returned
// reference stays valid for the program's life.
const Table& sheet_of(const etoro_adapter::Sheets& sheets, std::string_view name) {
    static const Table empty;
    auto it = sheets.find(name);
    return it == sheets.end() ? empty : it->second;
}

std::string cell_text(const std::vector<Cell>& row, std::optional<std::size_t> column) {
    return std::string(trim(Table::at(row, column).text));
}

// Returns the trimmed text inside a final bracket pair, so "Buy Apple (AAPL)" gives "AAPL". Text
// not ending in ")", or with another bracket inside the last pair as in "X (A(B))", gives nothing.
std::optional<std::string> parenthesised(std::string_view action) {
    action = trim(action);
    if (action.empty() || action.back() != ')') return std::nullopt;
    auto open = action.rfind('(');
    if (open == std::string_view::npos) return std::nullopt;
    std::string_view inside = action.substr(open + 1, action.size() - open - 2);
    if (inside.find_first_of("()") != std::string_view::npos) return std::nullopt;
    return std::string(trim(inside));
}

std::string trip_symbol(std::string_view action) {
    if (auto inside = parenthesised(action)) return *inside;
    return std::string(trim(action));
}

// Collects position IDs from every closed-sheet row and every "Position closed" activity row, then
// keeps the indexes of "Open Position" rows whose ID is not in that set. Without a Position ID
// column nothing is reported. An opening row with an empty ID is never matched, so it always
// counts as open.
std::vector<std::size_t> open_rows(const Table& closed, const Table& activity) {
    std::vector<std::size_t> out;
    Columns act{activity, "Account Activity"};
    auto id = act["Position ID"];
    if (!id) return out;
    auto type = act["Type"];
    std::unordered_set<std::string> done;
    auto closed_id = closed.index("Position ID");
    for (const auto& row : closed.rows) {
        std::string p = cell_text(row, closed_id);
        if (!p.empty()) done.insert(std::move(p));
    }
    for (const auto& row : activity.rows)
        if (trim(Table::at(row, type).text) == "Position closed") {
            std::string p = cell_text(row, id);
            if (!p.empty()) done.insert(std::move(p));
        }
    for (std::size_t i = 0; i < activity.rows.size(); ++i) {
        const auto& row = activity.rows[i];
        if (trim(Table::at(row, type).text) != "Open Position") continue;
        if (done.count(cell_text(row, id))) continue;
        out.push_back(i);
    }
    return out;
}

}  // namespace etoro_cells

using namespace etoro_cells;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Empty counts as the fallback; text that is there but unreadable stays unknown (NaN), so that
// validate() reports the row instead of a made-up zero reaching a cost base.
double number_or_nan(const Cell& cell, double if_empty) {
    if (cell.empty()) return if_empty;
    return number(cell).value_or(NaN);
}

// Reads at least min and at most max decimal digits starting at i and advances i past them. i
// moves even when too few digits are found, so callers must stop on that failure.
std::optional<int> digits(std::string_view s, std::size_t& i, std::size_t min, std::size_t max) {
    std::size_t start = i;
    int v = 0;
    while (i < s.size() && i - start < max && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
    if (i - start < min) return std::nullopt;
    return v;
}

// "HH:MM[:SS[.fff]]" after a date; absent time is midnight, a malformed one unreadable.
std::optional<long> time_of(std::string_view rest) {
    rest = trim(rest);
    if (rest.empty()) return 0;
    std::size_t i = 0;
    auto h = digits(rest, i, 1, 2);
    if (!h || i >= rest.size() || rest[i] != ':') return std::nullopt;
    ++i;
    auto m = digits(rest, i, 2, 2);
    if (!m) return std::nullopt;
    int s = 0;
    if (i < rest.size() && rest[i] == ':') {
        ++i;
        auto sec = digits(rest, i, 2, 2);
        if (!sec) return std::nullopt;
        s = *sec;
        if (i < rest.size() && rest[i] == '.') {
            ++i;
            while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
        }
    }
    // Fractional seconds are skipped and only a trailing "Z" may follow. So "14:05:09.123Z" gives
    // 14*3600+5*60+9 = 50709, while "14:05 PM" is rejected.
    if (i != rest.size() && trim(rest.substr(i)) != "Z") return std::nullopt;
    if (*h > 23 || *m > 59 || s > 59) return std::nullopt;
    return *h * 3600L + *m * 60L + s;
}

// A dash at index 4 picks the ISO branch, as in "2024-03-01T09:30:00". The time must follow a "T"
// or a space, and any other character after the date rejects the stamp.
std::optional<etoro_adapter::Stamp> parse_stamp(std::string_view text) {
    text = trim(text);
    if (text.size() >= 10 && text[4] == '-') {
        auto day = dates::parse_iso(text.substr(0, 10));
        if (!day) return std::nullopt;
        std::string_view rest = text.substr(10);
        if (!rest.empty() && (rest.front() == 'T' || rest.front() == ' ')) rest.remove_prefix(1);
        else if (!rest.empty()) return std::nullopt;
        auto secs = time_of(rest);
        if (!secs) return std::nullopt;
        return etoro_adapter::Stamp{*day, *secs};
    }
    // Day first: D/M/YYYY with "/", "." or "-" between the parts, then the time of day.
    std::size_t end = 0;
    // The date part runs to the first character that is neither a digit nor a separator, so
    // "01/03/2024 09:30" splits into "01/03/2024" and " 09:30". When the date fills the whole
    // text, end becomes npos, so substr takes all of it and the time is midnight.
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '/' ||
                                 text[end] == '.' || text[end] == '-'))
        ++end;
    if (end == text.size()) end = std::string_view::npos;
    auto day = dates::parse_day_first_numeric(text.substr(0, end));
    if (!day) return std::nullopt;
    auto secs = time_of(end == std::string_view::npos ? std::string_view() : text.substr(end));
    if (!secs) return std::nullopt;
    return etoro_adapter::Stamp{*day, *secs};
}

// Every transaction built here carries "USD" as its currency and zero in the field after price,
// and its last optional field starts empty.
Txn make_txn(std::string symbol, std::string date, std::string type, double quantity, double price, double rate,
             std::string stream) {
    return Txn{std::move(symbol), std::move(date), std::move(type), quantity, price, 0.0, "USD", rate,
               std::move(stream), std::nullopt};
}

}  // namespace

namespace etoro_adapter {

std::optional<double> cell_number(const Cell& cell) { return number(cell); }

// A row counts when its first cell is non-numeric text and the first non-empty cell after it reads
// as a number, so "Deposits | | 500" gives ("Deposits", 500).
std::vector<std::pair<std::string, double>> summary_values(const Table& summary) {
    std::vector<std::pair<std::string, double>> out;
    auto take = [&](const std::vector<Cell>& row) {
        if (row.empty() || row[0].empty() || row[0].is_number()) return;
        std::string label(trim(row[0].text));
        if (label.empty()) return;
        auto next = std::find_if(row.begin() + 1, row.end(), [](const Cell& c) { return !c.empty(); });
        if (next == row.end()) return;
        if (auto value = number(*next)) out.emplace_back(std::move(label), *value);
    };
    // The column headings go through the same check as a row, so a label and value that ended up
    // as column names are still collected.
    std::vector<Cell> heads;
    heads.reserve(summary.columns.size());
    for (const auto& h : summary.columns) {
        Cell cell;
        cell.text = h;
        cell.kind = h.empty() ? Cell::Kind::Empty : Cell::Kind::Text;
        heads.push_back(std::move(cell));
    }
    take(heads);
    for (const auto& row : summary.rows) take(row);
    return out;
}

// Falls back from the day's USD rate to the first rate in the USD series, then to PLACEHOLDER_RATE
// when there is no USD series or it is empty. So some value is returned even for days outside the
// table.
double usd_rate(const fxrates::Table& rates, std::string_view day) {
    if (auto rate = rates.rate("USD", day)) return *rate;
    auto series = rates.series.find("USD");
    if (series != rates.series.end() && !series->second.rates.empty()) return series->second.rates.front();
    return PLACEHOLDER_RATE;
}


std::string Stamp::iso() const { return dates::iso(day); }

// Splits the seconds into hours, minutes and seconds, so 50709 becomes "T14:05:09" after the ISO
// day.
std::string Stamp::iso_time() const {
    return fmt::format("{}T{:02}:{:02}:{:02}", dates::iso(day), seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

std::optional<Stamp> read_stamp(const Cell& cell) {
    // Numeric cells are refused, so a date stored as a number is not read as a stamp here.
    if (cell.empty() || cell.is_number()) return std::nullopt;
    return parse_stamp(cell.text);
}

// An unparseable timestamp gives an empty string rather than a year.
std::string fy_of(std::string_view timestamp) {
    auto s = parse_stamp(timestamp);
    return s ? dates::au_financial_year(s->day) : std::string();
}

// A short or sell direction, or any leverage other than 1, makes a position a CFD before its asset
// type is looked at. Matching ignores case: "stocks" and "etf" become SHARES, types starting with
// "crypto" become CRYPTO, and everything else falls to CFD.
std::string stream_of(std::string_view asset_type, std::string_view direction, std::string_view leverage) {
    std::string dir = lower(trim(direction));
    if (dir == "short" || dir == "sell" || leverage_of(leverage) != 1.0) return "CFD";
    std::string type = lower(trim(asset_type));
    if (type == "stocks" || type == "etf") return "SHARES";
    if (type.rfind("crypto", 0) == 0) return "CRYPTO";
    return "CFD";
}

std::string ticker_from_action(std::string_view action) {
    if (auto inside = parenthesised(action)) return *inside;
    // Without a bracketed ticker, the whole trimmed action, cut to 24 characters on UTF-8
    // boundaries, serves as the symbol.
    return truncate_utf8(trim(action), 24);
}

// Gives the text before the last "(" when there is a bracketed ticker and something precedes it;
// otherwise gives the whole trimmed action.
std::string name_from_action(std::string_view action) {
    std::string_view a = trim(action);
    if (parenthesised(a)) {
        std::string_view rest = trim(a.substr(0, a.rfind('(')));
        if (!rest.empty()) return std::string(rest);
    }
    return std::string(a);
}

std::string ticker_from_details(std::string_view details) {
    return std::string(trim(details.substr(0, details.find('/'))));
}

// Takes rows whose type contains "split" in any case and whose details are shaped "SYMBOL/WORD
// A:B"; "AAPL/USD 4:1" gives symbol AAPL and ratio 4/1 = 4. A row that strays from that shape,
// lacks a readable date or has B = 0 is skipped silently.
std::vector<Split> parse_splits(const Table& activity) {
    std::vector<Split> out;
    std::set<std::tuple<std::string, std::string, double>> seen;
    auto type = activity.index("Type");
    auto details = activity.index("Details");
    auto date = activity.index("Date");
    for (const auto& row : activity.rows) {
        if (lower(Table::at(row, type).text).find("split") == std::string::npos) continue;
        std::string_view d = Table::at(row, details).text;
        std::size_t i = 0;
        while (i < d.size() && d[i] == ' ') ++i;
        std::size_t s0 = i;
        while (i < d.size() && d[i] != '/' && d[i] != ' ') ++i;
        if (i == s0) continue;
        std::string symbol(d.substr(s0, i - s0));
        while (i < d.size() && d[i] == ' ') ++i;
        if (i >= d.size() || d[i] != '/') continue;
        ++i;
        while (i < d.size() && d[i] == ' ') ++i;
        std::size_t w0 = i;
        while (i < d.size() && d[i] != ' ') ++i;
        // The word after "/" must be followed by more text, otherwise there is no ratio to read.
        if (i == w0 || i >= d.size()) continue;
        while (i < d.size() && d[i] == ' ') ++i;
        std::size_t a0 = i;
        while (i < d.size() && d[i] >= '0' && d[i] <= '9') ++i;
        if (i == a0) continue;
        double a = std::strtod(std::string(d.substr(a0, i - a0)).c_str(), nullptr);
        while (i < d.size() && d[i] == ' ') ++i;
        if (i >= d.size() || d[i] != ':') continue;
        ++i;
        while (i < d.size() && d[i] == ' ') ++i;
        std::size_t b0 = i;
        while (i < d.size() && d[i] >= '0' && d[i] <= '9') ++i;
        if (i == b0) continue;
        double b = std::strtod(std::string(d.substr(b0, i - b0)).c_str(), nullptr);
        auto when = read_stamp(Table::at(row, date));
        if (!when || b == 0.0) continue;
        Split split{symbol, when->iso(), a / b};
        // One row per affected position, seconds apart: keyed on the day, not the time.
        if (!seen.emplace(split.symbol, split.date, split.ratio).second) continue;
        out.push_back(std::move(split));
    }
    return out;
}

Transactions build_transactions(const Sheets& sheets, const fxrates::Table& table) {
    // A sheet the reader gave up on is empty; its columns are not the problem, so say what was.
    for (auto name : SHEETS)
        if (const auto& why = sheet_of(sheets, name).unreadable) throw UnreadableTable(*why);
    const Table& closed = sheet_of(sheets, "Closed Positions");
    const Table& activity = sheet_of(sheets, "Account Activity");
    Columns c{closed, "Closed Positions"};
    c.require({"Action", "Amount", "Units / Contracts", "Open Date", "Close Date", "Profit(USD)", "Type"});
    Columns a{activity, "Account Activity"};
    a.require({"Date", "Type", "Details", "Amount"});

    Transactions out;
    // Each closed or open row bumps exactly one stream counter; any stream that is not SHARES or
    // CRYPTO counts as CFD.
    auto count = [&](const std::string& stream) {
        if (stream == "SHARES") ++out.stats.shares;
        else if (stream == "CRYPTO") ++out.stats.crypto;
        else ++out.stats.cfd;
    };
    // try_emplace keeps the first name and stream seen for a symbol; later rows never overwrite
    // them.
    auto note = [&](const std::string& symbol, std::string name, const std::string& stream) {
        out.instruments.try_emplace(symbol, Instrument{std::move(name), stream});
    };
    std::vector<Split> splits = parse_splits(activity);

    auto action = c["Action"], type = c["Type"], direction = c["Long / Short"], leverage = c["Leverage"];
    auto open_date = c["Open Date"], close_date = c["Close Date"], units_col = c["Units / Contracts"];
    auto amount = c["Amount"], profit_col = c["Profit(USD)"];
    std::vector<std::size_t> still_open = open_rows(closed, activity);
    out.txns.reserve(closed.rows.size() * 2 + still_open.size() + splits.size());
    for (const auto& row : closed.rows) {
        const std::string& act = Table::at(row, action).text;
        std::string stream = stream_of(Table::at(row, type).text, Table::at(row, direction).text,
                                       Table::at(row, leverage).text);
        std::string symbol = ticker_from_action(act);
        note(symbol, name_from_action(act), stream);
        count(stream);
        ++out.stats.closed;
        // CFD rows produce no transactions. Only their profit is added to the USD total, with an
        // empty or unreadable profit counting as 0.
        if (stream == "CFD") {
            out.stats.cfd_pnl_usd += number_or(Table::at(row, profit_col), 0.0);
            continue;
        }
        auto opened = read_stamp(Table::at(row, open_date));
        auto closed_at = read_stamp(Table::at(row, close_date));
        // Rows missing either date, or without a positive unit count, are still counted but write
        // nothing.
        if (!opened || !closed_at) continue;
        auto units = number(Table::at(row, units_col));
        if (!units || !(*units > 0)) continue;
        // An empty or unreadable amount leaves cost as NaN, which then flows into both prices
        // instead of becoming zero. An empty profit makes proceeds equal to cost.
        double cost = number_or_nan(Table::at(row, amount), NaN);
        double proceeds = cost + number_or_nan(Table::at(row, profit_col), 0.0);
        // The statement gives the units held at the close. A split between the two days would
        // otherwise leave phantom units after replay, so the purchase is written in the units
        // bought; the money totals stay as they are.
        std::string open_day = opened->iso(), close_day = closed_at->iso();
        // Example: 10 units at the close, with a 4:1 split dated after the open day and on or
        // before the close day, give factor 4. The BUY is then 2.5 units at cost/2.5, while the
        // SELL stays at 10 units. ISO day strings compare in date order, and a split dated on the
        // open day itself is not applied.
        double factor = 1.0;
        for (const auto& s : splits)
            if (s.symbol == symbol && s.ratio > 0 && s.date > open_day && s.date <= close_day) factor *= s.ratio;
        double bought = *units / factor;
        out.txns.push_back(make_txn(symbol, open_day, "BUY", bought, cost / bought, usd_rate(table, open_day), stream));
        out.txns.push_back(make_txn(symbol, close_day, "SELL", *units, proceeds / *units, usd_rate(table, close_day), stream));
    }

    auto details = a["Details"], asset = a["Asset type"], act_units = a["Units / Contracts"];
    auto act_amount = a["Amount"], act_date = a["Date"];
    for (std::size_t i : still_open) {
        const auto& row = activity.rows[i];
        // Direction and leverage are fixed at long and 1, so only the asset type decides the
        // stream of an open position.
        std::string stream = stream_of(Table::at(row, asset).text, "Long", "1");
        std::string symbol = ticker_from_details(Table::at(row, details).text);
        note(symbol, symbol, stream);
        count(stream);
        ++out.stats.open;
        if (stream == "CFD") continue;
        auto when = read_stamp(Table::at(row, act_date));
        auto units = number(Table::at(row, act_units));
        auto cost = number(Table::at(row, act_amount));
        // Units and cost must both be positive, which also keeps the division below away from
        // zero.
        if (!when || !units || !cost || !(*units > 0) || !(*cost > 0)) continue;
        std::string day = when->iso();
        out.txns.push_back(make_txn(symbol, day, "BUY", *units, *cost / *units, usd_rate(table, day), stream));
    }

    // A split yields a transaction only for a symbol that already has one, and takes the stream of
    // that symbol's last transaction in list order. Split rows are appended after all buys and
    // sells, with zero quantity and price and a rate of 1.
    std::unordered_map<std::string, std::string> last_stream;
    for (const auto& t : out.txns) last_stream[t.symbol] = t.stream;
    for (const auto& s : splits) {
        auto it = last_stream.find(s.symbol);
        if (it == last_stream.end() || !(s.ratio > 0)) continue;
        Txn t = make_txn(s.symbol, s.date, "SPLIT", 0.0, 0.0, 1.0, it->second);
        t.ratio = s.ratio;
        out.txns.push_back(std::move(t));
    }
    return out;
}

}  // namespace etoro_adapter
}  // namespace brelvik
