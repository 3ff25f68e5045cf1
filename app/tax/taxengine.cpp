#include "tax/taxengine.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <set>
#include <system_error>
#include <tuple>

#include <fmt/format.h>

#include "account/ledger.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "tax/amit_adjustments.hpp"
#include "tax/corporate_actions.hpp"
#include "tax/franking.hpp"
#include "tax/tax_basis.hpp"
#include "tax/transfer_answers.hpp"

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

// The E10 gains of a year. A database made before the engine wrote them has no table for them,
// and so no such gains.
double e10_gain(Connection& db, const std::string& fy) {
    if (!db.has_table("amit_excess")) return 0.0;
    auto q = db.prepare("SELECT COALESCE(SUM(capital_gain), 0) FROM amit_excess WHERE financial_year = ?");
    q.bind(1, fy);
    return q.step() ? q.real(0) : 0.0;
}

// Symbols of a year's shortfalls. A database made before they were kept has none.
std::vector<std::string> incomplete_in(Connection& db, const std::string& fy) {
    std::vector<std::string> out;
    if (!db.has_table("unmatched_disposals")) return out;
    auto q = db.prepare("SELECT DISTINCT symbol FROM unmatched_disposals WHERE financial_year = ? ORDER BY symbol");
    q.bind(1, fy);
    while (q.step()) out.push_back(q.text(0));
    return out;
}

