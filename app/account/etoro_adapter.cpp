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

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

const std::vector<std::string> CLOSED_REQUIRED = {"Position ID", "Open Date", "Close Date", "Profit(USD)", "Copied From"};
const std::vector<std::string> ACTIVITY_REQUIRED = {"Date", "Type", "Details", "Amount", "Realized Equity"};

struct CashType {
    std::string_view kind;
    std::string_view category;
};

// Account Activity labels that are money, with the kind and category they become.
const std::unordered_map<std::string_view, CashType> CASH_TYPES = {
    {"Deposit", {"DEPOSIT", "Deposit"}},
    {"Withdraw", {"WITHDRAWAL", "Withdrawal"}},
    {"Withdrawal", {"WITHDRAWAL", "Withdrawal"}},
    {"Withdraw Request", {"WITHDRAWAL", "Withdrawal"}},
    {"Overnight fee", {"FEE", "Overnight financing"}},
    {"Deposit Conversion Fee", {"FEE", "Currency conversion on deposits"}},
    {"Opening and Closing Spread", {"FEE", "Spread"}},
    {"Index price adjustment", {"ADJUSTMENT", "Index price adjustment"}},
    {"SDRT", {"FEE", "Stamp duty"}},
    {"Dividend", {"DIVIDEND", "Dividend"}},
    {"Staking", {"INTEREST", "Staking reward"}},
    {"Interest", {"INTEREST", "Interest"}},
    {"Adjustment", {"ADJUSTMENT", "Adjustment"}},
    {"Mirror balance to account", {"ADJUSTMENT", "Internal transfer"}},
    {"Refund", {"ADJUSTMENT", "Refund"}},
    {"Bonus", {"ADJUSTMENT", "Bonus"}},
};

// The Account Activity labels the statement's charges are listed under, in the order a fee
// breakdown shows them. The overnight fee is the one charged for holding leveraged or short
// positions; an index price adjustment is listed with them, as the statement does.
constexpr std::string_view OVERNIGHT_FEE = "Overnight fee";
constexpr std::array<std::string_view, 4> CHARGES = {OVERNIGHT_FEE, "Opening and Closing Spread",
                                                      "Deposit Conversion Fee", "Index price adjustment"};
// The summary sheet's line for the profit on closed positions.
constexpr std::string_view CLOSED_PROFIT = "Profit or Loss (Closed positions only)";

// Events, not money.
const std::unordered_set<std::string_view> PASSED_OVER = {
    "Stop Copy", "Start Copy", "Open Position", "Edit Stop Loss", "Position closed", "Edit Take Profit",
    "corp action: Split"};

// Funding methods that move money inside the broker rather than bring new money in.
constexpr std::array<std::string_view, 8> INTERNAL_METHODS = {
    "wallet", "etoro money", "transfer", "crypto", "bonus", "credit bonus", "referral", "internal"};

// A number the statement wrote, as a number cell or as text; nothing for an empty, date or
// unreadable cell.
std::optional<double> number(const Cell& cell) {
    if (cell.is_number()) return cell.value;
    if (cell.empty() || cell.is_date()) return std::nullopt;
    return read_number(cell.text);
}

double number_or(const Cell& cell, double fallback) { return number(cell).value_or(fallback); }

// Empty counts as the fallback; text that is there but unreadable stays unknown (NaN), so that
// validate() reports the row instead of a made-up zero reaching a cost base.
double number_or_nan(const Cell& cell, double if_empty) {
    if (cell.empty()) return if_empty;
    return number(cell).value_or(NaN);
}

// "X2", "x2" or "2"; empty and unreadable both count as 1.
double leverage_of(std::string_view text) {
    text = trim(text);
    while (!text.empty() && (text.front() == 'X' || text.front() == 'x')) text.remove_prefix(1);
    Cell c;
    c.kind = Cell::Kind::Text;
    c.text = std::string(text);
    return number(c).value_or(1.0);
}

std::string stream_from_type(std::string_view type) {
    type = trim(type);
    if (type == "CFD") return "CFD";
    if (type == "Crypto") return "CRYPTO";
    return "SHARES";
}

