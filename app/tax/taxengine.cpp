#include "tax/taxengine.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "account/ledger.hpp"
#include "core/command.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "tax/amit_adjustments.hpp"
#include "tax/corporate_actions.hpp"
#include "tax/franking.hpp"
#include "tax/tax_basis.hpp"

namespace brelvik::taxengine {

using sqlite::Connection;
using sqlite::Statement;

namespace {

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

constexpr int LINE = 74;

bool is_acquisition(std::string_view t) { return t == "BUY" || t == "DRP" || t == "TRANSFER_IN"; }
bool is_disposal(std::string_view t) { return t == "SELL" || t == "TRANSFER_OUT"; }

std::string fy_name(int end_year) { return fmt::format("FY{}", end_year); }

// A financial year as the owner may type it ("fy2025 "), in the stored "FY2025" form.
std::string normal_fy(std::string_view text) {
    auto year = dates::parse_au_financial_year(text);
    if (!year) {
        throw ValueError(fmt::format("'{}' is not a financial year. Write it as FY2026 - the year the 30 June falls in.",
                                     truncate_utf8(text, 40)));
    }
    return fy_name(*year);
}

std::string check_method(std::string_view method) {
    if (std::find(METHODS.begin(), METHODS.end(), method) == METHODS.end())
        throw ValueError(fmt::format("unknown method '{}'", truncate_utf8(method, 40)));
    return std::string(method);
}

// The E10 gains of a year; a database without the table (or unreadable) has none.
double e10_gain(Connection& db, const std::string& fy) {
    try {
        auto q = db.prepare("SELECT COALESCE(SUM(capital_gain), 0) FROM amit_excess WHERE financial_year = ?");
        q.bind(1, fy);
        return q.step() ? q.real(0) : 0.0;
    } catch (const DatabaseError&) {
        return 0.0;
    }
}

// One transaction the engine acts on, as read from the log.
struct Entry {
    std::int64_t txn_id = 0;
    std::int64_t account_id = 0;
    std::string symbol;
    std::string type;
    Date date;
    std::int64_t order_key = 0;  // day number, then the same-day rank of the type
    double quantity = 0.0;
    double price = 0.0;
    double brokerage = 0.0;
    double other_costs = 0.0;
    double fx = 1.0;
    std::optional<double> ratio;
    double rate = DEFAULT_DISCOUNT_RATE;
};

struct Adjustment {
    Date date;  // 30 June of its year
    std::string symbol;
    double amount = 0.0;
    std::string fy;
};

// A parcel row as it will be written, kept in memory while the book changes it.
struct ParcelRow {
    std::int64_t account_id = 0;
    std::string symbol;
    std::int64_t open_txn_id = 0;
    std::string acquired_date;
    double quantity_open = 0.0;
    double quantity_left = 0.0;
    double cost_base_per_unit = 0.0;
    double cost_base_adjustment = 0.0;
};

struct DisposalRow {
    std::int64_t close_txn_id = 0;
    std::int64_t parcel_id = 0;
    std::string disposal_date;
    double quantity = 0.0;
    double proceeds = 0.0;
    double cost_base = 0.0;
    double gross_gain = 0.0;
    long days_held = 0;
    bool eligible = false;
    std::string financial_year;
};

std::vector<Entry> read_log(Connection& db) {
    auto q = db.prepare(
        "SELECT t.txn_id, t.account_id, t.symbol, t.trade_date, t.txn_type, t.quantity, t.price, "
        "t.brokerage, t.other_costs, t.fx_rate, t.ratio, a.entity_type "
        "FROM transactions t LEFT JOIN accounts a ON a.account_id = t.account_id "
        "WHERE t.txn_type IN ('BUY', 'DRP', 'TRANSFER_IN', 'SELL', 'TRANSFER_OUT', 'RETURN_OF_CAPITAL', "
        "'SPLIT', 'CONSOLIDATION') "
        "ORDER BY t.txn_id");
    std::vector<Entry> log;
    while (q.step()) {
        Entry e;
        e.txn_id = q.integer(0);
        e.account_id = q.integer(1);
        e.symbol = q.text(2);
        std::string when = q.text(3);
        auto date = dates::parse_iso_prefix(when);
        if (!date) {
            throw ValueError(fmt::format(
                "transaction {} ({}) is dated '{}', which is not a date. Correct it to YYYY-MM-DD and rebuild.",
                e.txn_id, truncate_utf8(e.symbol, 20), truncate_utf8(when, 20)));
        }
        e.date = *date;
        e.type = q.text(4);
        e.order_key = static_cast<std::int64_t>(std::chrono::sys_days{e.date}.time_since_epoch().count()) * 8 +
                      ledger::replay_rank(e.type);
        e.quantity = q.real(5);
        e.price = q.real(6);
        e.brokerage = q.real(7);
        e.other_costs = q.real(8);
        double fx = q.real(9);  // NULL and '' read as 0
        e.fx = fx == 0.0 ? 1.0 : fx;
        e.ratio = q.optional_real(10);
        e.rate = discount_rate(q.text(11));
        log.push_back(std::move(e));
    }
    // Same-day order: corporate actions first, purchases before sales, then the order written.
    // The log was read in txn_id order, so a stable sort on (day, rank) leaves txn_id last.
    std::stable_sort(log.begin(), log.end(), [](const Entry& a, const Entry& b) { return a.order_key < b.order_key; });
    return log;
}

std::vector<Adjustment> read_adjustments(Connection& db) {
    std::vector<Adjustment> pending;
    try {
        auto q = db.prepare("SELECT symbol, financial_year, amount_aud FROM amit_adjustments");
        while (q.step()) {
            auto year = dates::parse_au_financial_year(q.text(1));
            auto amount = q.optional_real(2);
            if (!year || !amount) continue;  // the record store refuses these; an old file may not have
            pending.push_back({dates::au_fy_end(*year), q.text(0), *amount, fy_name(*year)});
        }
    } catch (const DatabaseError&) {
        return {};  // no table yet, or not one we can read: no adjustments
    }
    std::sort(pending.begin(), pending.end(), [](const Adjustment& a, const Adjustment& b) {
        return std::tie(a.date, a.symbol, a.amount, a.fy) < std::tie(b.date, b.symbol, b.amount, b.fy);
    });
    return pending;
}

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

using Book = std::map<std::pair<std::int64_t, std::string>, std::vector<Parcel>>;

}  // namespace

double discount_rate(std::string_view entity_type) {
    for (const auto& [entity, rate] : DISCOUNT_RATE)
        if (entity == entity_type) return rate;
    return DEFAULT_DISCOUNT_RATE;
}

void create_schema(Connection& db) {
    // The hand-entered record stores create their tables first, then the core schema.
    amit_adjustments::create_table(db);
    tax_basis::create_table(db);
    corporate_actions::create_table(db);
    franking::create_table(db);
    db.exec(CORE_SCHEMA);
}

Connection open_db(const std::filesystem::path& file) {
    std::error_code ignored;  // a folder that cannot be made shows up as the open's own failure
    if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ignored);
    Connection db(file);
    db.exec("PRAGMA foreign_keys = ON");
    create_schema(db);
    return db;
}