// Units as a person writes them: separators, at most four decimals, no trailing zeros.
std::string units_text(double units) {
    std::string s = grouped(units, 4);
    if (s.find('.') != std::string::npos) {
        while (s.back() == '0') s.pop_back();
        if (s.back() == '.') s.pop_back();
    }
    return s;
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
    // A log kept without the hand-entered records has no adjustments.
    if (!db.has_table("amit_adjustments")) return pending;
    auto q = db.prepare("SELECT symbol, financial_year, amount_aud FROM amit_adjustments");
    while (q.step()) {
        auto year = dates::parse_au_financial_year(q.text(1));
        auto amount = q.optional_real(2);
        if (!year || !amount) continue;  // the record store refuses these; an old file may not have
        pending.push_back({dates::au_fy_end(*year), q.text(0), *amount, fy_name(*year)});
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

// What a TRANSFER_OUT is, as the owner answered it or as assumed (tax/transfer_answers.hpp
// gives the rule and why): a disposal, the same parcels carried into the account of the matching
// transfer in, or units leaving for an account not loaded. Neither of the last two is a CGT event.
enum class Way { Dispose, Carry, Leave };

struct Transfers {
    struct Out {
        Way way = Way::Leave;  // a transfer out no leg names has nowhere known to go
        std::optional<std::int64_t> in_txn;
    };
    std::map<std::int64_t, Out> outs;
    std::set<std::int64_t> carried_in;  // transfers in that bring carried parcels: no purchase

    Out of(std::int64_t txn_id) const {
        auto found = outs.find(txn_id);
        return found == outs.end() ? Out{} : found->second;
    }
};

Transfers read_transfers(Connection& db) {
    Transfers t;
    const std::vector<transfer_answers::Row> answers = transfer_answers::read(db);
    for (const transfer_answers::Leg& leg : transfer_answers::legs(db)) {
        const auto* answer = transfer_answers::answer_for(answers, leg.symbol, leg.out_on, leg.out_of, leg.quantity);
        Transfers::Out out;
        if (answer && answer->answer == transfer_answers::DISPOSAL) {
            out.way = Way::Dispose;
        } else if (leg.in_txn_id) {
            out.way = Way::Carry;
            out.in_txn = leg.in_txn_id;
            t.carried_in.insert(*leg.in_txn_id);
        }
        t.outs[leg.out_txn_id] = out;
    }
    return t;
}

// A transfer out that booked nothing, with what a disposal at its row's price would have: the
// words of transfer_answers::pending are made from it.
struct TransferEffect {
    std::int64_t out_txn_id = 0;
    std::string treatment;  // "carried" or "left"
    double units = 0.0;     // drawn from parcels
    double beyond = 0.0;    // units no parcel held
    double cost_base = 0.0;
    double proceeds = 0.0;
    std::string financial_year;
};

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
    transfer_answers::create_table(db);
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

RebuildCounts rebuild(Connection& db, std::string_view method_text, Shortfall shortfall) {
    const std::string method = check_method(method_text);
    sqlite::Transaction tx(db);
    db.exec(
        "DELETE FROM transfer_effects; DELETE FROM unmatched_disposals; DELETE FROM disposals; "
        "DELETE FROM tax_parcels;");
    refuse_cfds(db);

    const std::vector<Entry> log = read_log(db);
    const std::vector<Adjustment> pending = read_adjustments(db);
    const Transfers transfers = read_transfers(db);
    std::map<std::int64_t, std::int64_t> account_of_txn;
    for (const Entry& e : log) account_of_txn[e.txn_id] = e.account_id;
    std::vector<TransferEffect> effects;

    RebuildCounts counts;
    Book book;
    std::vector<ParcelRow> rows;  // rows[parcel_id - 1]
    std::vector<DisposalRow> disposals;
    std::vector<Unmatched> unmatched;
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
            // The parcels it brings were carried across by its transfer out, with their first cost and date.
            if (transfers.carried_in.count(e.txn_id)) continue;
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
            std::string day = dates::iso(e.date);
            std::string fy = dates::au_financial_year(e.date);
            double held = 0.0;
            for (const Parcel& p : parcels)
                if (p.qty > EPS) held += p.qty;
            Transfers::Out transfer = e.type == "TRANSFER_OUT" ? transfers.of(e.txn_id) : Transfers::Out{Way::Dispose, {}};
            if (transfer.way != Way::Dispose) {
                // No CGT event. Units beyond the parcels have no cost base to carry and are no
                // shortfall: nothing was sold.
                TransferEffect fx{e.txn_id, transfer.way == Way::Carry ? "carried" : "left", std::min(units, held),
                                  std::max(0.0, units - held), 0.0, 0.0, fy};
                std::vector<Pick> picks;
                if (fx.units > EPS) picks = select_parcels(parcels, fx.units, per_unit, e.date, method, e.rate);
                std::int64_t into = transfer.in_txn ? account_of_txn[*transfer.in_txn] : e.account_id;
                // Holdings are pooled per stream account, so a pair within one changes no parcel.
                bool moves = transfer.way == Way::Leave || into != e.account_id;
                std::vector<Parcel>* dest = transfer.way == Way::Carry && moves ? &book[{into, e.symbol}] : nullptr;
                for (const Pick& pick : picks) {
                    Parcel& p = parcels[pick.index];
                    fx.cost_base += pick.units * p.cost_per_unit;
                    fx.proceeds += pick.units * per_unit;
                    if (!moves) continue;
                    if (dest) {
                        // The same asset in another account: its acquisition date and cost per unit go with it.
                        ParcelRow row = rows[static_cast<std::size_t>(p.parcel_id - 1)];
                        row.account_id = into;
                        row.quantity_open = row.quantity_left = pick.units;
                        rows.push_back(row);
                        dest->push_back({static_cast<std::int64_t>(rows.size()), p.acquired, pick.units, p.cost_per_unit});
                    }
                    p.qty -= pick.units;
                    write_back(p);
                }
                if (moves) std::erase_if(parcels, [](const Parcel& p) { return p.qty <= EPS; });
                effects.push_back(std::move(fx));
                continue;
            }
            double matched = units;
            if (units - held > EPS) {
                double beyond = units - held;
                if (shortfall == Shortfall::Refuse) {
                    throw ValueError(fmt::format(
                        "{} sold on {}: disposal of {} exceeds holdings by {}. Check for a missing BUY or TRANSFER_IN.",
                        truncate_utf8(e.symbol, 24), day, repr(units), fixed(beyond, 6)));
                }
                // Units the log never shows being bought have no cost base to give them: they are
                // kept apart with their proceeds, never drawn at a cost of 0.
                matched = held;
                unmatched.push_back({e.txn_id, e.account_id, e.symbol, day, units, beyond, beyond * per_unit, fy});
            }
            std::vector<Pick> picks;
            if (matched > EPS) picks = select_parcels(parcels, matched, per_unit, e.date, method, e.rate);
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

    auto insert_unmatched = db.prepare(
        "INSERT INTO unmatched_disposals (close_txn_id, account_id, symbol, disposal_date, sold, quantity, proceeds, "
        "financial_year) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    for (const Unmatched& u : unmatched)
        insert_unmatched.run(u.close_txn_id, u.account_id, u.symbol, u.disposal_date, u.sold, u.quantity, u.proceeds,
                             u.financial_year);

    auto insert_effect = db.prepare(
        "INSERT INTO transfer_effects (out_txn_id, treatment, units, beyond, cost_base, proceeds, financial_year) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (const TransferEffect& t : effects)
        insert_effect.run(t.out_txn_id, t.treatment, t.units, t.beyond, t.cost_base, t.proceeds, t.financial_year);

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
    counts.unmatched = static_cast<int>(unmatched.size());
    return counts;
}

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

std::vector<std::string> disposal_years(Connection& db) {
    std::string sql = "SELECT financial_year FROM disposals";
    if (db.has_table("unmatched_disposals")) sql += " UNION SELECT financial_year FROM unmatched_disposals";
    auto q = db.prepare(sql + " ORDER BY 1");
    std::vector<std::string> years;
    while (q.step()) years.push_back(q.text(0));
    return years;
}

std::string shortfall_sentence(const Unmatched& u) {
    return fmt::format(
        "{}: {} of the {} units sold on {} were not bought in any statement loaded, so they have no cost base, "
        "and {}'s capital gains leave them and their A${} of proceeds out.",
        u.symbol, units_text(u.quantity), units_text(u.sold), u.disposal_date, u.financial_year, grouped(u.proceeds));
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
    s.incomplete = incomplete_in(db, s.financial_year);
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
    s.incomplete = incomplete_in(db, s.financial_year);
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
    return Json{{"parcels", c.parcels},         {"disposals", c.disposals},   {"amit_applied", c.amit_applied},
                {"amit_excess", c.amit_excess}, {"unmatched", c.unmatched}};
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
                {"amit_excess_gain", s.amit_excess_gain},
                {"incomplete", s.incomplete}};
}

Json to_json(const RevenueSummary& s) {
    return Json{{"financial_year", s.financial_year}, {"gross_gains", s.gross_gains}, {"losses", s.losses},
                {"amit_excess_gain", s.amit_excess_gain}, {"assessable", s.assessable},
                {"n_disposals", s.n_disposals}, {"incomplete", s.incomplete}};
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

void report(Connection& db, std::string_view entity_type) {
    heading("OPEN POSITIONS");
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

    heading("DISPOSALS");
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

    std::vector<Unmatched> unmatched = unmatched_disposals(db);
    if (!unmatched.empty()) {
        heading("SOLD WITHOUT A PURCHASE IN THE LOG");
        for (const Unmatched& u : unmatched) say("  {}", shortfall_sentence(u));
        say("  {}", SHORTFALL_ADVICE);
    }

    heading("CAPITAL GAINS BY FINANCIAL YEAR");
    {
        std::vector<std::string> years = disposal_years(db);
        for (const std::string& fy : years) {
            CgtSummary s = cgt_summary(db, fy, entity_type);
            say("  {}  net capital gain ${}", s.financial_year, grouped(s.net_capital_gain));
            say("          discountable gains ${}   other gains ${}", grouped(s.discountable_gains),
                grouped(s.other_gains));
            say("          capital losses ${}   discount ${}", grouped(s.capital_losses), grouped(s.discount_applied));
            if (s.loss_carried_forward != 0.0) say("          loss carried forward ${}", grouped(s.loss_carried_forward));
            if (!s.incomplete.empty())
                say("          INCOMPLETE: units of {} sold without a cost base are left out", join(s.incomplete, ", "));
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
    heading("PARCELS NEARING THE 12-MONTH THRESHOLD");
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

}  // namespace brelvik::taxengine
