/*
 * Builds an invented brokerage statement and a matching invented daily Australian-dollar rate for
 * the US dollar, all from the fixed tables below. statement() turns deposits, withdrawals,
 * positions, overnight fees, the split and dividends into Event rows, each with an ISO stamp and
 * its effect on realized equity. It also fills the closed-position and dividend rows, then sorts
 * everything by time and accumulates the running realized equity. usd_rates samples the same
 * rate_on that converts deposits, so the statement and its rates agree. write() builds the
 * workbook under a pending name, renames it into place, then writes the rate file.
 */
#include "account/sample_statement.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "account/import_policy.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "feeds/fxrates.hpp"

namespace brelvik::sample_statement {

namespace fs = std::filesystem;
using etoro_workbook::ActivityRow;
using etoro_workbook::Book;
using etoro_workbook::ClosedRow;
using etoro_workbook::DividendRow;

namespace {

// Every figure below is invented. Times are the statement's, UTC, "YYYY-MM-DD HH:MM:SS".

struct Position {
    const char* id;
    // ticker_of and name_of split this text at its last parentheses, so it must end in "(TICKER)".
    const char* action;  // "Apple Inc (AAPL)"
    const char* type;    // the statement's asset type; "CFD" for a leveraged or short position
    // Stamps here are compared as plain strings everywhere, which orders them correctly only
    // because each is the fixed-width "YYYY-MM-DD HH:MM:SS".
    const char* opened;
    double units;  // as bought, before any later split
    double open_rate;
    const char* closed = "";  // "" while it is held
    double close_rate = 0;
    // Divides only the money put in (amount_of); the profit and the overnight exposure use the
    // full units.
    double leverage = 1;
    // Flips the sign of the profit and picks OVERNIGHT_SHORT for the monthly fee.
    bool is_short = false;
    double spread = 0;  // spread fees charged on the position, already inside its profit
};

// Trailing members left out keep their defaults, so a six-value row is a held, unleveraged long
// with no spread.
const std::array<Position, 15> POSITIONS = {{
    {"100000101", "Apple Inc (AAPL)", "Stocks", "2019-03-12 15:02:11", 5, 180.91},
    {"100000102", "Vanguard S&P 500 (VOO)", "ETF", "2019-06-10 16:20:45", 3, 264.12},
    {"100000103", "Apple Inc (AAPL)", "Stocks", "2019-11-05 14:45:30", 4, 257.24, "2021-09-02 15:10:02", 153.65},
    {"100000104", "Microsoft (MSFT)", "Stocks", "2020-02-03 15:31:40", 6, 174.38, "2022-06-15 17:55:09", 251.76},
    {"100000105", "Vanguard S&P 500 (VOO)", "ETF", "2020-04-01 14:35:12", 4, 229.75, "2024-02-20 16:01:33", 455.18},
    {"100000106", "Bitcoin (BTC)", "Crypto", "2020-10-20 09:12:56", 0.05, 11905.40, "2021-04-12 20:44:08", 60112.30, 1,
     false, 5.95},
    {"100000107", "The Coca-Cola Company (KO)", "Stocks", "2021-03-08 15:40:21", 20, 50.22},
    {"100000108", "PayPal Holdings Inc (PYPL)", "Stocks", "2021-07-12 14:33:47", 5, 290.15, "2022-11-03 15:20:10", 76.42},
    {"100000109", "Ethereum (ETH)", "Crypto", "2022-07-18 11:05:33", 0.8, 1520.60, "2025-03-10 13:47:29", 2051.90, 1,
     false, 12.16},
    {"100000110", "Tesla Motors, Inc. (TSLA)", "CFD", "2022-09-20 15:45:00", 1, 308.50, "2022-12-15 16:10:44", 157.67,
     1, true},
    {"100000111", "Alphabet Inc Class A (GOOGL)", "Stocks", "2023-01-09 15:12:37", 10, 88.90},
    {"100000112", "Gold (GOLD)", "CFD", "2023-02-01 13:30:00", 1, 1930.40, "2023-05-04 14:02:51", 2049.75, 5},
    {"100000113", "Microsoft (MSFT)", "Stocks", "2023-07-18 15:00:00", 2, 355.10, "2023-10-26 16:30:00", 327.89},
    {"100000114", "NVIDIA Corporation (NVDA)", "Stocks", "2024-08-05 14:31:02", 8, 100.45},
    {"100000115", "Vanguard FTSE Emerging Markets (VWO)", "ETF", "2025-05-06 14:55:18", 15, 44.10},
}};

struct Deposit {
    const char* when;
    // Converted to US dollars at rate_on of the deposit's day.
    double aud;
    const char* method;
};

const std::array<Deposit, 5> DEPOSITS = {{
    {"2019-03-01 10:15:42", 5000, "Wire"},
    {"2020-03-23 09:40:11", 3000, "CreditCard"},
    {"2021-01-05 11:02:37", 4000, "Wire"},
    {"2022-07-01 10:30:00", 2500, "Wire"},
    {"2024-01-15 09:05:26", 2000, "PayPal"},
}};
// What eToro keeps for converting a deposit to US dollars.
constexpr double CONVERSION_FEE = 0.005;

struct Withdrawal {
    const char* when;
    double usd;
};
// In US dollars, taken straight off realized equity with no fee row.
const std::array<Withdrawal, 1> WITHDRAWALS = {{{"2023-06-20 12:00:00", 1500}}};

// AAPL's 4-for-1 split, logged once for each position it touched.
struct Split {
    const char* when;
    const char* ticker;
    // New shares per old ones; split_between multiplies by to/from, so 4 and 1 turn 5 shares into
    // 20.
    int to, from;
};
const std::array<Split, 1> SPLITS = {{{"2020-08-31 00:00:01", "AAPL", 4, 1}}};

// Quarterly dividends per share as paid in 2019, growing yearly; the withholding is the US
// rate for a resident of Australia with a W-8BEN.
struct Payer {
    const char* ticker;
    std::array<int, 4> months;
    int day;
    // Compounded yearly from here: KO pays 0.40 × 1.04² ≈ 0.4326 a share two years on, before
    // dividing by any split.
    double per_share_2019;  // before any split
    double growth;
};
const std::array<Payer, 5> PAYERS = {{
    {"VOO", {3, 6, 9, 12}, 28, 1.35, 0.05},
    {"KO", {4, 7, 10, 12}, 1, 0.40, 0.04},
    {"AAPL", {2, 5, 8, 11}, 13, 0.77, 0.05},
    {"MSFT", {3, 6, 9, 12}, 10, 0.46, 0.10},
    {"VWO", {3, 6, 9, 12}, 24, 0.35, 0.03},
}};
// The withheld part goes only to the dividend row; just the net is credited to realized equity.
constexpr double WITHHOLDING = 0.15;
// Shares bought this close before a payment miss it: they were bought after the record date.
constexpr int RECORD_DAYS = 30;
// Overnight financing on a CFD, charged monthly here on the exposure (long, short).
constexpr double OVERNIGHT_LONG = 0.0055, OVERNIGHT_SHORT = 0.0045;

// Dividend payments outside this window are skipped, by string comparison.
constexpr const char* FIRST_DAY = "2019-03-01 00:00:00";
constexpr const char* LAST_DAY = "2025-10-31 23:59:59";

// Rates at turning points, linearly between them, with a small daily wobble.
struct Anchor {
    const char* day;
    double rate;
};
// Must stay in ascending order of day: rate_on looks for the first pair of neighbours that
// encloses the day.
const std::array<Anchor, 13> ANCHORS = {{
    {"2019-01-01", 1.40}, {"2019-09-01", 1.47}, {"2020-03-19", 1.68}, {"2020-07-01", 1.45},
    {"2021-02-15", 1.29}, {"2021-12-01", 1.40}, {"2022-10-12", 1.58}, {"2023-02-01", 1.41},
    {"2023-10-25", 1.59}, {"2024-09-30", 1.44}, {"2025-04-08", 1.66}, {"2025-09-01", 1.53},
    {"2026-12-31", 1.50},
}};

// Dereferences the parse unchecked, so every stamp in these tables must begin with a valid ISO
// date.
Date day_of(const char* stamp) { return *dates::parse_iso(std::string_view(stamp).substr(0, 10)); }

// Days since the Unix epoch, used for interpolation distances and as the wobble's phase.
long serial(const Date& d) { return std::chrono::sys_days{d}.time_since_epoch().count(); }

// Interpolates between the enclosing anchors with t = (x − a) / (b − a): halfway between 1.40 and
// 1.47 gives a base of 1.435 before the wobble.
double rate_on(const Date& d) {
    long x = serial(d);
    // Days after the last anchor keep its rate; days up to the first anchor take the first's.
    double base = ANCHORS.back().rate;
    if (x <= serial(day_of(ANCHORS.front().day))) base = ANCHORS.front().rate;
    for (std::size_t i = 1; i < ANCHORS.size(); ++i) {
        long a = serial(day_of(ANCHORS[i - 1].day)), b = serial(day_of(ANCHORS[i].day));
        if (x >= a && x <= b) {
            double t = static_cast<double>(x - a) / static_cast<double>(b - a);
            base = ANCHORS[i - 1].rate + t * (ANCHORS[i].rate - ANCHORS[i - 1].rate);
            break;
        }
    }
    // Two sines of different periods; as a function of the day alone, the same day always yields
    // the same rate, which is what lets the deposits and usd_rates agree.
    double wobble = 0.009 * std::sin(static_cast<double>(x) * 0.37) + 0.006 * std::sin(static_cast<double>(x) * 0.071 + 1.0);
    return round_to(base + wobble, 4);
}

bool weekday(const Date& d) {
    std::chrono::weekday w{std::chrono::sys_days{d}};
    return w != std::chrono::Saturday && w != std::chrono::Sunday;
}

// "2019-03-12 15:02:11" as the statement writes it, "12/03/2019 15:02:11".
std::string shown(const std::string& stamp) {
    // Takes day, month, year and the time from their fixed offsets in the ISO stamp.
    return fmt::format("{}/{}/{} {}", stamp.substr(8, 2), stamp.substr(5, 2), stamp.substr(0, 4), stamp.substr(11));
}

std::string ticker_of(const Position& p) {
    std::string_view a = p.action;
    auto open = a.rfind('(');
    // The text inside the last parentheses, less the closing one: "Apple Inc (AAPL)" gives "AAPL".
    return std::string(a.substr(open + 1, a.size() - open - 2));
}

std::string name_of(const Position& p) {
    std::string_view a = p.action;
    // Everything before the last " (": "Tesla Motors, Inc. (TSLA)" gives "Tesla Motors, Inc.".
    return std::string(a.substr(0, a.rfind(" (")));
}

// What one share bought after `after` became by `through`: every split of the ticker between.
double split_between(const std::string& ticker, std::string_view after, std::string_view through) {
    double ratio = 1;
    for (const Split& s : SPLITS)
        if (ticker == s.ticker && s.when > after && s.when <= through) ratio *= static_cast<double>(s.to) / s.from;
    return ratio;
}

// Position 100000103, 4 shares bought before the split and closed after it, becomes 16.
double units_at(const Position& p, const std::string& stamp) { return p.units * split_between(ticker_of(p), p.opened, stamp); }

bool held_at(const Position& p, const std::string& stamp) {
    // Strictly after opening and strictly before closing; a held position, closed "", counts as
    // held at every later stamp.
    return p.opened < stamp && (std::string_view(p.closed).empty() || stamp < p.closed);
}

// Money put in: the gold CFD's 1 × 1930.40 at leverage 5 gives 386.08.
double amount_of(const Position& p) { return round2(p.units * p.open_rate / p.leverage); }

// One row of Account Activity before the running balance is known.
struct Event {
    // Kept in ISO form for sorting, since the row's day-first date would not sort by time.
    std::string when;
    ActivityRow row;
    double moves = 0;  // what it does to the realized equity
};

}  // namespace

std::vector<std::pair<Date, double>> usd_rates(const Date& through) {
    std::vector<std::pair<Date, double>> out;
    // From a fixed first day to `through` inclusive, weekdays only; a `through` before that day
    // gives an empty list.
    for (Date d = *dates::parse_iso("2019-01-02"); dates::days_between(d, through) >= 0; d = dates::add_days(d, 1))
        if (weekday(d)) out.emplace_back(d, rate_on(d));
    return out;
}

Book statement() {
    Book book;
    std::vector<Event> events;
    // The row gets its day-first date while the ISO stamp is kept beside it; realized equity stays
    // empty until the running total is taken after sorting.
    auto event = [&](std::string when, std::string type, std::string details, std::optional<double> amount,
                     double moves, std::string id = "", std::string units = "", std::string asset = "") {
        ActivityRow row{shown(when), std::move(type), std::move(details), amount, std::move(units), std::nullopt,
                        std::move(id), std::move(asset)};
        events.push_back(Event{std::move(when), std::move(row), moves});
    };

    // These feed the summary lines; overnight fees and dividends are not in them.
    double deposited = 0, withdrawn = 0, closed_profit = 0;
    for (const Deposit& d : DEPOSITS) {
        // At a rate of 1.40, 5000 AUD would be 3571.43 USD, which is what realized equity gains.
        double usd = round2(d.aud / rate_on(day_of(d.when)));
        deposited += usd;
        event(d.when, "Deposit", fmt::format("{} AUD {}", grouped(d.aud, 2), d.method), usd, usd);
        // The broker takes it before crediting the deposit: it never moves the balance.
        event(d.when, "Deposit Conversion Fee", "AUD", -round2(usd * CONVERSION_FEE), 0);
    }
    for (const Withdrawal& w : WITHDRAWALS) {
        withdrawn += w.usd;
        event(w.when, "Withdraw Request", "Wire", -w.usd, -w.usd);
    }

    for (const Position& p : POSITIONS) {
        std::string ticker = ticker_of(p), details = ticker + "/USD";
        double amount = amount_of(p);
        // Opening moves realized equity by nothing; the cash only counts through the profit at
        // closing.
        event(p.opened, "Open Position", details, amount, 0, p.id, repr(p.units), p.type);

        // Overnight financing on the first of each month the CFD is held.
        double overnight = 0;
        if (std::string_view(p.type) == "CFD") {
            // Charged on the full exposure, not the leveraged amount: the gold CFD pays 1930.40 ×
            // 0.0055 = 10.62 a month, the short TSLA 308.50 × 0.0045 = 1.39.
            double exposure = p.units * p.open_rate;
            double fee = round2(exposure * (p.is_short ? OVERNIGHT_SHORT : OVERNIGHT_LONG));
            Date day = day_of(p.opened);
            // Starts at the month after opening and stops at the first month-start the position is
            // no longer held at 22:00; each fee lowers equity and builds up the closed row's
            // overnight total.
            for (auto month = day.year() / day.month() + std::chrono::months{1};; month += std::chrono::months{1}) {
                std::string stamp = dates::iso(month / 1) + " 22:00:00";
                if (!held_at(p, stamp)) break;
                overnight -= fee;
                event(stamp, "Overnight fee", details, -fee, -fee, p.id);
            }
        }

        // Held positions get no closed row and no closing event.
        if (std::string_view(p.closed).empty()) continue;
        std::string closed = p.closed;
        double units = units_at(p, closed);
        // Position 100000103: 257.24 × 4 / 16 = 64.31 per post-split share.
        double open_rate = p.open_rate * p.units / units;  // the statement restates it after a split
        // 16 × (153.65 − 64.31) = 1429.44; for the short TSLA, 1 × (157.67 − 308.50) × −1 =
        // 150.83.
        double profit = round2(units * (p.close_rate - open_rate) * (p.is_short ? -1 : 1));
        closed_profit += profit;
        ClosedRow row;
        row.position_id = p.id;
        row.action = p.action;
        row.direction = p.is_short ? "Short" : "Long";
        // The amount put in at opening, unaffected by the split.
        row.amount = amount;
        row.units = units;
        row.open_date = shown(p.opened);
        row.close_date = shown(closed);
        row.leverage = p.leverage;
        row.open_rate = round_to(open_rate, 4);
        row.close_rate = p.close_rate;
        row.profit = profit;
        row.spread_fees = p.spread;
        row.overnight = round2(overnight);
        row.type = p.type;
        book.closed.push_back(std::move(row));
        // Credits amount plus profit, but equity moves by the profit alone, because the amount
        // never left it at opening.
        event(closed, "Position closed", details, round2(amount + profit), profit, p.id, repr(units), p.type);
    }

    // One split row for each position held across the split, with no amount and no equity move.
    for (const Split& s : SPLITS)
        for (const Position& p : POSITIONS)
            if (ticker_of(p) == s.ticker && held_at(p, s.when))
                event(s.when, "corp action: Split", fmt::format("{}/USD {}:{}", s.ticker, s.to, s.from), std::nullopt, 0,
                      p.id);

    std::vector<std::pair<std::string, DividendRow>> dividends;
    for (const Payer& payer : PAYERS)
        for (int year = 2019; year <= 2025; ++year)
            for (int month : payer.months) {
                // Every payer's day is at most 28, so each month has it.
                Date paid = std::chrono::year{year} / month / payer.day;
                std::string stamp = dates::iso(paid) + " 11:00:00";
                if (stamp < FIRST_DAY || stamp > LAST_DAY) continue;
                // A position must be held both on this record day and on the payment to be paid.
                std::string record = dates::iso(dates::add_days(paid, -RECORD_DAYS)) + " 00:00:00";
                // Divided by the splits since the first day, so the rate per share falls as
                // units_at grows: a later AAPL payment at 0.77 × 1.05² / 4 ≈ 0.2122 on 20 shares
                // grosses 4.24, withholds 0.64 and credits 3.60.
                double per_share = payer.per_share_2019 * std::pow(1 + payer.growth, year - 2019) /
                                   split_between(payer.ticker, FIRST_DAY, stamp);
                for (const Position& p : POSITIONS) {
                    if (ticker_of(p) != payer.ticker || !held_at(p, record) || !held_at(p, stamp)) continue;
                    double gross = round2(units_at(p, stamp) * per_share);
                    double withheld = round2(gross * WITHHOLDING), net = round2(gross - withheld);
                    event(stamp, "Dividend", ticker_of(p) + "/USD", net, net, p.id, "", p.type);
                    // The ISO stamp goes alongside for sorting, as with events.
                    dividends.emplace_back(stamp, DividendRow{shown(stamp), name_of(p), net, withheld, p.id, p.type});
                }
            }

    // Stable, so events with the same stamp keep the order they were added in, which puts each
    // deposit before its fee.
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.when < b.when; });
    double equity = 0;
    for (Event& e : events) {
        // Rounded to cents at each step, so the running figure never carries sub-cent drift.
        equity = round2(equity + e.moves);
        e.row.realized_equity = equity;
        book.activity.push_back(std::move(e.row));
    }
    // Sorted by the close day, parsed back from the day-first text; closings on the same day keep
    // position order.
    std::stable_sort(book.closed.begin(), book.closed.end(), [](const ClosedRow& a, const ClosedRow& b) {
        return dates::parse_day_first_numeric(a.close_date.substr(0, 10)) <
               dates::parse_day_first_numeric(b.close_date.substr(0, 10));
    });
    std::stable_sort(dividends.begin(), dividends.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& [when, row] : dividends) book.dividends.push_back(std::move(row));

    book.summary = {{"Beginning Realized Equity", 0.0},
                    {"Deposits", round2(deposited)},
                    {"Withdrawals", -round2(withdrawn)},
                    {"Profit or Loss (Closed positions only)", round2(closed_profit)},
                    {"Ending Realized Equity", equity}};
    return book;
}

fs::path write(const Workspace& ws, const Date& today) {
    // Creates the folders before anything is written into them.
    ws.ensure();
    fs::path file = ws.user_root / std::string(FILE_NAME);
    // Written under the pending prefix and renamed into place, so a page reading the folder never
    // takes half a workbook for the statement.
    fs::path partial = ws.user_root / (std::string(import_policy::PENDING) + std::string(FILE_NAME));
    etoro_workbook::write(partial, statement());
    fs::rename(partial, file);
    // Written only after the workbook is in place; a throw while writing the statement leaves the
    // rates unwritten.
    write_file_atomic(ws.shared_file(fxrates::USD_FILE), fxrates::usd_file_text(usd_rates(today)));
    return file;
}

}  // namespace brelvik::sample_statement