Connection open_db() { return open_db(workspace::DEFAULT().path("portfolio.sqlite")); }

std::string financial_year(std::string_view date) {
    auto d = dates::parse_iso_prefix(date);
    if (!d) throw ValueError(fmt::format("'{}' is not a date. Write it as YYYY-MM-DD.", truncate_utf8(date, 20)));
    return dates::au_financial_year(*d);
}

bool discount_eligible(const Date& acquired, const Date& disposed) {
    return dates::days_between(acquired, disposed) > 365;
}

bool discount_eligible(std::string_view acquired, std::string_view disposed) {
    auto days = dates::days_between(acquired, disposed);
    if (!days) {
        throw ValueError(fmt::format("'{}' or '{}' is not a date. Write dates as YYYY-MM-DD.",
                                     truncate_utf8(acquired, 20), truncate_utf8(disposed, 20)));
    }
    return *days > 365;
}

std::vector<Pick> select_parcels(const std::vector<Parcel>& parcels, double quantity, double price_aud,
                                 const Date& disposal, std::string_view method, double rate) {
    check_method(method);
    std::vector<Pick> picks;
    if (!(quantity > EPS)) return picks;

    std::vector<std::size_t> order;
    order.reserve(parcels.size());
    for (std::size_t i = 0; i < parcels.size(); ++i)
        if (parcels[i].qty > EPS) order.push_back(i);

    auto by_age = [&](std::size_t a, std::size_t b) {
        return std::tie(parcels[a].acquired, parcels[a].parcel_id) < std::tie(parcels[b].acquired, parcels[b].parcel_id);
    };
    if (method == "FIFO") {
        std::stable_sort(order.begin(), order.end(), by_age);
    } else if (method == "LIFO") {
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return by_age(b, a); });
    } else {
        // Ranked after the discount: a discounted large gain can be taxed less than a small
        // undiscounted one.
        std::vector<double> effective(parcels.size(), 0.0);
        for (std::size_t i : order) {
            double gain = price_aud - parcels[i].cost_per_unit;
            if (gain > 0 && discount_eligible(parcels[i].acquired, disposal)) gain *= 1.0 - rate;
            effective[i] = gain;
        }
        if (method == "MIN_GAIN")
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return effective[a] < effective[b]; });
        else
            std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return effective[a] > effective[b]; });
    }

    double remaining = quantity;
    for (std::size_t i : order) {
        if (remaining < EPS) break;
        double take = std::min(parcels[i].qty, remaining);
        picks.push_back({i, take});
        remaining -= take;
    }
    if (remaining > EPS) {
        throw ValueError(fmt::format("disposal of {} exceeds holdings by {}. Check for a missing BUY or TRANSFER_IN.",
                                     repr(quantity), fixed(remaining, 6)));
    }
    return picks;
}