struct Columns {
    const Table& table;
    std::string sheet;
    std::optional<std::size_t> operator[](std::string_view name) const { return table.index(name); }
    void require(const std::vector<std::string>& names) const {
        std::vector<std::string> missing;
        for (const auto& n : names)
            if (!table.has(n)) missing.push_back(n);
        if (!missing.empty())
            throw KeyError(fmt::format(
                "the statement's '{}' sheet has no {} column - this is not an eToro account statement "
                "as Brelvik knows it; download the account statement from eToro again",
                sheet, join(missing, ", ")));
    }
};

const Table& sheet_of(const etoro_adapter::Sheets& sheets, std::string_view name) {
    static const Table empty;
    auto it = sheets.find(name);
    return it == sheets.end() ? empty : it->second;
}

std::string cell_text(const std::vector<Cell>& row, std::optional<std::size_t> column) {
    return std::string(trim(Table::at(row, column).text));
}

// Symbols for round trips: the text in trailing parentheses, or the whole action (no cut).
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

// Position IDs of the still-open "Open Position" rows: neither closed on the Closed Positions
// sheet nor on a "Position closed" activity row.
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

std::optional<int> digits(std::string_view s, std::size_t& i, std::size_t min, std::size_t max) {
    std::size_t start = i;
    int v = 0;
    while (i < s.size() && i - start < max && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
    if (i - start < min) return std::nullopt;
    return v;
}

std::optional<Date> make_date(int y, int m, int d) {
    Date date{std::chrono::year{y}, std::chrono::month{static_cast<unsigned>(m)}, std::chrono::day{static_cast<unsigned>(d)}};
    if (!date.ok()) return std::nullopt;
    return date;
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
    if (i != rest.size() && trim(rest.substr(i)) != "Z") return std::nullopt;
    if (*h > 23 || *m > 59 || s > 59) return std::nullopt;
    return *h * 3600L + *m * 60L + s;
}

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
    // Day first: D/M/YYYY with "/", "." or "-" between the parts.
    std::size_t i = 0;
    auto d = digits(text, i, 1, 2);
    if (!d || i >= text.size()) return std::nullopt;
    char sep = text[i];
    if (sep != '/' && sep != '.' && sep != '-') return std::nullopt;
    ++i;
    auto m = digits(text, i, 1, 2);
    if (!m || i >= text.size() || text[i] != sep) return std::nullopt;
    ++i;
    auto y = digits(text, i, 4, 4);
    if (!y) return std::nullopt;
    auto day = make_date(*y, *m, *d);
    if (!day) return std::nullopt;
    auto secs = time_of(text.substr(i));
    if (!secs) return std::nullopt;
    return etoro_adapter::Stamp{*day, *secs};
}

struct Deposit {
    std::optional<double> original;
    std::string currency;
    std::string method;
};

// "1,000.00 AUD CreditCard": the amount that left the bank, its currency, the funding method.
std::optional<Deposit> parse_deposit(std::string_view details) {
    std::size_t i = 0;
    while (i < details.size() && details[i] == ' ') ++i;
    std::size_t start = i;
    while (i < details.size() && ((details[i] >= '0' && details[i] <= '9') || details[i] == ',')) ++i;
    if (i == start) return std::nullopt;
    if (i < details.size() && details[i] == '.') {
        std::size_t dot = i++;
        while (i < details.size() && details[i] >= '0' && details[i] <= '9') ++i;
        if (i == dot + 1) i = dot;  // a dot with no digits is not part of the amount
    }
    std::string amount;
    for (char c : details.substr(start, i - start))
        if (c != ',') amount += c;
    while (i < details.size() && details[i] == ' ') ++i;
    if (i + 3 > details.size()) return std::nullopt;
    for (std::size_t k = i; k < i + 3; ++k)
        if (details[k] < 'A' || details[k] > 'Z') return std::nullopt;
    Deposit out;
    out.currency = std::string(details.substr(i, 3));
    out.method = std::string(trim(details.substr(i + 3)));
    if (out.method.empty()) out.method = "Unspecified";
    double x = 0;
    auto [p, ec] = std::from_chars(amount.data(), amount.data() + amount.size(), x);
    if (ec == std::errc() && p == amount.data() + amount.size() && x != 0.0) out.original = x;
    return out;
}

