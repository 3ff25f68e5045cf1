#include "tax/franking.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "account/accounts.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "tax/record_store.hpp"

namespace brelvik::franking {

namespace {

double rate_of(int tax_rate) {
    for (const auto& [pct, fraction] : RATES)
        if (pct == tax_rate) return fraction;
    throw ValueError(fmt::format("'{}' is not a company tax rate for imputation. It is 30 for most companies, or 25 "
                                 "for a base rate entity - the dividend statement says which.",
                                 tax_rate));
}

void check_pct(double pct) {
    if (!(pct >= 0.0 && pct <= 100.0))
        throw ValueError(fmt::format("'{}' is not a franking percentage. It is between 0 (unfranked) and 100 (fully "
                                     "franked), and the dividend statement prints it.",
                                     repr(pct)));
}

// One row per holding and payment day; the credit is worked out again whenever it is read.
const record_store::Table TABLE{"franking", "dividends",
                                {{"symbol", "TEXT NOT NULL"}, {"paid_on", "TEXT NOT NULL"},
                                 {"cash_amount", "REAL NOT NULL"}, {"franked_pct", "REAL NOT NULL"},
                                 {"tax_rate", "INTEGER NOT NULL"}, {"ex_date", "TEXT"}, {"source", "TEXT"},
                                 {"note", "TEXT"}},
                                {"symbol", "paid_on"}, "PRIMARY KEY", "recorded_at", false};

Row row_of(const sqlite::Statement& q) {
    Row r;
    r.symbol = q.text(0);
    r.paid_on = q.text(1);
    r.cash_amount = q.real(2);
    r.franked_pct = q.real(3);
    r.tax_rate = static_cast<int>(q.integer(4));
    r.ex_date = q.text(5);
    r.source = q.text(6);
    r.note = q.text(7);
    r.recorded_at = q.text(8);
    try {
        r.credit = credit(r.cash_amount, r.franked_pct, r.tax_rate);
    } catch (const ValueError&) {
        r.credit = 0.0;  // a row the store would refuse now: no credit claimed for it
    }
    r.grossed_up = round2(r.cash_amount + r.credit);
    return r;
}

double number(const std::string& text) {
    if (auto v = read_number(text)) return *v;
    throw ValueError(
        fmt::format("'{}' is not a number. Write amounts as 100.00 and percentages as 100.", truncate_utf8(text, 40)));
}

int add(const std::vector<std::string>& args) {
    double cash = number(args[2]);
    double pct = args.size() > 3 ? number(args[3]) : 100.0;
    double rate_in = args.size() > 4 ? number(args[4]) : DEFAULT_RATE;
    int rate = static_cast<int>(rate_in);
    if (rate != rate_in) rate = -1;
    double c = record(args[0], args[1], cash, pct, rate, args.size() > 5 ? args[5] : "");
    say("  cash        {}", fixed(cash, 2));
    say("  franked     {}%", repr(pct));
    say("  rate        {}%", rate);
    say("  credit      {}", fixed(c, 2));
    say("  grossed up  {}", fixed(round2(cash + c), 2));
    return 0;
}

const record_store::Verb ADD{"--add", "SYMBOL PAID_ON CASH [FRANKED_PCT] [RATE] [EX_DATE]", 3,
                             "Needs SYMBOL PAID_ON CASH.", -1, add};

int drop(const std::vector<std::string>& args) {
    forget(args[0], args[1]);
    say("Removed {} {}.", trim(args[0]), trim(args[1]));
    return 0;
}

const record_store::Verb FORGET{"--forget", "SYMBOL PAID_ON", 2, "Needs SYMBOL PAID_ON.", -1, drop};

constexpr const char* NOTHING =
    "  Nothing recorded. The franking credit on an Australian company's dividend is printed on\n"
    "  its dividend statement and is refundable for an individual, so leaving it out\n"
    "  understates the return. Record one with --add SYMBOL PAID_ON CASH [FRANKED_PCT] [RATE].";

void print(const std::vector<Row>& rows) {
    for (const auto& r : rows)
        say("  {}  {:<10} {:>10} {:>5}% {:>3}% {:>10}", r.paid_on, r.symbol, fixed(r.cash_amount, 2),
            repr(r.franked_pct), r.tax_rate, fixed(r.credit, 2));
    // The owner's account as every page loads it; each account it leaves out says why in the
    // reader's own words.
    accounts::Loaded loaded = accounts::load_all();
    std::optional<Ledger> account = std::move(loaded.ledger);
    for (const std::string& why : loaded.left_out)
        say("  Holding periods around the ex-dates are not measured for an account that could not be read. {}.", why);
    say("");
    say("By financial year");
    say("{}", std::string(62, '-'));
    for (const auto& [fy, y] : summary(rows, account ? &*account : nullptr)) {
        say("  {}  cash {:>10}  credit {:>10}  grossed up {:>10}", fy, fixed(y.cash, 2), fixed(y.credit, 2),
            fixed(y.grossed_up, 2));
        if (y.exempt)
            say("    under $5,000, so the 45-day rule does not apply");
        else
            say("    {} dividend(s) held under 45 days around the ex-date - worth checking",
                y.at_risk_flags ? y.at_risk_flags->size() : 0);
    }
}

}  // namespace

void create_table(sqlite::Connection& db) { record_store::create(db, TABLE); }

double credit(double cash, double pct, int tax_rate) {
    double r = rate_of(tax_rate);
    check_pct(pct);
    return round2(cash * (r / (1.0 - r)) * (pct / 100.0));
}

double grossed_up(double cash, double pct, int tax_rate) { return round2(cash + credit(cash, pct, tax_rate)); }

double record(std::string_view symbol_in, std::string_view paid_on, double cash, double pct, int tax_rate,
              std::string_view ex_in, std::string_view source, std::string_view note) {
    std::string symbol(trim(symbol_in));
    if (symbol.empty()) throw ValueError("which holding paid this dividend?");
    Date paid = record_store::checked_date(paid_on, "Write it as 2026-03-31 - the day the dividend was PAID, which "
                                                    "is what decides the financial year it falls in.");
    if (!(cash > 0.0)) throw ValueError("the cash dividend has to be above zero");
    std::string ex;
    if (!trim(ex_in).empty())
        ex = dates::iso(record_store::checked_date(ex_in, "The ex-dividend date is what the 45-day holding rule is "
                                                          "measured around; leave it blank if you do not have it and "
                                                          "the rest still works."));
    double c = credit(cash, pct, tax_rate);
    record_store::put(TABLE, symbol, dates::iso(paid), cash, pct, tax_rate, ex, truncate_utf8(source, 120),
                      truncate_utf8(note, 400));
    return c;
}

void forget(std::string_view symbol, std::string_view paid_on) {
    auto paid = dates::parse_iso_prefix(trim(paid_on));
    record_store::remove(TABLE, trim(symbol), paid ? dates::iso(*paid) : std::string(trim(paid_on)));
}

std::vector<Row> read(sqlite::Connection& db) { return record_store::read<Row>(db, TABLE, "paid_on, symbol", row_of); }

std::vector<Row> all_rows() { return record_store::recorded<Row>(TABLE, "paid_on, symbol", row_of); }

std::optional<long> held_around(const Ledger* ledger, std::string_view symbol, std::string_view ex_date,
                                std::optional<Date> today) {
    if (!ledger || ex_date.empty()) return std::nullopt;
    auto ex = dates::parse_iso_prefix(ex_date);
    if (!ex) return std::nullopt;
    std::optional<Date> start, end;
    for (const auto& t : ledger->txns) {
        if (t.symbol != symbol) continue;
        const auto& d = t.trade_date.day();
        if (!d) continue;
        if (t.txn_type == "BUY" || t.txn_type == "DRP" || t.txn_type == "TRANSFER_IN") {
            if (*d <= *ex && (!start || *d > *start)) start = d;
        } else if (t.txn_type == "SELL" || t.txn_type == "TRANSFER_OUT") {
            if (*d > *ex && (!end || *d < *end)) end = d;
        }
    }
    if (!start) return std::nullopt;
    long days = dates::days_between(*start, end ? *end : (today ? *today : dates::today()));
    if (end) --days;  // neither the acquisition day nor the disposal day counts
    return std::max(0L, days);
}

std::map<std::string, Year> summary(const std::vector<Row>& rows, const Ledger* ledger, std::optional<Date> today) {
    std::map<std::string, Year> out;
    for (auto r : rows) {
        auto paid = dates::parse_iso_prefix(r.paid_on);
        if (!paid) continue;
        auto fy = dates::au_financial_year(*paid);
        auto& y = out[fy];
        y.financial_year = fy;
        y.cash = round2(y.cash + r.cash_amount);
        y.credit = round2(y.credit + r.credit);
        y.grossed_up = round2(y.grossed_up + r.grossed_up);
        ++y.n;
        r.held_days = held_around(ledger, r.symbol, r.ex_date, today);
        if (r.held_days && *r.held_days < HOLDING_DAYS) y.short_held.push_back(r);
        y.rows.push_back(std::move(r));
    }
    for (auto& [fy, y] : out) {
        y.exempt = y.credit < SMALL_SHAREHOLDER;
        if (!y.exempt) y.at_risk_flags = y.short_held;
    }
    return out;
}

void install_command(CLI::App& root) {
    record_store::install(root, "franking", "Record franked dividends and their credits", {ADD, FORGET},
                          record_store::listing<Row>("Franked dividends", 62, NOTHING, all_rows, print));
}

}  // namespace brelvik::franking