RebuildCounts rebuild(Connection& db, std::string_view method_text) {
    const std::string method = check_method(method_text);
    sqlite::Transaction tx(db);
    db.exec("DELETE FROM disposals; DELETE FROM tax_parcels;");
    refuse_cfds(db);

    const std::vector<Entry> log = read_log(db);
    const std::vector<Adjustment> pending = read_adjustments(db);

    RebuildCounts counts;
    Book book;
    std::vector<ParcelRow> rows;  // rows[parcel_id - 1]
    std::vector<DisposalRow> disposals;
    std::map<std::pair<std::string, std::string>, double> excess;  // (year, symbol) -> AUD
    std::size_t next_adjustment = 0;

    auto write_back = [&](const Parcel& p) {
        ParcelRow& row = rows[static_cast<std::size_t>(p.parcel_id - 1)];
        row.quantity_left = p.qty;
        row.cost_base_per_unit = p.cost_per_unit;
    };

    // An adjustment reaches only the units held when it applies; sold parcels keep the cost
    // base they were sold with.
    auto apply_adjustment = [&](const Adjustment& a) {
        for (auto& [key, parcels] : book) {
            if (key.second != a.symbol) continue;
            double units = 0.0;
            for (const Parcel& p : parcels)
                if (p.qty > EPS) units += p.qty;
            if (units <= EPS) continue;
            double share = a.amount / units;
            for (Parcel& p : parcels) {
                if (p.qty <= EPS) continue;
                double cost = p.cost_per_unit + share;
                if (cost < 0) {
                    double& total = excess[{a.fy, a.symbol}];
                    total = round2(total + -cost * p.qty);
                    cost = 0.0;
                }
                p.cost_per_unit = cost;
                rows[static_cast<std::size_t>(p.parcel_id - 1)].cost_base_adjustment += share;
                write_back(p);
            }
            ++counts.amit_applied;
        }
    };

    for (const Entry& e : log) {
        while (next_adjustment < pending.size() && pending[next_adjustment].date <= e.date)
            apply_adjustment(pending[next_adjustment++]);

        std::vector<Parcel>& parcels = book[{e.account_id, e.symbol}];
        if (is_acquisition(e.type)) {
            double units = std::abs(e.quantity);
            if (units <= EPS) continue;
            double cost = (units * e.price + e.brokerage + e.other_costs) * e.fx / units;
            auto id = static_cast<std::int64_t>(rows.size() + 1);
            rows.push_back({e.account_id, e.symbol, e.txn_id, dates::iso(e.date), units, units, cost, 0.0});
            parcels.push_back({id, e.date, units, cost});
        } else if (is_disposal(e.type)) {
            double units = std::abs(e.quantity);
            if (units <= EPS) continue;
            double net = units * e.price * e.fx - (e.brokerage + e.other_costs) * e.fx;
            double per_unit = net / units;
            std::vector<Pick> picks = select_parcels(parcels, units, per_unit, e.date, method, e.rate);
            std::string day = dates::iso(e.date);
            std::string fy = dates::au_financial_year(e.date);
            for (const Pick& pick : picks) {
                Parcel& p = parcels[pick.index];
                DisposalRow d;
                d.close_txn_id = e.txn_id;
                d.parcel_id = p.parcel_id;
                d.disposal_date = day;
                d.quantity = pick.units;
                d.proceeds = pick.units * per_unit;
                d.cost_base = pick.units * p.cost_per_unit;
                d.gross_gain = d.proceeds - d.cost_base;
                d.days_held = dates::days_between(p.acquired, e.date);
                d.eligible = d.gross_gain > 0 && d.days_held > 365;
                d.financial_year = fy;
                disposals.push_back(std::move(d));
                p.qty -= pick.units;
                write_back(p);
            }
            // Emptied parcels take no further part; dropping them keeps long holdings quick.
            std::erase_if(parcels, [](const Parcel& p) { return p.qty <= EPS; });
        } else if (e.type == "RETURN_OF_CAPITAL") {
            // The part of a return beyond the cost base is not recorded as a gain.
            double amount = std::abs(e.price) * e.fx;
            for (Parcel& p : parcels) {
                if (p.qty <= EPS) continue;
                p.cost_per_unit = std::max(0.0, p.cost_per_unit - amount);
                rows[static_cast<std::size_t>(p.parcel_id - 1)].cost_base_adjustment -= amount;
                write_back(p);
            }
        } else if (e.type == "SPLIT" || e.type == "CONSOLIDATION") {
            double ratio = e.ratio.value_or(0.0);
            if (ratio == 0.0) ratio = 1.0;
            if (ratio < 0) continue;
            // A split's ratio multiplies the units; a consolidation's counts the old units that
            // become one (a 1-for-50 is stored as 50), as the Ledger reads it.
            bool split = e.type == "SPLIT";
            for (Parcel& p : parcels) {
                if (p.qty <= EPS) continue;
                ParcelRow& row = rows[static_cast<std::size_t>(p.parcel_id - 1)];
                if (split) {
                    p.qty *= ratio;
                    row.quantity_open *= ratio;
                    p.cost_per_unit /= ratio;
                } else {
                    p.qty /= ratio;
                    row.quantity_open /= ratio;
                    p.cost_per_unit *= ratio;
                }
                write_back(p);
            }
        }
    }
    // Adjustments dated after the last transaction still reach the parcels left open.
    while (next_adjustment < pending.size()) apply_adjustment(pending[next_adjustment++]);

    // The book is mirrored to the tables in one pass: the rows are those a write per change
    // would leave, in a fraction of the statements.
    auto insert_parcel = db.prepare(
        "INSERT INTO tax_parcels (parcel_id, account_id, symbol, open_txn_id, acquired_date, quantity_open, "
        "quantity_left, cost_base_per_unit, cost_base_adjustment) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ParcelRow& r = rows[i];
        insert_parcel.run(static_cast<std::int64_t>(i + 1), r.account_id, r.symbol, r.open_txn_id, r.acquired_date,
                          r.quantity_open, r.quantity_left, r.cost_base_per_unit, r.cost_base_adjustment);
    }
    auto insert_disposal = db.prepare(
        "INSERT INTO disposals (disposal_id, close_txn_id, parcel_id, disposal_date, quantity, proceeds, cost_base, "
        "gross_gain, days_held, discount_eligible, financial_year, method) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (std::size_t i = 0; i < disposals.size(); ++i) {
        const DisposalRow& d = disposals[i];
        insert_disposal.run(static_cast<std::int64_t>(i + 1), d.close_txn_id, d.parcel_id, d.disposal_date,
                            d.quantity, d.proceeds, d.cost_base, d.gross_gain, static_cast<std::int64_t>(d.days_held),
                            d.eligible ? 1 : 0, d.financial_year, method);
    }

    db.exec("DELETE FROM amit_excess");
    auto insert_excess = db.prepare("INSERT INTO amit_excess (symbol, financial_year, capital_gain) VALUES (?, ?, ?)");
    for (const auto& [key, gain] : excess) {
        if (gain <= 0.005) continue;
        insert_excess.run(key.second, key.first, gain);
        ++counts.amit_excess;
    }
    tx.commit();

    counts.parcels = static_cast<int>(rows.size());
    counts.disposals = static_cast<int>(disposals.size());
    return counts;
}

CgtSummary cgt_summary(Connection& db, std::string_view financial_year_text, std::string_view entity_type) {
    CgtSummary s;
    s.financial_year = normal_fy(financial_year_text);
    s.entity_type = std::string(entity_type);

    double discountable = 0.0, other = 0.0, losses = 0.0;
    auto q = db.prepare("SELECT gross_gain, discount_eligible FROM disposals WHERE financial_year = ? ORDER BY disposal_id");
    q.bind(1, s.financial_year);
    while (q.step()) {
        double gain = q.real(0);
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
    left = std::max(0.0, left - discountable);
    double rate = discount_rate(entity_type);

    s.discountable_gains = round2(discountable);
    s.other_gains = round2(other);
    s.capital_losses = round2(losses);
    s.discount_applied = round2(discountable_after * rate);
    s.net_capital_gain = round2(other_after + discountable_after * (1.0 - rate));
    s.loss_carried_forward = round2(left);
    s.amit_excess_gain = round2(e10);
    return s;
}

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
    return s;
}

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