bool internal_method(std::string_view method) {
    std::string m = lower(method);
    return std::any_of(INTERNAL_METHODS.begin(), INTERNAL_METHODS.end(),
                       [&](std::string_view w) { return m.find(w) != std::string::npos; });
}

Txn make_txn(std::string symbol, std::string date, std::string type, double quantity, double price, double rate,
             std::string stream) {
    return Txn{std::move(symbol), std::move(date), std::move(type), quantity, price, 0.0, "USD", rate,
               std::move(stream), std::nullopt};
}

// The rate tables on disk, which must hold a US-dollar series: the statement's money is in US
// dollars and every transaction carries its own day's rate.
fxrates::Table data_folder_rates() {
    fxrates::Table rates = fxrates::load();
    if (!rates.points("USD")) {
        fs::path p = workspace::DEFAULT().path(fxrates::USD_FILE);
        throw OSError(fmt::format(
            "no exchange-rate table at {}: put fx_aud_usd.csv (date,rate in Australian dollars per US "
            "dollar) in the data folder",
            p.string()));
    }
    return rates;
}


}  // namespace

// ---- the adapter ----------------------------------------------------------------------------

EtoroAdapter::EtoroAdapter() {
    key = "etoro";
    name = "eToro";
    file_types = {".xlsx"};
    signature = {"Closed Positions", "Account Activity", "Account Summary"};
    internal_moves = "eToro Money wallet transfers";
}

Detection EtoroAdapter::detect(const fs::path& path) const {
    Detection d;
    if (lower(path.extension().string()) != ".xlsx") {
        d.detail = "not .xlsx";
        return d;
    }
    try {
        tables::Workbook book(path);
        std::vector<std::string> found = book.sheet_names();
        std::vector<std::string> missing;
        for (const auto& s : signature)
            if (!book.has_sheet(s)) missing.push_back(s);
        if (!missing.empty()) {
            d.found = found;
            d.detail = "missing sheet(s): " + join(missing, ", ");
            return d;
        }
        std::vector<std::string> lacking;
        for (const auto& [sheet, columns] : {std::pair{std::string("Closed Positions"), CLOSED_REQUIRED},
                                             std::pair{std::string("Account Activity"), ACTIVITY_REQUIRED}}) {
            if (!book.has_sheet(sheet)) continue;
            Table head = book.sheet(sheet, 1);
            std::vector<std::string> absent;
            for (const auto& c : columns)
                if (!head.has(c)) absent.push_back(c);
            if (!absent.empty()) lacking.push_back(fmt::format("{} is missing {}", sheet, join(absent, ", ")));
        }
        d.found = found;
        if (!lacking.empty()) {
            d.detail = "sheet names match, but the columns do not — " + join(lacking, "; ");
            return d;
        }
        d.ok = true;
        d.broker = key;
        d.detail = fmt::format("{} sheets, expected columns present", found.size());
    } catch (const std::exception& e) {
        // The error's kind, then what it says, so a hostile or broken file is named for what it is.
        d = Detection{};
        d.detail = fmt::format("could not open: {} - {}", kind_of(e), e.what());
    }
    return d;
}

std::vector<Txn> EtoroAdapter::read(const fs::path& path, const fxrates::Table& table) const {
    Quiet silence;
    return etoro_adapter::build_transactions(*etoro_adapter::load(path), table).txns;
}

