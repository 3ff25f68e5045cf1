// portfolio.sqlite around the parcel book: the schema, reading the log and the owner's records
// for a rebuild and writing what the book made of them, and the readers of what it wrote.
#include <algorithm>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "tax/amit_adjustments.hpp"
#include "tax/corporate_actions.hpp"
#include "tax/franking.hpp"
#include "tax/tax_basis.hpp"
#include "tax/taxengine.hpp"
#include "tax/taxengine_book.hpp"
#include "tax/transfer_answers.hpp"

namespace brelvik::taxengine {

using sqlite::Connection;

namespace {

// Every statement is CREATE ... IF NOT EXISTS, so running the schema on each open leaves existing
// tables, indexes, the view and their rows untouched. In SQLite, NULLs are distinct inside a
// UNIQUE constraint, so the transactions key (account_id, source, external_id) only blocks a
// repeat when external_id is present. v_open_positions sums only parcels with more than 1e-9 units
// left, per account and symbol.
constexpr const char* CORE_SCHEMA = R"sql(
CREATE TABLE IF NOT EXISTS instruments (
    symbol      TEXT PRIMARY KEY,
    exchange    TEXT NOT NULL,
    name        TEXT,
    currency    TEXT NOT NULL DEFAULT 'AUD',
    asset_class TEXT NOT NULL DEFAULT 'EQUITY',
    sector      TEXT,
    active      INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE IF NOT EXISTS accounts (
    account_id    INTEGER PRIMARY KEY,
    label         TEXT NOT NULL UNIQUE,
    broker        TEXT,
    entity_type   TEXT NOT NULL DEFAULT 'INDIVIDUAL'
                  CHECK (entity_type IN ('INDIVIDUAL', 'TRUST', 'COMPANY', 'SMSF')),
    base_currency TEXT NOT NULL DEFAULT 'AUD'
);
CREATE TABLE IF NOT EXISTS transactions (
    txn_id           INTEGER PRIMARY KEY,
    account_id       INTEGER NOT NULL REFERENCES accounts(account_id),
    symbol           TEXT NOT NULL REFERENCES instruments(symbol),
    trade_date       TEXT NOT NULL,
    settle_date      TEXT,
    txn_type         TEXT NOT NULL CHECK (txn_type IN ('BUY', 'SELL', 'DIVIDEND', 'DRP', 'SPLIT',
                         'CONSOLIDATION', 'RETURN_OF_CAPITAL', 'FEE', 'INTEREST', 'TRANSFER_IN',
                         'TRANSFER_OUT')),
    quantity         REAL NOT NULL DEFAULT 0,
    price            REAL NOT NULL DEFAULT 0,
    brokerage        REAL NOT NULL DEFAULT 0,
    other_costs      REAL NOT NULL DEFAULT 0,
    trade_currency   TEXT NOT NULL DEFAULT 'AUD',
    fx_rate          REAL NOT NULL DEFAULT 1.0,
    franked_amount   REAL,
    franking_credits REAL,
    ratio            REAL,
    source           TEXT NOT NULL DEFAULT 'MANUAL',
    external_id      TEXT,
    imported_at      TEXT NOT NULL DEFAULT (datetime('now')),
    note             TEXT,
    UNIQUE (account_id, source, external_id)
);
CREATE INDEX IF NOT EXISTS ix_txn_sym ON transactions(symbol, trade_date);
CREATE TABLE IF NOT EXISTS transfer_legs (
    id         INTEGER PRIMARY KEY,
    out_txn_id INTEGER NOT NULL REFERENCES transactions(txn_id),
    in_txn_id  INTEGER REFERENCES transactions(txn_id),
    symbol     TEXT NOT NULL,
    quantity   REAL NOT NULL,
    out_of     TEXT NOT NULL,
    out_on     TEXT NOT NULL,
    into_account TEXT,
    in_on      TEXT
);
CREATE TABLE IF NOT EXISTS transfer_effects (
    id             INTEGER PRIMARY KEY,
    out_txn_id     INTEGER NOT NULL REFERENCES transactions(txn_id),
    treatment      TEXT NOT NULL,
    units          REAL NOT NULL,
    beyond         REAL NOT NULL,
    cost_base      REAL NOT NULL,
    proceeds       REAL NOT NULL,
    financial_year TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS amit_excess (
    id             INTEGER PRIMARY KEY,
    symbol         TEXT NOT NULL,
    financial_year TEXT NOT NULL,
    capital_gain   REAL NOT NULL
);
CREATE TABLE IF NOT EXISTS tax_parcels (
    parcel_id            INTEGER PRIMARY KEY,
    account_id           INTEGER NOT NULL REFERENCES accounts(account_id),
    symbol               TEXT NOT NULL REFERENCES instruments(symbol),
    open_txn_id          INTEGER NOT NULL REFERENCES transactions(txn_id),
    acquired_date        TEXT NOT NULL,
    quantity_open        REAL NOT NULL,
    quantity_left        REAL NOT NULL,
    cost_base_per_unit   REAL NOT NULL,
    cost_base_adjustment REAL NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS disposals (
    disposal_id       INTEGER PRIMARY KEY,
    close_txn_id      INTEGER NOT NULL REFERENCES transactions(txn_id),
    parcel_id         INTEGER NOT NULL REFERENCES tax_parcels(parcel_id),
    disposal_date     TEXT NOT NULL,
    quantity          REAL NOT NULL,
    proceeds          REAL NOT NULL,
    cost_base         REAL NOT NULL,
    gross_gain        REAL NOT NULL,
    days_held         INTEGER NOT NULL,
    discount_eligible INTEGER NOT NULL,
    financial_year    TEXT NOT NULL,
    method            TEXT NOT NULL
);
-- Every page that reports a year reads its disposals by year, several times over.
CREATE INDEX IF NOT EXISTS ix_disposals_fy ON disposals(financial_year, disposal_id);
CREATE TABLE IF NOT EXISTS unmatched_disposals (
    id             INTEGER PRIMARY KEY,
    close_txn_id   INTEGER NOT NULL REFERENCES transactions(txn_id),
    account_id     INTEGER NOT NULL,
    symbol         TEXT NOT NULL,
    disposal_date  TEXT NOT NULL,
    sold           REAL NOT NULL,
    quantity       REAL NOT NULL,
    proceeds       REAL NOT NULL,
    financial_year TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS decisions (
    decision_id         INTEGER PRIMARY KEY,
    created_at          TEXT NOT NULL DEFAULT (datetime('now')),
    symbol              TEXT REFERENCES instruments(symbol),
    action              TEXT NOT NULL CHECK (action IN ('BUY', 'SELL', 'HOLD', 'AVOID', 'TRIM', 'ADD')),
    thesis              TEXT NOT NULL,
    falsifier           TEXT NOT NULL,
    horizon_months      INTEGER,
    confidence          REAL,
    expected_return_pct REAL,
    price_at_decision   REAL,
    triggered_by        TEXT,
    status              TEXT NOT NULL DEFAULT 'OPEN'
);
CREATE TABLE IF NOT EXISTS decision_reviews (
    review_id           INTEGER PRIMARY KEY,
    decision_id         INTEGER NOT NULL REFERENCES decisions(decision_id),
    reviewed_at         TEXT NOT NULL DEFAULT (datetime('now')),
    outcome_return_pct  REAL,
    falsifier_triggered INTEGER,
    process_score       INTEGER,
    lesson              TEXT
);
CREATE VIEW IF NOT EXISTS v_open_positions AS
SELECT p.account_id                                AS account_id,
       p.symbol                                    AS symbol,
       i.name                                      AS name,
       SUM(p.quantity_left)                        AS quantity,
       SUM(p.quantity_left * p.cost_base_per_unit) AS cost_base,
       SUM(p.quantity_left * p.cost_base_per_unit) / NULLIF(SUM(p.quantity_left), 0) AS avg_cost,
       MIN(p.acquired_date)                        AS first_acquired
FROM tax_parcels p
JOIN instruments i ON i.symbol = p.symbol
WHERE p.quantity_left > 1e-9
GROUP BY p.account_id, p.symbol;
)sql";


// The stored year is named by the calendar year it ends in, for example 2026 gives "FY2026".
std::string fy_name(int end_year) { return fmt::format("FY{}", end_year); }

// A financial year as the owner may type it ("fy2025 "), in the stored "FY2025" form.
std::string normal_fy(std::string_view text) {
    // An empty optional means the text could not be read as a year. The error quotes at most 40
    // characters of the input.
    auto year = dates::parse_au_financial_year(text);
    if (!year) {
        throw ValueError(fmt::format("'{}' is not a financial year. Write it as FY2026 - the year the 30 June falls in.",
                                     truncate_utf8(text, 40)));
    }
    // Going back through fy_name makes "fy2025 " and "FY2025" the same key, so lookups by
    // financial_year match what rebuild wrote.
    return fy_name(*year);
}

// The E10 gains of a year. A database made before the engine wrote them has no table for them,
// and so no such gains.
double e10_gain(Connection& db, const std::string& fy) {
    // A database without the table reports 0.0 rather than failing the year's summary.
    if (!db.has_table("amit_excess")) return 0.0;
    // COALESCE turns the NULL that SUM gives for a year with no rows into 0, so an empty year also
    // reads as 0.0.
    auto q = db.prepare("SELECT COALESCE(SUM(capital_gain), 0) FROM amit_excess WHERE financial_year = ?");
    q.bind(1, fy);
    return q.step() ? q.real(0) : 0.0;
}

// Symbols of a year's shortfalls. A database made before they were kept has none.
std::vector<std::string> incomplete_in(Connection& db, const std::string& fy) {
    // DISTINCT with ORDER BY lists each symbol once, alphabetically, however many shortfalls it
    // has in the year.
    std::vector<std::string> out;
    if (!db.has_table("unmatched_disposals")) return out;
    auto q = db.prepare("SELECT DISTINCT symbol FROM unmatched_disposals WHERE financial_year = ? ORDER BY symbol");
    q.bind(1, fy);
    while (q.step()) out.push_back(q.text(0));
    return out;
}

// Only the types that open, close or reshape parcels are read; DIVIDEND, FEE and INTEREST rows
// never reach the book. Rows come in txn_id order, which is insertion order, not trade_date. The
// LEFT JOIN keeps a transaction whose account row is absent, with a NULL entity_type.
std::vector<book::Entry> read_log(Connection& db) {
    auto q = db.prepare(
        "SELECT t.txn_id, t.account_id, t.symbol, t.trade_date, t.txn_type, t.quantity, t.price, "
        "t.brokerage, t.other_costs, t.fx_rate, t.ratio, a.entity_type "
        "FROM transactions t LEFT JOIN accounts a ON a.account_id = t.account_id "
        "WHERE t.txn_type IN ('BUY', 'DRP', 'TRANSFER_IN', 'SELL', 'TRANSFER_OUT', 'RETURN_OF_CAPITAL', "
        "'SPLIT', 'CONSOLIDATION') "
        "ORDER BY t.txn_id");
    std::vector<book::Entry> log;
    while (q.step()) {
        book::Entry e;
        e.txn_id = q.integer(0);
        e.account_id = q.integer(1);
        e.symbol = q.text(2);
        // parse_iso_prefix reads only the leading date, so a stored timestamp such as
        // "2025-03-04T10:00" still parses. A row whose text does not start with a date stops the
        // whole read.
        std::string when = q.text(3);
        auto date = dates::parse_iso_prefix(when);
        if (!date) {
            throw ValueError(fmt::format(
                "transaction {} ({}) is dated '{}', which is not a date. Correct it to YYYY-MM-DD and rebuild.",
                e.txn_id, truncate_utf8(e.symbol, 20), truncate_utf8(when, 20)));
        }
        e.date = *date;
        e.type = q.text(4);
        e.quantity = q.real(5);
        e.price = q.real(6);
        e.brokerage = q.real(7);
        e.other_costs = q.real(8);
        // A rate of 0, whether stored or read from NULL or '', is taken as 1.0, so 0 is never
        // multiplied into a cost. A stored 0.65 is kept as is.
        double fx = q.real(9);  // NULL and '' read as 0
        e.fx = fx == 0.0 ? 1.0 : fx;
        // The ratio stays empty when the column is NULL, so the book can tell "no ratio" apart
        // from a ratio of 0.
        e.ratio = q.optional_real(10);
        // The discount rate comes from each transaction's own account type, not from any rate
        // passed in by the caller.
        e.rate = discount_rate(q.text(11));
        log.push_back(std::move(e));
    }
    return log;
}

// Each adjustment is dated at the end of its financial year and carries the normalised year name.
// For example, a stored "fy2025" gives year 2025, date au_fy_end(2025) and fy "FY2025".
std::vector<book::Adjustment> read_adjustments(Connection& db) {
    std::vector<book::Adjustment> pending;
    // A log kept without the hand-entered records has no adjustments.
    if (!db.has_table("amit_adjustments")) return pending;
    auto q = db.prepare("SELECT symbol, financial_year, amount_aud FROM amit_adjustments");
    while (q.step()) {
        auto year = dates::parse_au_financial_year(q.text(1));
        auto amount = q.optional_real(2);
        // Rows with an unreadable year or a NULL amount are skipped without error, so they simply
        // have no effect on the rebuild.
        if (!year || !amount) continue;  // the record store refuses these; an old file may not have
        pending.push_back({dates::au_fy_end(*year), q.text(0), *amount, fy_name(*year)});
    }
    // The four-field tuple comparison gives a total order, so the book receives the same sequence
    // whatever order SQLite returns the rows in.
    std::sort(pending.begin(), pending.end(), [](const book::Adjustment& a, const book::Adjustment& b) {
        return std::tie(a.date, a.symbol, a.amount, a.fy) < std::tie(b.date, b.symbol, b.amount, b.fy);
    });
    return pending;
}

// The JOIN means only CFD instruments that have at least one transaction are refused; a CFD listed
// without trades passes. The match on "CFD" is exact.
void refuse_cfds(Connection& db) {
    auto q = db.prepare(
        "SELECT DISTINCT i.symbol FROM instruments i JOIN transactions t ON t.symbol = i.symbol "
        "WHERE i.asset_class = ? ORDER BY i.symbol");
    q.bind(1, "CFD");
    std::vector<std::string> found;
    while (q.step()) found.push_back(q.text(0));
    if (found.empty()) return;
    throw ValueError(fmt::format(
        "CFD instruments found: {}.\n"
        "  CFD gains/losses are ordinary income under TR 2005/15, not\n"
        "  capital gains, and get no 50% discount. Remove them from\n"
        "  MY_TRANSACTIONS and track them separately as income.",
        fmt::join(found, ", ")));
}

// Every transfer leg gets exactly one entry in outs, keyed by its out transaction. A later leg
// with the same out_txn_id replaces the earlier entry.
book::Transfers read_transfers(Connection& db) {
    book::Transfers t;
    const std::vector<transfer_answers::Row> answers = transfer_answers::read(db);
    for (const transfer_answers::Leg& leg : transfer_answers::legs(db)) {
        // The owner's answer is matched on symbol, date, source account and quantity together, so
        // changing any one of these leaves the leg unanswered.
        const auto* answer = transfer_answers::answer_for(answers, leg.symbol, leg.out_on, leg.out_of, leg.quantity);
        book::Transfers::Out out;
        // An owner's disposal answer wins even when the leg has a matching in-transaction. That
        // in-transaction is then not put in carried_in.
        if (answer && answer->answer == transfer_answers::DISPOSAL) {
            out.way = book::Way::Dispose;
        } else if (leg.in_txn_id) {
            // Carry is chosen only for an unanswered leg, or one answered other than disposal,
            // that has an in-transaction. Recording that in-transaction in carried_in lets the
            // book tell it apart from a fresh acquisition.
            out.way = book::Way::Carry;
            out.in_txn = leg.in_txn_id;
            t.carried_in.insert(*leg.in_txn_id);
        }
        t.outs[leg.out_txn_id] = out;
    }
    return t;
}

}  // namespace

// Called by open_db on every open. CORE_SCHEMA is written to be re-run, because each of its
// statements checks for existence first.
void create_schema(Connection& db) {
    // The hand-entered record stores create their tables first, then the core schema.
    amit_adjustments::create_table(db);
    tax_basis::create_table(db);
    corporate_actions::create_table(db);
    franking::create_table(db);
    transfer_answers::create_table(db);
    db.exec(CORE_SCHEMA);
}

Connection open_db(const std::filesystem::path& file) {
    // The error_code overload stops a failed folder creation from throwing here. The Connection
    // constructor then reports the missing folder instead.
    std::error_code ignored;  // a folder that cannot be made shows up as the open's own failure
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ignored);
    Connection db(file);
    db.exec("PRAGMA foreign_keys = ON");
    create_schema(db);
    return db;
}

// Uses portfolio.sqlite in the default workspace folder.
Connection open_db() { return open_db(workspace::DEFAULT().path("portfolio.sqlite")); }

RebuildCounts rebuild(Connection& db, std::string_view method_text, Shortfall shortfall) {
    // The method is checked before the transaction opens, so a bad method name throws before
    // anything is deleted.
    const std::string method = book::check_method(method_text);
    sqlite::Transaction tx(db);
    // The tables are cleared children first. disposals refers to tax_parcels, so with foreign keys
    // on, removing parcels first would be refused while disposals still pointed at them.
    db.exec(
        "DELETE FROM transfer_effects; DELETE FROM unmatched_disposals; DELETE FROM disposals; "
        "DELETE FROM tax_parcels;");
    // The CFD check runs inside the transaction, after the deletes, and throws before any new rows
    // are written.
    refuse_cfds(db);

    std::vector<book::Entry> log = read_log(db);
    const std::vector<book::Adjustment> pending = read_adjustments(db);
    const book::Transfers transfers = read_transfers(db);
    const book::Result r = book::match(std::move(log), pending, transfers, method, shortfall);

    RebuildCounts counts;
    counts.amit_applied = r.amit_applied;
    // The book is written to the tables in one pass: the rows are those a write per change
    // would leave, in a fraction of the statements.
    auto insert_parcel = db.prepare(
        "INSERT INTO tax_parcels (parcel_id, account_id, symbol, open_txn_id, acquired_date, quantity_open, "
        "quantity_left, cost_base_per_unit, cost_base_adjustment) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Parcel ids are assigned as 1-based positions in r.parcels. With foreign keys on, every
    // disposal's parcel_id must name one of these positions, or its insert fails.
    for (std::size_t i = 0; i < r.parcels.size(); ++i) {
        const book::ParcelRow& p = r.parcels[i];
        insert_parcel.run(static_cast<std::int64_t>(i + 1), p.account_id, p.symbol, p.open_txn_id, p.acquired_date,
                          p.quantity_open, p.quantity_left, p.cost_base_per_unit, p.cost_base_adjustment);
    }
    auto insert_disposal = db.prepare(
        "INSERT INTO disposals (disposal_id, close_txn_id, parcel_id, disposal_date, quantity, proceeds, cost_base, "
        "gross_gain, days_held, discount_eligible, financial_year, method) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    // Disposal ids follow the book's order. The year readers sort by disposal_id, so this order is
    // also the order in which they read the rows.
    for (std::size_t i = 0; i < r.disposals.size(); ++i) {
        const book::DisposalRow& d = r.disposals[i];
        insert_disposal.run(static_cast<std::int64_t>(i + 1), d.close_txn_id, d.parcel_id, d.disposal_date,
                            d.quantity, d.proceeds, d.cost_base, d.gross_gain, static_cast<std::int64_t>(d.days_held),
                            d.eligible ? 1 : 0, d.financial_year, method);
    }

    auto insert_unmatched = db.prepare(
        "INSERT INTO unmatched_disposals (close_txn_id, account_id, symbol, disposal_date, sold, quantity, proceeds, "
        "financial_year) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (const Unmatched& u : r.unmatched)
        insert_unmatched.run(u.close_txn_id, u.account_id, u.symbol, u.disposal_date, u.sold, u.quantity, u.proceeds,
                             u.financial_year);

    auto insert_effect = db.prepare(
        "INSERT INTO transfer_effects (out_txn_id, treatment, units, beyond, cost_base, proceeds, financial_year) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (const book::TransferEffect& t : r.effects)
        insert_effect.run(t.out_txn_id, t.treatment, t.units, t.beyond, t.cost_base, t.proceeds, t.financial_year);

    db.exec("DELETE FROM amit_excess");
    auto insert_excess = db.prepare("INSERT INTO amit_excess (symbol, financial_year, capital_gain) VALUES (?, ?, ?)");
    // The key holds the financial year first and the symbol second, which is why the insert binds
    // key.second before key.first.
    for (const auto& [key, gain] : r.excess) {
        // Gains of half a cent or less are neither written nor counted. For example, 0.004 is
        // dropped and 0.006 is stored.
        if (gain <= 0.005) continue;
        insert_excess.run(key.second, key.first, gain);
        ++counts.amit_excess;
    }
    tx.commit();

    // The counts are read from the book's result, not from the tables. amit_excess alone counts
    // only the rows actually written.
    counts.parcels = static_cast<int>(r.parcels.size());
    counts.disposals = static_cast<int>(r.disposals.size());
    counts.unmatched = static_cast<int>(r.unmatched.size());
    return counts;
}

// An older file without the table gives an empty list. Rows sort by date, then symbol, then id, so
// shortfalls on the same day and symbol keep the order rebuild wrote them.
std::vector<Unmatched> unmatched_disposals(Connection& db) {
    std::vector<Unmatched> out;
    if (!db.has_table("unmatched_disposals")) return out;
    auto q = db.prepare(
        "SELECT close_txn_id, account_id, symbol, disposal_date, sold, quantity, proceeds, financial_year "
        "FROM unmatched_disposals ORDER BY disposal_date, symbol, id");
    while (q.step())
        out.push_back({q.integer(0), q.integer(1), q.text(2), q.text(3), q.real(4), q.real(5), q.real(6), q.text(7)});
    return out;
}

// UNION removes duplicates, so a year appears once even when it has only shortfalls and no matched
// disposals. Text sorting of "FYnnnn" orders four-digit years by number.
std::vector<std::string> disposal_years(Connection& db) {
    std::string sql = "SELECT financial_year FROM disposals";
    if (db.has_table("unmatched_disposals")) sql += " UNION SELECT financial_year FROM unmatched_disposals";
    auto q = db.prepare(sql + " ORDER BY 1");
    std::vector<std::string> years;
    while (q.step()) years.push_back(q.text(0));
    return years;
}

// Sums the year's disposals by sign and discount eligibility, adds E10 gains as undiscounted,
// applies losses, then discounts what remains. Only this year's losses are used; nothing is
// brought forward from earlier years. The discount rate comes from the entity_type argument.
CgtSummary cgt_summary(Connection& db, std::string_view financial_year_text, std::string_view entity_type) {
    CgtSummary s;
    s.financial_year = normal_fy(financial_year_text);
    s.entity_type = std::string(entity_type);

    double discountable = 0.0, other = 0.0, losses = 0.0;
    auto q = db.prepare("SELECT gross_gain, discount_eligible FROM disposals WHERE financial_year = ? ORDER BY disposal_id");
    q.bind(1, s.financial_year);
    while (q.step()) {
        double gain = q.real(0);
        // A disposal with a gain of exactly zero is counted in n_disposals but adds to no total.
        if (gain > 0) (q.integer(1) != 0 ? discountable : other) += gain;
        else if (gain < 0) losses += -gain;
        ++s.n_disposals;
    }
    double e10 = e10_gain(db, s.financial_year);
    other += e10;  // never discounted

    // Losses absorb the undiscounted gains first, where they save the most tax.
    double other_after = std::max(0.0, other - losses);
    double left = std::max(0.0, losses - other);
    double discountable_after = std::max(0.0, discountable - left);
    // Any loss still left after both kinds of gain becomes loss_carried_forward. For example,
    // losses of 2000 against gains of 300 and 1000 carry 700.
    left = std::max(0.0, left - discountable);
    double rate = discount_rate(entity_type);

    s.discountable_gains = round2(discountable);
    // other_gains includes the E10 amount, which is also reported on its own in amit_excess_gain.
    s.other_gains = round2(other);
    s.capital_losses = round2(losses);
    s.discount_applied = round2(discountable_after * rate);
    s.net_capital_gain = round2(other_after + discountable_after * (1.0 - rate));
    s.loss_carried_forward = round2(left);
    s.amit_excess_gain = round2(e10);
    s.incomplete = incomplete_in(db, s.financial_year);
    return s;
}

// Treats every disposal as ordinary income: no discount and no eligibility check, with losses
// netted straight against gains. assessable can be negative. For example, gains of 1000 and losses
// of 1500 with no E10 give -500.
RevenueSummary revenue_summary(Connection& db, std::string_view financial_year_text) {
    RevenueSummary s;
    s.financial_year = normal_fy(financial_year_text);
    double gains = 0.0, losses = 0.0;
    auto q = db.prepare("SELECT gross_gain FROM disposals WHERE financial_year = ? ORDER BY disposal_id");
    q.bind(1, s.financial_year);
    while (q.step()) {
        double gain = q.real(0);
        if (gain > 0) gains += gain;
        else if (gain < 0) losses += -gain;
        ++s.n_disposals;
    }
    double e10 = e10_gain(db, s.financial_year);
    s.gross_gains = round2(gains);
    s.losses = round2(losses);
    s.amit_excess_gain = round2(e10);
    s.assessable = round2(gains - losses + e10);
    s.incomplete = incomplete_in(db, s.financial_year);
    return s;
}

// Both summaries normalise the same year text, so their financial_year fields agree. difference is
// revenue minus capital, from already-rounded values, so a positive figure means the revenue
// treatment assesses more.
BothWays both_ways(Connection& db, std::string_view financial_year_text, std::string_view entity_type) {
    BothWays b;
    b.capital = cgt_summary(db, financial_year_text, entity_type);
    b.revenue = revenue_summary(db, financial_year_text);
    b.financial_year = b.capital.financial_year;
    b.capital_net = b.capital.net_capital_gain;
    b.revenue_net = b.revenue.assessable;
    b.difference = round2(b.revenue_net - b.capital_net);
    return b;
}

// julianday of a bare date is midnight UTC and 'now' is UTC, so age carries a fraction of a day.
// BETWEEN is inclusive at both ends. The CAST truncates toward zero. For example, with a 30-day
// window an age of 340.4 is kept and shows 25 days. An age of 366.2 is excluded. A negative window
// matches nothing.
std::vector<NearDiscount> parcels_approaching_discount(Connection& db, int window_days) {
    // Age in fractional days from midnight UTC of the acquisition date to now.
    auto q = db.prepare(
        "SELECT symbol, account_id, parcel_id, acquired_date, quantity_left, cost_base_per_unit, "
        "CAST(366 - age AS INTEGER) AS days_until_eligible "
        "FROM (SELECT *, julianday('now') - julianday(substr(acquired_date, 1, 10)) AS age "
        "      FROM tax_parcels WHERE quantity_left > 1e-9) "
        "WHERE age BETWEEN 366 - ? AND 366 "
        "ORDER BY days_until_eligible, parcel_id");
    q.bind(1, window_days);
    std::vector<NearDiscount> out;
    while (q.step()) {
        out.push_back({q.text(0), q.integer(1), q.integer(2), q.text(3), q.real(4), q.real(5),
                       static_cast<int>(q.integer(6))});
    }
    return out;
}

// The id is given by the caller, not assigned. label is UNIQUE, and entity_type must be one of
// INDIVIDUAL, TRUST, COMPANY or SMSF, or the insert is refused.
void add_account(Connection& db, std::int64_t account_id, std::string_view label, std::string_view broker,
                 std::string_view entity_type) {
    db.prepare("INSERT INTO accounts (account_id, label, broker, entity_type) VALUES (?, ?, ?, ?)")
        .run(account_id, label, broker, entity_type);
}

// symbol is the primary key, so a second insert for the same symbol is refused. An asset_class of
// "CFD" makes every later rebuild refuse once the symbol has a transaction.
void add_instrument(Connection& db, std::string_view symbol, std::string_view exchange, std::string_view name,
                    std::string_view currency, std::string_view asset_class, std::optional<std::string> sector) {
    db.prepare("INSERT INTO instruments (symbol, exchange, name, currency, asset_class, sector) VALUES (?, ?, ?, ?, ?, ?)")
        .run(symbol, exchange, name, currency, asset_class, sector);
}

// txn_id is left for SQLite to assign and is returned from last_insert_rowid. read_log orders by
// txn_id, so insertion order is the order the book processes rows. With foreign keys on, the
// account and instrument must already exist. A repeated (account, source, external_id) is refused.
std::int64_t add_transaction(Connection& db, const LogRow& r) {
    db.prepare(
          "INSERT INTO transactions (account_id, symbol, trade_date, txn_type, quantity, price, brokerage, other_costs, "
          "trade_currency, fx_rate, ratio, source, external_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .run(r.account_id, r.symbol, r.trade_date, r.txn_type, r.quantity, r.price, r.brokerage, r.other_costs,
             r.trade_currency, r.fx_rate, r.ratio, r.source, r.external_id);
    return db.last_insert_rowid();
}

}  // namespace brelvik::taxengine