Json to_json(const RebuildCounts& c) {
    return Json{{"parcels", c.parcels}, {"disposals", c.disposals}, {"amit_applied", c.amit_applied},
                {"amit_excess", c.amit_excess}};
}

Json to_json(const CgtSummary& s) {
    return Json{{"financial_year", s.financial_year},
                {"entity_type", s.entity_type},
                {"discountable_gains", s.discountable_gains},
                {"other_gains", s.other_gains},
                {"capital_losses", s.capital_losses},
                {"discount_applied", s.discount_applied},
                {"net_capital_gain", s.net_capital_gain},
                {"loss_carried_forward", s.loss_carried_forward},
                {"n_disposals", s.n_disposals},
                {"amit_excess_gain", s.amit_excess_gain}};
}

Json to_json(const RevenueSummary& s) {
    return Json{{"financial_year", s.financial_year}, {"gross_gains", s.gross_gains}, {"losses", s.losses},
                {"amit_excess_gain", s.amit_excess_gain}, {"assessable", s.assessable},
                {"n_disposals", s.n_disposals}};
}

Json to_json(const BothWays& b) {
    return Json{{"financial_year", b.financial_year}, {"capital", to_json(b.capital)}, {"revenue", to_json(b.revenue)},
                {"capital_net", b.capital_net}, {"revenue_net", b.revenue_net}, {"difference", b.difference}};
}

Json to_json(const NearDiscount& p) {
    return Json{{"symbol", p.symbol}, {"account_id", p.account_id}, {"parcel_id", p.parcel_id},
                {"acquired_date", p.acquired_date}, {"quantity_left", p.quantity_left},
                {"cost_base_per_unit", p.cost_base_per_unit}, {"days_until_eligible", p.days_until_eligible}};
}

void rule(std::string_view title) {
    std::string line(LINE, '-');
    say("");
    say("{}", line);
    say("{}", title);
    say("{}", line);
}

void report(Connection& db, std::string_view entity_type) {
    rule("OPEN POSITIONS");
    {
        auto q = db.prepare("SELECT symbol, quantity, avg_cost, cost_base FROM v_open_positions ORDER BY symbol, account_id");
        bool any = false;
        while (q.step()) {
            any = true;
            auto avg = q.optional_real(2);
            say("  {:<9}{:>9} units   avg cost ${:>9}   cost base ${:>12}", q.text(0), fixed(q.real(1), 2),
                avg ? grouped(*avg) : "-", grouped(q.real(3)));
        }
        if (!any) say("  none");
    }

    rule("DISPOSALS");
    {
        auto q = db.prepare(
            "SELECT p.symbol, d.disposal_date, d.quantity, d.proceeds, d.cost_base, d.gross_gain, d.days_held, "
            "d.discount_eligible FROM disposals d JOIN tax_parcels p ON p.parcel_id = d.parcel_id "
            "ORDER BY d.disposal_date, d.disposal_id");
        bool any = false;
        while (q.step()) {
            if (!any) {
                say("  {:<9} {:<10} {:>8} {:>13} {:>13} {:>12} {:>6}  {}", "symbol", "date", "qty", "proceeds",
                    "cost base", "gain", "days", "disc");
            }
            any = true;
            say("  {:<9} {:<10} {:>8} {:>13} {:>13} {:>12} {:>6}  {}", q.text(0), q.text(1), fixed(q.real(2), 0),
                grouped(q.real(3)), grouped(q.real(4)), grouped(q.real(5)), q.integer(6),
                q.integer(7) != 0 ? "yes" : "-");
        }
        if (!any) say("  none");
    }

    rule("CAPITAL GAINS BY FINANCIAL YEAR");
    {
        auto q = db.prepare("SELECT DISTINCT financial_year FROM disposals ORDER BY financial_year");
        std::vector<std::string> years;
        while (q.step()) years.push_back(q.text(0));
        for (const std::string& fy : years) {
            CgtSummary s = cgt_summary(db, fy, entity_type);
            say("  {}  net capital gain ${}", s.financial_year, grouped(s.net_capital_gain));
            say("          discountable gains ${}   other gains ${}", grouped(s.discountable_gains),
                grouped(s.other_gains));
            say("          capital losses ${}   discount ${}", grouped(s.capital_losses), grouped(s.discount_applied));
            if (s.loss_carried_forward != 0.0) say("          loss carried forward ${}", grouped(s.loss_carried_forward));
        }
        if (years.empty()) say("  none");
    }

    struct Near {
        std::string symbol;
        double cost = 0.0;
        int parcels = 0;
        int days = 0;
    };
    std::vector<Near> near;
    for (const NearDiscount& p : parcels_approaching_discount(db, 60)) {
        auto it = std::find_if(near.begin(), near.end(), [&](const Near& n) { return n.symbol == p.symbol; });
        if (it == near.end()) it = near.insert(near.end(), Near{p.symbol, 0.0, 0, p.days_until_eligible});
        it->cost += p.quantity_left * p.cost_base_per_unit;
        ++it->parcels;
        it->days = std::min(it->days, p.days_until_eligible);
    }
    auto held_back = std::erase_if(near, [](const Near& n) { return n.cost < MATERIALITY; });
    if (near.empty()) return;
    std::stable_sort(near.begin(), near.end(), [](const Near& a, const Near& b) { return a.cost > b.cost; });
    rule("PARCELS NEARING THE 12-MONTH THRESHOLD");
    for (const Near& n : near) {
        say("  {} ${} cost base  ({})  -> eligible in {} days", n.symbol, grouped(n.cost, 0),
            n.parcels == 1 ? std::string("1 parcel") : fmt::format("{} parcels", n.parcels), n.days);
    }
    say("  Holding past the line halves the taxable gain on any profit.");
    say("  Weigh that against the market risk of waiting that long.");
    if (held_back > 0) say("  ({} holdings under ${} not shown)", held_back, fixed(MATERIALITY, 0));
}

