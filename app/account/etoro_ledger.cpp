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
#include "feeds/rates_refresh.hpp"

namespace brelvik {

namespace fs = std::filesystem;

using namespace etoro_cells;

namespace {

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

// The rate tables on disk, which must hold a US-dollar series: the statement's money is in US
// dollars and every transaction carries its own day's rate. What the statement needs is noted
// either way, so the loader can fetch a series that is missing or ends before its last entry.
fxrates::Table data_folder_rates(const std::optional<Date>& last_entry) {
    const Workspace& ws = workspace::DEFAULT();
    rates_refresh::need(ws, "USD", last_entry);
    fxrates::Table rates = fxrates::load(ws);
    if (!rates.points("USD"))
        throw MissingRates("USD", fmt::format("no exchange-rate table at {}: put fx_aud_usd.csv (date,rate in "
                                              "Australian dollars per US dollar) in the data folder",
                                              ws.path(fxrates::USD_FILE).string()));
    return rates;
}

}  // namespace

namespace etoro_adapter {

Ledger from_sheets(const Sheets& sheets, const std::optional<fxrates::Table>& table) {
    const Table& closed = sheet_of(sheets, "Closed Positions");
    const Table& activity = sheet_of(sheets, "Account Activity");
    const Table& summary = sheet_of(sheets, "Account Summary");
    Columns a{activity, "Account Activity"};
    auto type = a["Type"], date = a["Date"], amount = a["Amount"], details = a["Details"];
    // Each activity date is read once; cash rows, lots and balance samples all need it.
    std::vector<std::optional<Stamp>> when_of(activity.rows.size());
    std::optional<Date> last_entry;
    for (std::size_t i = 0; i < activity.rows.size(); ++i) {
        when_of[i] = read_stamp(Table::at(activity.rows[i], date));
        if (when_of[i] && (!last_entry || *last_entry < when_of[i]->day)) last_entry = when_of[i]->day;
    }
    fxrates::Table rates = table ? *table : data_folder_rates(last_entry);
    Transactions built = build_transactions(sheets, rates);

    Ledger l;
    l.broker = "etoro";
    l.currency = "USD";
    l.txns = std::move(built.txns);
    // Sized once: a statement's cash rows are most of its memory, and regrowth would double it.
    l.cash.reserve(activity.rows.size() + 2 * closed.rows.size());
    for (const auto& [symbol, instrument] : built.instruments) l.names[symbol] = instrument.name;

    // Cash rows, in sheet order.
    std::map<std::string, int> unknown;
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
    // Balances, from the summary's label/value rows whatever its heading row holds.
    for (const auto& [label, value] : etoro_adapter::summary_values(summary)) {
        if (label == "Beginning Realized Equity") l.opening_balance = value;
        if (label == "Ending Realized Equity") l.closing_balance = value;
        if (label == CLOSED_PROFIT && !stated.closed_profit) stated.closed_profit = value;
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

}  // namespace etoro_adapter
}  // namespace brelvik