namespace etoro_adapter {

std::optional<double> cell_number(const Cell& cell) { return number(cell); }

double usd_rate(const fxrates::Table& rates, std::string_view day) {
    if (auto rate = rates.rate("USD", day)) return *rate;
    auto series = rates.series.find("USD");
    if (series != rates.series.end() && !series->second.rates.empty()) return series->second.rates.front();
    return PLACEHOLDER_RATE;
}


std::string Stamp::iso() const { return dates::iso(day); }

std::string Stamp::iso_time() const {
    return fmt::format("{}T{:02}:{:02}:{:02}", dates::iso(day), seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

std::optional<Stamp> read_stamp(const Cell& cell) {
    if (cell.empty() || cell.is_number()) return std::nullopt;
    return parse_stamp(cell.text);
}

std::string fy_of(std::string_view timestamp) {
    auto s = parse_stamp(timestamp);
    return s ? dates::au_financial_year(s->day) : std::string();
}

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
    return truncate_utf8(trim(action), 24);
}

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
    auto count = [&](const std::string& stream) {
        if (stream == "SHARES") ++out.stats.shares;
        else if (stream == "CRYPTO") ++out.stats.crypto;
        else ++out.stats.cfd;
    };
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
        if (stream == "CFD") {
            out.stats.cfd_pnl_usd += number_or(Table::at(row, profit_col), 0.0);
            continue;
        }
        auto opened = read_stamp(Table::at(row, open_date));
        auto closed_at = read_stamp(Table::at(row, close_date));
        if (!opened || !closed_at) continue;
        auto units = number(Table::at(row, units_col));
        if (!units || !(*units > 0)) continue;
        double cost = number_or_nan(Table::at(row, amount), NaN);
        double proceeds = cost + number_or_nan(Table::at(row, profit_col), 0.0);
        // The statement gives the units held at the close. A split between the two days would
        // otherwise leave phantom units after replay, so the purchase is written in the units
        // bought; the money totals stay as they are.
        std::string open_day = opened->iso(), close_day = closed_at->iso();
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
        std::string stream = stream_of(Table::at(row, asset).text, "Long", "1");
        std::string symbol = ticker_from_details(Table::at(row, details).text);
        note(symbol, symbol, stream);
        count(stream);
        ++out.stats.open;
        if (stream == "CFD") continue;
        auto when = read_stamp(Table::at(row, act_date));
        auto units = number(Table::at(row, act_units));
        auto cost = number(Table::at(row, act_amount));
        if (!when || !units || !cost || !(*units > 0) || !(*cost > 0)) continue;
        std::string day = when->iso();
        out.txns.push_back(make_txn(symbol, day, "BUY", *units, *cost / *units, usd_rate(table, day), stream));
    }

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

Ledger from_sheets(const Sheets& sheets, const std::optional<fxrates::Table>& table) {
    fxrates::Table rates = table ? *table : data_folder_rates();
    Transactions built = build_transactions(sheets, rates);
    const Table& closed = sheet_of(sheets, "Closed Positions");
    const Table& activity = sheet_of(sheets, "Account Activity");
    const Table& summary = sheet_of(sheets, "Account Summary");

    Ledger l;
    l.broker = "etoro";
    l.currency = "USD";
    l.txns = std::move(built.txns);
    // Sized once: a statement's cash rows are most of its memory, and regrowth would double it.
    l.cash.reserve(activity.rows.size() + 2 * closed.rows.size());
    for (const auto& [symbol, instrument] : built.instruments) l.names[symbol] = instrument.name;

    // Cash rows, in sheet order.
    Columns a{activity, "Account Activity"};
    auto type = a["Type"], date = a["Date"], amount = a["Amount"], details = a["Details"];
    std::map<std::string, int> unknown;
    // Each activity date is read once; cash rows, lots and balance samples all need it.
    std::vector<std::optional<Stamp>> when_of(activity.rows.size());
    for (std::size_t i = 0; i < activity.rows.size(); ++i) when_of[i] = read_stamp(Table::at(activity.rows[i], date));
    for (std::size_t i = 0; i < activity.rows.size(); ++i) {
        const auto& row = activity.rows[i];
        std::string label(trim(Table::at(row, type).text));
        auto mapped = CASH_TYPES.find(label);
        if (mapped == CASH_TYPES.end()) {
            if (!PASSED_OVER.count(label)) ++unknown[label];
            continue;
        }
        const auto& when = when_of[i];
        const std::string& note = Table::at(row, details).text;
        Cash cash(when ? when->iso() : std::string(), std::string(mapped->second.kind),
                  number_or(Table::at(row, amount), 0.0), "USD", std::string(mapped->second.category), note);
        if (label == "Deposit") {
            if (auto dep = parse_deposit(note)) {
                cash.original = dep->original;
                cash.original_currency = dep->currency;
                cash.method = dep->method;
                cash.internal = internal_method(dep->method);
            }
        }
        // The broker took it before crediting the deposit: a cost, but not a second move of the balance.
        if (label == "Deposit Conversion Fee") cash.affects_equity = false;
        l.cash.push_back(std::move(cash));
    }
    l.supplied.insert("cash");
    l.unknown_activity = std::move(unknown);

    // Round trips, as the broker paired them.
    Columns c{closed, "Closed Positions"};
    auto action = c["Action"], open_date = c["Open Date"], close_date = c["Close Date"], units = c["Units / Contracts"];
    auto open_rate = c["Open Rate"], close_rate = c["Close Rate"], profit = c["Profit(USD)"];
    auto spread = c["Spread Fees (USD)"], overnight = c["Overnight Fees and Dividends"], ctype = c["Type"];
    auto leverage = c["Leverage"], copied = c["Copied From"], direction = c["Long / Short"], staked = c["Amount"];
    l.trades.reserve(closed.rows.size());
    for (const auto& row : closed.rows) {
        auto opened = read_stamp(Table::at(row, open_date));
        auto closed_at = read_stamp(Table::at(row, close_date));
        if (!opened || !closed_at) continue;
        RoundTrip t;
        t.symbol = trip_symbol(Table::at(row, action).text);
        t.opened = opened->iso();
        t.closed = closed_at->iso();
        t.quantity = number_or(Table::at(row, units), 0.0);
        t.open_price = number_or(Table::at(row, open_rate), 0.0);
        t.close_price = number_or(Table::at(row, close_rate), 0.0);
        t.currency = "USD";
        t.profit = number_or(Table::at(row, profit), 0.0);
        t.fees = number_or(Table::at(row, spread), 0.0) + number_or(Table::at(row, overnight), 0.0);
        t.stream = stream_from_type(Table::at(row, ctype).text);
        double lev = Table::at(row, leverage).empty() ? 1.0 : leverage_of(Table::at(row, leverage).text);
        t.leverage = lev == 0.0 ? 1.0 : lev;
        std::string copy = cell_text(row, copied);
        if (copy != "-") t.copied_from = copy;
        std::string dir = cell_text(row, direction);
        for (char& ch : dir) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        t.direction = dir.empty() ? "LONG" : dir;
        double stake = number_or(Table::at(row, staked), 0.0);
        if (stake != 0.0) t.amount = stake;
        t.held_days = static_cast<double>((std::chrono::sys_days{closed_at->day} - std::chrono::sys_days{opened->day}).count()) +
                      static_cast<double>(closed_at->seconds - opened->seconds) / 86400.0;
        l.trades.push_back(std::move(t));
    }
    l.supplied.insert("trades");

    // Spread charges already inside each position's profit: costs, but not balance movements.
    for (const auto& [column, category] : {std::pair{"Spread Fees (USD)", "Spread on positions"},
                                           std::pair{"Market Spread (USD)", "Market spread"}}) {
        auto col = c[column];
        if (!col) continue;
        for (const auto& row : closed.rows) {
            double v = number_or(Table::at(row, col), 0.0);
            if (!(std::abs(v) > 0)) continue;
            auto closed_at = read_stamp(Table::at(row, close_date));
            Cash fee(closed_at ? closed_at->iso() : std::string(), "FEE", -std::abs(v), "USD", category,
                     "charged on the position");
            fee.affects_equity = false;
            l.cash.push_back(std::move(fee));
        }
    }

    Stated stated;
    // Balances. The heading row counts too: a summary sheet's first label/value pair would
    // otherwise be lost as column names.
    auto balance_row = [&](const std::vector<Cell>& row) {
        std::vector<const Cell*> cells;
        for (const auto& cell : row)
            if (!cell.empty()) cells.push_back(&cell);
        if (cells.size() < 2 || cells[0]->is_number()) return;
        auto value = number(*cells[1]);
        if (!value) return;
        std::string label(trim(cells[0]->text));
        if (label == "Beginning Realized Equity") l.opening_balance = *value;
        if (label == "Ending Realized Equity") l.closing_balance = *value;
        if (label == CLOSED_PROFIT && !stated.closed_profit) stated.closed_profit = *value;
    };
    {
        std::vector<Cell> heads;
        for (const auto& h : summary.columns) {
            Cell cell;
            cell.text = h;
            cell.kind = h.empty() ? Cell::Kind::Empty : Cell::Kind::Text;
            heads.push_back(std::move(cell));
        }
        balance_row(heads);
        for (const auto& row : summary.rows) balance_row(row);
    }

    // Lots still open, as the broker opened them (CFDs included).
    if (a["Position ID"]) {
        auto asset = a["Asset type"], act_units = a["Units / Contracts"];
        for (std::size_t i : open_rows(closed, activity)) {
            const auto& row = activity.rows[i];
            const auto& when = when_of[i];
            if (!when) continue;
            Holding h;
            h.symbol = ticker_from_details(Table::at(row, details).text);
            h.opened = when->iso_time();
            h.quantity = number_or(Table::at(row, act_units), 0.0);
            h.cost = number_or(Table::at(row, amount), 0.0);
            h.currency = "USD";
            h.stream = stream_from_type(Table::at(row, asset).text);
            l.holdings.push_back(std::move(h));
        }
        if (!l.holdings.empty()) l.supplied.insert("holdings");
    }

    // The settled balance by day; a later row of the same day replaces an earlier one.
    if (auto equity = a["Realized Equity"]) {
        std::map<std::string, double> by_day;
        for (std::size_t i = 0; i < activity.rows.size(); ++i) {
            auto value = number(Table::at(activity.rows[i], equity));
            if (when_of[i] && value) by_day[when_of[i]->iso()] = *value;
        }
        for (const auto& [day, value] : by_day) l.equity.push_back(Sample{day, value, "USD", std::nullopt});
        if (!l.equity.empty()) l.supplied.insert("equity");
    }

    // What the statement itemises beside the log: dividends with their withholding, the
    // charges under its own labels, and the days it shows activity on.
    const Table& dividends = sheet_of(sheets, "Dividends");
    if (!dividends.rows.empty()) {
        auto paid = dividends.index("Date of Payment");
        auto net = dividends.index("Net Dividend Received (USD)");
        auto withheld = dividends.index("Withholding Tax Amount (USD)");
        stated.dividends.emplace();
        stated.dividends->reserve(dividends.rows.size());
        for (const auto& row : dividends.rows) {
            auto when = read_stamp(Table::at(row, paid));
            stated.dividends->push_back(StatedDividend{when ? when->iso() : std::string(),
                                                       number_or(Table::at(row, net), 0.0),
                                                       number_or(Table::at(row, withheld), 0.0)});
        }
    }
    stated.charge_labels.assign(CHARGES.begin(), CHARGES.end());
    std::vector<Date> days;
    for (std::size_t i = 0; i < activity.rows.size(); ++i) {
        const auto& when = when_of[i];
        // Activity runs in date order, so most rows repeat the day before them.
        if (when && (days.empty() || days.back() != when->day)) days.push_back(when->day);
        std::string_view label = trim(Table::at(activity.rows[i], type).text);
        if (std::find(CHARGES.begin(), CHARGES.end(), label) == CHARGES.end()) continue;
        stated.charges.push_back(StatedCharge{std::string(label), when ? when->iso() : std::string(),
                                              number_or(Table::at(activity.rows[i], amount), 0.0),
                                              label == OVERNIGHT_FEE});
    }
    std::sort(days.begin(), days.end());
    days.erase(std::unique(days.begin(), days.end()), days.end());
    stated.activity_days.reserve(days.size());
    for (const Date& day : days) stated.activity_days.push_back(dates::iso(day));
    l.stated = std::move(stated);
    return l;
}

// ---- caches ---------------------------------------------------------------------------------

namespace {

struct SheetCache {
    std::mutex lock;
    std::string path;
    long long mtime = 0;
    std::uintmax_t size = 0;
    std::shared_ptr<const Sheets> sheets;
};

SheetCache& sheet_cache() {
    static SheetCache cache;
    return cache;
}

long long mtime_ns(const fs::path& p, std::error_code& ec) {
    auto t = fs::last_write_time(p, ec);
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// With `strict`, a workbook that cannot be opened or a sheet that cannot be parsed raises its
// own error (a zip bomb is named as one) instead of reading as empty tables. Without it, each
// table that could not be read is empty and carries the reason, which the conversion raises.
std::shared_ptr<const Sheets> read_sheets(const fs::path& path, bool strict = false) {
    auto sheets = std::make_shared<Sheets>();
    for (auto name : SHEETS) (*sheets)[std::string(name)];
    auto give_up = [&](std::string_view name, const std::exception& e) {
        Table& t = (*sheets)[std::string(name)];
        t = Table{};
        t.unreadable = e.what();
    };
    try {
        tables::Workbook book(path);
        for (auto name : SHEETS) {
            try {
                if (book.has_sheet(name)) (*sheets)[std::string(name)] = book.sheet(name);
            } catch (const std::exception& e) {
                if (strict) throw;
                give_up(name, e);
            }
        }
    } catch (const std::exception& e) {
        if (strict) throw;
        for (auto name : SHEETS) give_up(name, e);
    }
    return sheets;
}

struct LedgerCache {
    std::mutex lock;
    std::string key;
    std::optional<Ledger> ledger;
};

LedgerCache& ledger_cache() {
    static LedgerCache cache;
    return cache;
}

// The same statement read with a different rate table is a different Ledger.
std::string table_key(const std::optional<fxrates::Table>& table) {
    if (!table) return "data-folder";
    auto usd = table->series.find("USD");
    if (usd == table->series.end() || usd->second.dates.empty()) return "placeholder";
    const auto& series = usd->second;
    double sum = 0;
    for (double r : series.rates) sum += r;
    return fmt::format("{}:{}:{}:{}", series.dates.size(), dates::iso(series.dates.front()),
                       dates::iso(series.dates.back()), repr(sum));
}

}  // namespace

// The cached sheets of `path` when they are current, else nothing.
std::shared_ptr<const Sheets> cached_sheets(const fs::path& path) {
    std::error_code ec1, ec2;
    long long mtime = mtime_ns(path, ec1);
    auto size = fs::file_size(path, ec2);
    if (ec1 || ec2) return nullptr;
    auto& cache = sheet_cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    if (cache.sheets && cache.path == path.string() && cache.mtime == mtime && cache.size == size) return cache.sheets;
    return nullptr;
}

std::shared_ptr<const Sheets> load(const fs::path& path) {
    std::error_code ec1, ec2;
    long long mtime = mtime_ns(path, ec1);
    auto size = fs::file_size(path, ec2);
    if (ec1 || ec2) return read_sheets(path);
    auto& cache = sheet_cache();
    std::string key = path.string();
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        if (cache.sheets && cache.path == key && cache.mtime == mtime && cache.size == size) return cache.sheets;
    }
    auto sheets = read_sheets(path);
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.path = key;
    cache.mtime = mtime;
    cache.size = size;
    cache.sheets = sheets;
    return sheets;
}

void forget_cached() {
    {
        auto& cache = sheet_cache();
        std::lock_guard<std::mutex> guard(cache.lock);
        cache.sheets.reset();
        cache.path.clear();
    }
    auto& cache = ledger_cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.ledger.reset();
    cache.key.clear();
}

Ledger build(const fs::path& path, const std::optional<fxrates::Table>& table, bool refresh) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path, ec);
    if (ec) resolved = path;
    long long mtime = mtime_ns(path, ec);
    std::string key = ec ? std::string() : fmt::format("{}\n{}\n{}", resolved.string(), mtime, table_key(table));
    auto& cache = ledger_cache();
    {
        std::lock_guard<std::mutex> guard(cache.lock);
        if (!refresh && !key.empty() && cache.ledger && cache.key == key) return *cache.ledger;
        // Let a stale entry go before reading, so two statements are never held at once.
        cache.ledger.reset();
        cache.key.clear();
    }
    Ledger l;
    {
        // The sheets of a statement already loaded are used as they are; otherwise they are
        // read for this conversion alone and freed once the Ledger exists, because the Ledger
        // cache already keeps what they become.
        std::shared_ptr<const Sheets> sheets = cached_sheets(path);
        if (!sheets) sheets = read_sheets(path, true);
        l = from_sheets(*sheets, table);
    }
    if (!key.empty()) {
        std::lock_guard<std::mutex> guard(cache.lock);
        cache.key = key;
        cache.ledger = l;
    }
    return l;
}