void add_account(Connection& db, std::int64_t account_id, std::string_view label, std::string_view broker,
                 std::string_view entity_type) {
    db.prepare("INSERT INTO accounts (account_id, label, broker, entity_type) VALUES (?, ?, ?, ?)")
        .run(account_id, label, broker, entity_type);
}

void add_instrument(Connection& db, std::string_view symbol, std::string_view exchange, std::string_view name,
                    std::string_view currency, std::string_view asset_class, std::optional<std::string> sector) {
    db.prepare("INSERT INTO instruments (symbol, exchange, name, currency, asset_class, sector) VALUES (?, ?, ?, ?, ?, ?)")
        .run(symbol, exchange, name, currency, asset_class, sector);
}

std::int64_t add_transaction(Connection& db, const LogRow& r) {
    db.prepare(
          "INSERT INTO transactions (account_id, symbol, trade_date, txn_type, quantity, price, brokerage, other_costs, "
          "trade_currency, fx_rate, ratio, source, external_id) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
        .run(r.account_id, r.symbol, r.trade_date, r.txn_type, r.quantity, r.price, r.brokerage, r.other_costs,
             r.trade_currency, r.fx_rate, r.ratio, r.source, r.external_id);
    return db.last_insert_rowid();
}

// --- console

namespace {

LogRow trade(std::string type, std::string symbol, std::string date, double quantity, double price,
             double brokerage = 0.0) {
    LogRow r;
    r.symbol = std::move(symbol);
    r.trade_date = std::move(date);
    r.txn_type = std::move(type);
    r.quantity = quantity;
    r.price = price;
    r.brokerage = brokerage;
    return r;
}

struct DemoTrade {
    const char* symbol;
    const char* type;
    double quantity;
    double price;
    const char* date;
};

constexpr DemoTrade DEMO_TRADES[] = {
    {"CBA.AX", "BUY", 100, 95.00, "2022-08-15"}, {"CBA.AX", "BUY", 50, 165.00, "2024-11-20"},
    {"CBA.AX", "SELL", 60, 170.00, "2025-06-20"}, {"BHP.AX", "BUY", 200, 45.00, "2023-02-10"},
    {"BHP.AX", "SELL", 200, 38.00, "2025-03-05"}, {"CSL.AX", "BUY", 30, 280.00, "2021-05-01"},
    {"CSL.AX", "SELL", 30, 300.00, "2025-04-10"}, {"VAS.AX", "BUY", 150, 88.00, "2024-09-01"},
    {"VAS.AX", "SELL", 150, 96.00, "2025-05-15"},
};

void add_demo_instruments(Connection& db) {
    add_instrument(db, "CBA.AX", "ASX", "Commonwealth Bank", "AUD", "EQUITY", "Financials");
    add_instrument(db, "BHP.AX", "ASX", "BHP Group", "AUD", "EQUITY", "Materials");
    add_instrument(db, "CSL.AX", "ASX", "CSL Limited", "AUD", "EQUITY", "Health Care");
    add_instrument(db, "VAS.AX", "ASX", "Vanguard Aus Shares ETF", "AUD", "ETF", "Diversified");
}

void add_demo_trades(Connection& db) {
    for (const DemoTrade& t : DEMO_TRADES) {
        LogRow r = trade(t.type, t.symbol, t.date, t.quantity, t.price, 9.5);
        r.source = "DEMO";
        add_transaction(db, r);
    }
}

void remove_database(const std::filesystem::path& file) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::error_code ignored;
        std::filesystem::remove(file.string() + suffix, ignored);
    }
}

// A fresh in-memory database with the core schema, one individual's account and two shares.
Connection check_db() {
    Connection db = Connection::memory();
    db.exec("PRAGMA foreign_keys = ON");
    db.exec(CORE_SCHEMA);
    add_account(db, 1, "Self-check", "Brelvik", "INDIVIDUAL");
    add_instrument(db, "AAA.AX", "ASX", "AAA Limited");
    add_instrument(db, "BBB.AX", "ASX", "BBB Limited");
    return db;
}

struct Drawn {
    std::int64_t parcel_id = 0;
    double quantity = 0.0;
    double proceeds = 0.0;
    double cost_base = 0.0;
    double gain = 0.0;
    bool eligible = false;
};

std::vector<Drawn> drawn(Connection& db) {
    auto q = db.prepare(
        "SELECT parcel_id, quantity, proceeds, cost_base, gross_gain, discount_eligible FROM disposals ORDER BY disposal_id");
    std::vector<Drawn> out;
    while (q.step()) out.push_back({q.integer(0), q.real(1), q.real(2), q.real(3), q.real(4), q.integer(5) != 0});
    return out;
}

double units_left(Connection& db) {
    auto q = db.prepare("SELECT COALESCE(SUM(quantity_left), 0) FROM tax_parcels WHERE quantity_left > 1e-9");
    return q.step() ? q.real(0) : 0.0;
}

bool cents(double a, double b) { return std::abs(a - b) < 0.005; }

// Runs the rows through rebuild; true when it fails with a message containing `words`.
bool fails_with(Connection& db, std::string_view method, std::string_view words) {
    try {
        rebuild(db, method);
    } catch (const ValueError& e) {
        return std::string_view(e.what()).find(words) != std::string_view::npos;
    }
    return false;
}

using Check = std::pair<std::string, std::function<bool()>>;

std::vector<Check> checks() {
    std::vector<Check> list;
    auto add = [&](std::string name, std::function<bool()> f) { list.emplace_back(std::move(name), std::move(f)); };

    add("twelve-month test at 365 and 366 days, across 29 February", [] {
        return !discount_eligible("2024-03-01", "2025-03-01") && discount_eligible("2024-03-01", "2025-03-02") &&
               !discount_eligible("2024-03-01", "2025-02-28") && discount_eligible("2024-01-01", "2025-01-01");
    });
    add("financial year boundaries", [] {
        return financial_year("2025-06-30") == "FY2025" && financial_year("2025-07-01") == "FY2026" &&
               financial_year("2026-01-15") == "FY2026";
    });
    add("brokerage on both legs", [] {
        Connection db = check_db();
        add_transaction(db, trade("BUY", "AAA.AX", "2023-01-10", 100, 10.0, 20));
        add_transaction(db, trade("SELL", "AAA.AX", "2024-06-10", 100, 15.0, 20));
        rebuild(db);
        auto d = drawn(db);
        return d.size() == 1 && cents(d[0].cost_base, 1020) && cents(d[0].proceeds, 1480) && cents(d[0].gain, 460);
    });
    add("FIFO takes the oldest parcel first", [] {
        Connection db = check_db();
        add_transaction(db, trade("BUY", "AAA.AX", "2023-01-10", 100, 100, 10));
        add_transaction(db, trade("BUY", "AAA.AX", "2024-06-10", 100, 120, 10));
        add_transaction(db, trade("SELL", "AAA.AX", "2025-02-01", 150, 150, 10));
        rebuild(db, "FIFO");
        auto d = drawn(db);
        return d.size() == 2 && d[0].parcel_id == 1 && cents(d[0].quantity, 100) && d[1].parcel_id == 2 &&
               cents(d[1].quantity, 50) && cents(units_left(db), 50);
    });
    add("MIN_GAIN ranks parcels after the discount", [] {
        Connection db = check_db();
        add_transaction(db, trade("BUY", "AAA.AX", "2020-01-10", 100, 50));
        add_transaction(db, trade("BUY", "AAA.AX", "2025-01-10", 100, 140));
        add_transaction(db, trade("SELL", "AAA.AX", "2025-06-01", 100, 150));
        rebuild(db, "MIN_GAIN");
        auto d = drawn(db);
        return d.size() == 1 && d[0].parcel_id == 2;
    });
    add("LIFO takes the newest parcel first", [] {
        Connection db = check_db();
        add_transaction(db, trade("BUY", "AAA.AX", "2020-01-10", 100, 10));
        add_transaction(db, trade("BUY", "AAA.AX", "2025-01-10", 100, 20));
        add_transaction(db, trade("SELL", "AAA.AX", "2025-06-01", 50, 30));
        rebuild(db, "LIFO");
        auto d = drawn(db);
        return d.size() == 1 && d[0].parcel_id == 2;
    });
    add("a split keeps the cost base and the acquisition date", [] {
        Connection db = check_db();
        add_transaction(db, trade("BUY", "AAA.AX", "2024-01-10", 100, 100));
        LogRow split = trade("SPLIT", "AAA.AX", "2024-06-01", 0, 0);
        split.ratio = 2.0;
        add_transaction(db, split);
        add_transaction(db, trade("SELL", "AAA.AX", "2025-03-01", 200, 60));
        rebuild(db);
        auto d = drawn(db);
        return d.size() == 1 && cents(d[0].cost_base, 10000) && d[0].eligible;
    });
    add("a 1-for-50 consolidation divides the units", [] {
        Connection db = check_db();
        add_transaction(db, trade("BUY", "AAA.AX", "2023-01-10", 500, 2));
        LogRow c = trade("CONSOLIDATION", "AAA.AX", "2024-01-10", 0, 0);
        c.ratio = 50.0;
        add_transaction(db, c);
        add_transaction(db, trade("SELL", "AAA.AX", "2025-01-10", 10, 150));
        rebuild(db);
        auto d = drawn(db);
        return d.size() == 1 && cents(d[0].cost_base, 1000) && cents(d[0].gain, 500) && units_left(db) < EPS;
    });
    add("a return of capital lowers the cost base", [] {
        Connection db = check_db();
        add_transaction(db, trade("BUY", "AAA.AX", "2023-01-10", 100, 10));
        add_transaction(db, trade("RETURN_OF_CAPITAL", "AAA.AX", "2023-06-01", 0, 1.0));
        add_transaction(db, trade("SELL", "AAA.AX", "2024-06-01", 100, 12));
        rebuild(db);
        auto d = drawn(db);
        return d.size() == 1 && cents(d[0].cost_base, 900);
    });
    add("losses absorb undiscounted gains first", [] {
        Connection db = check_db();
        add_transaction(db, trade("BUY", "AAA.AX", "2023-01-01", 100, 10));
        add_transaction(db, trade("SELL", "AAA.AX", "2025-01-05", 100, 20));
        add_transaction(db, trade("BUY", "BBB.AX", "2024-09-01", 100, 10));
        add_transaction(db, trade("BUY", "BBB.AX", "2024-09-01", 100, 30));
        add_transaction(db, trade("SELL", "BBB.AX", "2025-01-05", 100, 20));
        add_transaction(db, trade("SELL", "BBB.AX", "2025-01-06", 100, 20));
        rebuild(db);
        return cents(cgt_summary(db, "FY2025").net_capital_gain, 500);
    });
    add("discount rates of SMSF and COMPANY", [] {
        Connection db = check_db();
        add_transaction(db, trade("BUY", "AAA.AX", "2023-01-01", 100, 10));
        add_transaction(db, trade("SELL", "AAA.AX", "2025-01-05", 100, 20));
        rebuild(db);
        return cents(cgt_summary(db, "FY2025", "SMSF").net_capital_gain, 666.67) &&
               cents(cgt_summary(db, "FY2025", "COMPANY").net_capital_gain, 1000);
    });
    add("a loss with no gain is carried forward", [] {
        Connection db = check_db();
        add_transaction(db, trade("BUY", "AAA.AX", "2024-09-01", 100, 30));
        add_transaction(db, trade("SELL", "AAA.AX", "2025-01-05", 100, 10));
        rebuild(db);
        CgtSummary s = cgt_summary(db, "FY2025");
        return cents(s.net_capital_gain, 0) && cents(s.loss_carried_forward, 2000);
    });
    add("a sale beyond the holding fails and changes nothing", [] {
        Connection db = check_db();
        add_transaction(db, trade("BUY", "AAA.AX", "2023-01-10", 100, 10));
        add_transaction(db, trade("SELL", "AAA.AX", "2024-01-10", 40, 15));
        rebuild(db);
        add_transaction(db, trade("SELL", "AAA.AX", "2024-02-10", 150, 15));
        return fails_with(db, "FIFO", "exceeds holdings") && drawn(db).size() == 1 && cents(units_left(db), 60);
    });
    add("a day trade exported newest first", [] {
        Connection db = check_db();
        add_transaction(db, trade("SELL", "AAA.AX", "2024-03-01", 100, 12));
        add_transaction(db, trade("BUY", "AAA.AX", "2024-03-01", 100, 10));
        rebuild(db);
        auto d = drawn(db);
        return d.size() == 1 && cents(d[0].gain, 200);
    });
    add("rebuilding twice gives the same rows", [] {
        Connection db = check_db();
        add_transaction(db, trade("BUY", "AAA.AX", "2023-01-10", 100, 10));
        add_transaction(db, trade("SELL", "AAA.AX", "2024-06-01", 40, 15));
        rebuild(db);
        auto first = drawn(db);
        rebuild(db);
        auto second = drawn(db);
        return first.size() == 1 && second.size() == 1 && first[0].gain == second[0].gain &&
               first[0].parcel_id == second[0].parcel_id;
    });
    add("parcels approaching the discount", [] {
        Connection db = check_db();
        Date today = Date{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
        add_transaction(db, trade("BUY", "AAA.AX", dates::iso(dates::add_days(today, -340)), 10, 10));
        add_transaction(db, trade("BUY", "BBB.AX", dates::iso(dates::add_days(today, -800)), 10, 10));
        rebuild(db);
        auto near = parcels_approaching_discount(db, 60);
        return near.size() == 1 && near[0].symbol == "AAA.AX" && near[0].days_until_eligible >= 20 &&
               near[0].days_until_eligible <= 30;
    });
    add("open positions view", [] {
        Connection db = check_db();
        add_transaction(db, trade("BUY", "AAA.AX", "2023-01-10", 100, 10, 10));
        add_transaction(db, trade("BUY", "AAA.AX", "2024-01-10", 50, 20));
        add_transaction(db, trade("SELL", "AAA.AX", "2025-01-10", 100, 25));
        rebuild(db);
        auto q = db.prepare("SELECT quantity, cost_base FROM v_open_positions");
        return q.step() && cents(q.real("quantity"), 50) && cents(q.real("cost_base"), 1000) && !q.step();
    });
    add("a worked sale with brokerage", [] {
        Connection db = check_db();
        add_transaction(db, trade("BUY", "AAA.AX", "2023-04-11", 100, 98.40, 10));
        add_transaction(db, trade("SELL", "AAA.AX", "2025-05-02", 40, 172.30, 10));
        rebuild(db);
        auto d = drawn(db);
        return d.size() == 1 && cents(d[0].cost_base, 3940) && cents(d[0].proceeds, 6882) &&
               cents(d[0].gain, 2942) && cents(cgt_summary(db, "FY2025").net_capital_gain, 1471);
    });
    add("each leg of a USD trade at its own rate", [] {
        Connection db = check_db();
        LogRow b = trade("BUY", "AAA.AX", "2023-01-10", 10, 100);
        b.trade_currency = "USD";
        b.fx_rate = 1.5;
        LogRow s = trade("SELL", "AAA.AX", "2025-01-10", 10, 120);
        s.trade_currency = "USD";
        s.fx_rate = 1.4;
        add_transaction(db, b);
        add_transaction(db, s);
        rebuild(db);
        auto d = drawn(db);
        return d.size() == 1 && cents(d[0].cost_base, 1500) && cents(d[0].proceeds, 1680) && cents(d[0].gain, 180);
    });
    add("fractional units", [] {
        Connection db = check_db();
        add_transaction(db, trade("BUY", "AAA.AX", "2023-01-10", 3.5, 100));
        add_transaction(db, trade("SELL", "AAA.AX", "2025-01-10", 1.25, 200));
        rebuild(db);
        auto d = drawn(db);
        return d.size() == 1 && cents(d[0].gain, 125) && std::abs(units_left(db) - 2.25) < 1e-9;
    });
    add("contracts for difference are refused", [] {
        Connection db = check_db();
        add_instrument(db, "CFD.X", "eToro", "A CFD", "USD", "CFD");
        add_transaction(db, trade("BUY", "CFD.X", "2024-01-10", 1, 10));
        return fails_with(db, "FIFO", "TR 2005/15") && drawn(db).empty();
    });
    add("demo trades under FIFO, MIN_GAIN and LIFO", [] {
        Connection db = check_db();
        add_demo_instruments(db);
        add_demo_trades(db);
        rebuild(db, "FIFO");
        CgtSummary fifo = cgt_summary(db, "FY2025");
        bool ok = cents(fifo.net_capital_gain, 2413.90) && cents(fifo.discountable_gains, 5065.80) &&
                  cents(fifo.other_gains, 1181.00) && cents(fifo.capital_losses, 1419.00);
        rebuild(db, "MIN_GAIN");
        ok = ok && cents(cgt_summary(db, "FY2025").net_capital_gain, 661.53);
        rebuild(db, "LIFO");
        return ok && cents(cgt_summary(db, "FY2025").net_capital_gain, 661.53);
    });
    add("an AMIT decrease beyond the cost base is an E10 gain", [] {
        Connection db = check_db();
        amit_adjustments::create_table(db);
        db.prepare("INSERT INTO amit_adjustments (symbol, financial_year, amount_aud, created_at) VALUES (?, ?, ?, '')").run("AAA.AX", "FY2025", -300.0);
        add_transaction(db, trade("BUY", "AAA.AX", "2023-01-10", 100, 2));
        RebuildCounts c = rebuild(db);
        auto q = db.prepare("SELECT cost_base_per_unit FROM tax_parcels");
        bool zero = q.step() && q.real(0) == 0.0;
        CgtSummary s = cgt_summary(db, "FY2025");
        return c.amit_applied == 1 && c.amit_excess == 1 && zero && cents(s.amit_excess_gain, 100) &&
               cents(s.other_gains, 100) && cents(s.net_capital_gain, 100);
    });
    add("no AMIT table: no adjustments", [] {
        Connection db = check_db();
        add_transaction(db, trade("BUY", "AAA.AX", "2023-01-10", 100, 2));
        RebuildCounts c = rebuild(db);
        return c.parcels == 1 && c.amit_applied == 0 && c.amit_excess == 0;
    });
    return list;
}

void usage() {
    say("Usage: brelvik taxengine [demo | mine | test]");
    say("  (no word)  the demo, then the self-check");
    say("  demo       writes demo.sqlite and shows how the parcel method changes the tax");
    say("  mine       rebuilds portfolio.sqlite (a small sample when it does not exist) and reports");
    say("  test       runs the engine's worked examples");
}

int run_mine() {
    std::filesystem::path file = workspace::DEFAULT().path("portfolio.sqlite");
    bool existed = std::filesystem::exists(file);
    Connection db = open_db(file);
    if (!existed) {
        sqlite::Transaction tx(db);
        add_account(db, 1, "My Brokerage", "CommSec", "INDIVIDUAL");
        add_instrument(db, "CBA.AX", "ASX", "Commonwealth Bank", "AUD", "EQUITY", "Financials");
        add_instrument(db, "VAS.AX", "ASX", "Vanguard Aus Shares ETF", "AUD", "ETF", "Diversified");
        add_instrument(db, "AAPL", "NASDAQ", "Apple Inc.", "USD", "EQUITY", "Information Technology");
        add_transaction(db, trade("BUY", "CBA.AX", "2023-04-11", 100, 98.40, 10));
        add_transaction(db, trade("SELL", "CBA.AX", "2025-05-02", 40, 172.30, 10));
        add_transaction(db, trade("BUY", "VAS.AX", "2024-08-05", 120, 96.10, 10));
        LogRow apple = trade("BUY", "AAPL", "2024-02-12", 10, 185.00, 2);
        apple.trade_currency = "USD";
        apple.fx_rate = 1.53;
        add_transaction(db, apple);
        tx.commit();
        say("Created {} with 4 transactions.", file.string());
    } else {
        say("Using existing {}.", file.string());
        say("Delete that file and re-run to reload from the block in this script.");
    }
    RebuildCounts c = rebuild(db, "FIFO");
    say("Rebuilt {} parcels, {} disposals (FIFO).", c.parcels, c.disposals);
    report(db);
    return 0;
}

}  // namespace