// ---- statement search -----------------------------------------------------------------------

std::optional<fs::path> find_statement(const std::optional<fs::path>& given) {
    std::error_code ec;
    if (given && fs::is_regular_file(*given, ec)) return *given;
    if (given) say("  Not found: {}", given->string());

    std::vector<fs::path> folders = {paths::DATA(), paths::ROOT()};
    if (const char* home = std::getenv("HOME")) {
        folders.push_back(fs::path(home) / "Downloads");
        folders.push_back(fs::path(home) / "Desktop");
    }
    folders.push_back(fs::current_path(ec));
    folders.push_back(paths::APP());
    std::vector<fs::path> seen, candidates;
    for (const auto& folder : folders) {
        if (folder.empty()) continue;
        fs::path canonical = fs::weakly_canonical(folder, ec);
        if (ec) canonical = folder;
        if (std::find(seen.begin(), seen.end(), canonical) != seen.end()) continue;
        seen.push_back(canonical);
        std::vector<fs::path> here;
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (lower(it->path().extension().string()) == ".xlsx" && name.rfind("~$", 0) != 0 &&
                it->is_regular_file(ec))
                here.push_back(it->path());
        }
        ec.clear();
        std::sort(here.begin(), here.end(), [](const fs::path& x, const fs::path& y) { return x.filename() < y.filename(); });
        candidates.insert(candidates.end(), here.begin(), here.end());
    }
    std::vector<fs::path> named;
    for (const auto& c : candidates)
        if (lower(c.filename().string()).find("etoro") != std::string::npos) named.push_back(c);
    if (named.size() == 1) {
        say("  Using the eToro statement I found instead:");
        say("    {}", named.front().string());
        return named.front();
    }
    if (candidates.empty()) {
        say("  No .xlsx files found in this folder, Downloads or Desktop.");
        say("  Download your statement from eToro (Settings > Account >");
        say("  Documents > Account Statement) and put it in this folder.");
        return std::nullopt;
    }
    say("  Spreadsheets I can see — pass one of these:");
    for (std::size_t i = 0; i < candidates.size() && i < 15; ++i)
        say("    brelvik etoro_import \"{}\" --fx fx_aud_usd.csv", candidates[i].string());
    return std::nullopt;
}

fxrates::Table console_table() {
    fs::path p = workspace::DEFAULT().path(fxrates::USD_FILE);
    std::error_code ec;
    if (fs::exists(p, ec)) {
        say("  Using {} for exchange rates.", p.filename().string());
        return fxrates::Table(std::nullopt, p);
    }
    say("  No fx_aud_usd.csv in the data folder: transactions carry a placeholder rate of 1.5 AUD/USD.");
    return fxrates::Table();
}

void install_command(CLI::App& root) {
    add_command(root, "etoro_adapter", "Read the data folder's eToro statement and summarise the account", [] {
        auto statement = workspace::DEFAULT().statement();
        if (!statement) {
            say("No statement loaded.");
            return 1;
        }
        say("  Reading {}", statement->filename().string());
        Ledger account = build(*statement, console_table());
        ledger::print_summary(account);
        return 0;
    });
}

}  // namespace etoro_adapter
}  // namespace brelvik