int run_demo(const std::filesystem::path& file) {
    remove_database(file);
    Connection db = open_db(file);
    {
        sqlite::Transaction tx(db);
        add_account(db, 1, "Demo", "Interactive Brokers", "INDIVIDUAL");
        add_demo_instruments(db);
        add_demo_trades(db);
        LogRow recent = trade("BUY", "CBA.AX", dates::iso(dates::add_days(dates::today(), -345)), 40, 155.00, 9.5);
        recent.source = "DEMO";
        add_transaction(db, recent);
        tx.commit();
    }
    rule("PARCEL SELECTION CHANGES THE TAX BILL");
    for (std::string_view method : {"FIFO", "MIN_GAIN", "LIFO"}) {
        RebuildCounts c = rebuild(db, method);
        CgtSummary s = cgt_summary(db, "FY2025");
        say("  {:<9}parcels={}  disposals={}  FY2025 net capital gain = ${}", method, c.parcels, c.disposals,
            grouped(s.net_capital_gain));
    }
    say("");
    say("  Identical trades. The ATO permits parcel identification, but you");
    say("  must keep records supporting whichever parcels you nominated.");
    rebuild(db, "FIFO");
    say("");
    say("  (report below uses FIFO)");
    report(db);
    say("");
    say("  Database written to: {}", file.string());
    return 0;
}

int self_check() {
    rule("SELF-TESTS");
    std::vector<std::string> failed;
    auto list = checks();
    for (const auto& [name, check] : list) {
        try {
            if (!check()) failed.push_back(name);
        } catch (const std::exception& e) {
            failed.push_back(fmt::format("{} ({})", name, describe(e)));
        }
    }
    say("  {}/{} checks passed", list.size() - failed.size(), list.size());
    if (!failed.empty()) {
        say("  FAILED:");
        for (const std::string& f : failed) say("    {}", f);
        return 1;
    }
    say("  All good. The CGT engine behaves as specified.");
    return 0;
}

void install_command(CLI::App& root) {
    // The run function needs the sub-command it belongs to, which exists only once added.
    auto self = std::make_shared<CLI::App*>(nullptr);
    CLI::App& sub = add_command(root, "taxengine", "The tax database and the Australian CGT engine: demo, mine or test", [self] {
        std::vector<std::string> words = (*self)->remaining();
        std::string word;
        for (const std::string& w : words) word += (word.empty() ? "" : " ") + w;
        std::string lower = word;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        std::filesystem::path demo_file = workspace::DEFAULT().path("demo.sqlite");
        if (lower.empty()) {
            int status = run_demo(demo_file);
            return status != 0 ? status : self_check();
        }
        if (lower == "demo") return run_demo(demo_file);
        if (lower == "mine") return run_mine();
        if (lower == "test") return self_check();
        if (lower == "-h" || lower == "--help" || lower == "help") {
            usage();
            return 0;
        }
        say("Unknown command '{}'.", truncate_utf8(word, 40));
        usage();
        return 2;
    });
    // The one optional word, "-h" included, is read by the command itself.
    *self = &sub;
    sub.set_help_flag();
    sub.allow_extras();
}

}  // namespace brelvik::taxengine
