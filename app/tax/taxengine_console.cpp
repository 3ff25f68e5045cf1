// The `taxengine` command: the demo, the owner's own database ("mine") and the worked examples
// the self-check and the tests both run.
#include <chrono>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "tax/taxengine.hpp"

namespace brelvik::taxengine {

using sqlite::Connection;

namespace {

// Builds a log row from the fields the examples vary: symbol, date, type, quantity, price and
// brokerage. Account, currency and rate keep the row's defaults, and callers set trade_currency,
// fx_rate or source afterwards when they need them.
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

// A corporate action row: quantity and price are zero and the ratio carries the whole event. The
// book multiplies units by a split's ratio and divides them by a consolidation's, so a ratio of 50
// turns 500 units into 10.
LogRow action(std::string type, std::string symbol, std::string date, double ratio) {
    LogRow r = trade(std::move(type), std::move(symbol), std::move(date), 0, 0);
    r.ratio = ratio;
    return r;
}

// One fixed demo trade; add_demo_trades writes each with 9.5 of brokerage on top of these figures.
struct DemoTrade {
    const char* symbol;
    const char* type;
    double quantity;
    double price;
    const char* date;
};

// The same nine rows feed the demo file and the demo worked example, so that example's expected
// figures hold only while this table is unchanged. Under FIFO the sale of 60 draws on the 100-unit
// parcel alone. Under MIN_GAIN and LIFO it takes the 50-unit parcel whole and 10 from the other,
// which makes one more disposal.
constexpr DemoTrade DEMO_TRADES[] = {
    {"CBA.AX", "BUY", 100, 95.00, "2022-08-15"}, {"CBA.AX", "BUY", 50, 165.00, "2024-11-20"},
    {"CBA.AX", "SELL", 60, 170.00, "2025-06-20"}, {"BHP.AX", "BUY", 200, 45.00, "2023-02-10"},
    {"BHP.AX", "SELL", 200, 38.00, "2025-03-05"}, {"CSL.AX", "BUY", 30, 280.00, "2021-05-01"},
    {"CSL.AX", "SELL", 30, 300.00, "2025-04-10"}, {"VAS.AX", "BUY", 150, 88.00, "2024-09-01"},
    {"VAS.AX", "SELL", 150, 96.00, "2025-05-15"},
};

// Registers the four symbols the demo trades name; every caller adds these before the trades.
void add_demo_instruments(Connection& db) {
    add_instrument(db, "CBA.AX", "ASX", "Commonwealth Bank", "AUD", "EQUITY", "Financials");
    add_instrument(db, "BHP.AX", "ASX", "BHP Group", "AUD", "EQUITY", "Materials");
    add_instrument(db, "CSL.AX", "ASX", "CSL Limited", "AUD", "EQUITY", "Health Care");
    add_instrument(db, "VAS.AX", "ASX", "Vanguard Aus Shares ETF", "AUD", "ETF", "Diversified");
}

// Each row is tagged with the DEMO source and carries 9.5 of brokerage, which the table does not
// hold.
void add_demo_trades(Connection& db) {
    for (const DemoTrade& t : DEMO_TRADES) {
        LogRow r = trade(t.type, t.symbol, t.date, t.quantity, t.price, 9.5);
        r.source = "DEMO";
        add_transaction(db, r);
    }
}

// Removes the database together with the journal, write-ahead and shared-memory files SQLite may
// keep beside it, so the demo starts from an empty file with nothing left from an earlier run.
void remove_database(const std::filesystem::path& file) {
    for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
        std::error_code ignored;  // a file that is not there is already what this wants
        std::filesystem::remove(file.string() + suffix, ignored);
    }
}

// --- the worked examples

// A fresh in-memory database with the schema, one individual's account and two shares.
Connection check_db() {
    // In memory, so each example starts empty and leaves no file behind.
    Connection db = Connection::memory();
    // SQLite leaves foreign keys off unless asked, so without this a row naming an unknown account
    // or instrument would not fail.
    db.exec("PRAGMA foreign_keys = ON");
    create_schema(db);
    add_account(db, 1, "Self-check", "Brelvik", "INDIVIDUAL");
    // Only AAA.AX and BBB.AX are registered; an example that trades another symbol adds its own
    // instrument first, as the CFD and demo examples do.
    add_instrument(db, "AAA.AX", "ASX", "AAA Limited");
    add_instrument(db, "BBB.AX", "ASX", "BBB Limited");
    return db;
}

// One disposal row as read back, holding just the fields the examples check.
struct Drawn {
    std::int64_t parcel_id = 0;
    double quantity = 0.0;
    double proceeds = 0.0;
    double cost_base = 0.0;
    double gain = 0.0;
    bool eligible = false;
    std::string fy;
};

// Rows come back in disposal_id order, and the examples index the result by that order: within one
// sale, the parcels follow the method's ranking.
std::vector<Drawn> drawn(Connection& db) {
    auto q = db.prepare(
        "SELECT parcel_id, quantity, proceeds, cost_base, gross_gain, discount_eligible, financial_year FROM disposals "
        "ORDER BY disposal_id");
    std::vector<Drawn> out;
    while (q.step())
        out.push_back({q.integer(0), q.real(1), q.real(2), q.real(3), q.real(4), q.integer(5) != 0, q.text(6)});
    return out;
}

// What a log of `rows` draws on under `method`.
std::vector<Drawn> drawn_under(std::string_view method, std::initializer_list<LogRow> rows) {
    // A fresh database per call, so the rows given are the whole log and their txn_id order is the
    // order listed.
    Connection db = check_db();
    for (const LogRow& r : rows) add_transaction(db, r);
    rebuild(db, method);
    return drawn(db);
}

double units_left(Connection& db) {
    // The 1e-9 floor leaves out parcels a sale emptied up to rounding, and COALESCE turns an empty
    // sum into 0 instead of null.
    auto q = db.prepare("SELECT COALESCE(SUM(quantity_left), 0) FROM tax_parcels WHERE quantity_left > 1e-9");
    return q.step() ? q.real(0) : 0.0;
}

// What an example found that differs from its working, one line each.
class Findings {
public:
    // Keeps the message only when the check fails and returns the same object so checks chain; an
    // empty lines() means the example held.
    Findings& expect(bool held, std::string_view what) {
        if (!held) lines_.emplace_back(what);
        return *this;
    }
    // Equal as computed: within four units in the last place.
    Findings& equal(std::string_view what, double got, double want) {
        // The allowance scales with the larger value: for 500 it is about 4.4e-13. When both
        // values are 0 the scale is 0 and only an exact match passes.
        double scale = std::max(std::abs(got), std::abs(want));
        return differs(what, got, want, std::abs(got - want) <= 4 * std::numeric_limits<double>::epsilon() * scale);
    }
    Findings& near(std::string_view what, double got, double want, double within) {
        return differs(what, got, want, std::abs(got - want) <= within);
    }
    // Within half a cent.
    Findings& cents(std::string_view what, double got, double want) {
        // Strictly below half a cent, so values exactly 0.005 apart fail.
        return differs(what, got, want, std::abs(got - want) < 0.005);
    }
    // `f` fails with a ValueError whose message holds `words`.
    template <class F>
    Findings& refuses(std::string_view what, F&& f, std::string_view words = "") {
        // Only ValueError is caught; any other exception escapes to the caller, where self_check
        // reports it against the example's name.
        try {
            f();
        } catch (const ValueError& e) {
            // With the default empty words, find returns 0 and any ValueError passes; a refusal
            // whose message lacks the words fails and keeps that message.
            return expect(std::string_view(e.what()).find(words) != std::string_view::npos,
                          fmt::format("{}: refused with '{}'", what, e.what()));
        }
        // Reached only when f returned without throwing.
        return expect(false, fmt::format("{}: accepted", what));
    }
    // Returns a copy, so the object keeps its own list.
    std::vector<std::string> lines() const { return lines_; }

private:
    // Both values go through repr, so the message shows them in full rather than rounded.
    Findings& differs(std::string_view what, double got, double want, bool held) {
        return expect(held, fmt::format("{}: {} where {} was worked out", what, repr(got), repr(want)));
    }
    std::vector<std::string> lines_;
};

// One purchase, then one sale of some of it, in the account's currency at the rates given.
struct Sale {
    // The purchase and sale legs, each as quantity, price, brokerage and rate to AUD.
    double buy_qty, buy_price, buy_brokerage, buy_fx;
    double sell_qty, sell_price, sell_brokerage, sell_fx;
    // The worked expectations for the single disposal, and the units the parcel should keep
    // afterwards.
    double cost_base, proceeds, gain, left;
    std::optional<double> net;  // FY2025's net capital gain, where worked out
};

// The sale's figures, held over a year and within FY2025.
void single_sale(Findings& f, const Sale& c) {
    Connection db = check_db();
    // The purchase is written first, so txn_id order agrees with date order.
    for (bool buy : {true, false}) {
        LogRow r = trade(buy ? "BUY" : "SELL", "AAA.AX", buy ? "2023-01-10" : "2025-01-10",
                         buy ? c.buy_qty : c.sell_qty, buy ? c.buy_price : c.sell_price,
                         buy ? c.buy_brokerage : c.sell_brokerage);
        r.trade_currency = "USD";
        // Each leg converts at its own rate: cost is (quantity × price + brokerage) × rate spread
        // over the units, and proceeds are (quantity × price − brokerage) × rate.
        r.fx_rate = buy ? c.buy_fx : c.sell_fx;
        add_transaction(db, r);
    }
    RebuildCounts counts = rebuild(db);
    f.expect(counts.parcels == 1, "one parcel");
    auto d = drawn(db);
    // With any count but one, the per-figure checks below would read the wrong row, so the example
    // stops after noting it.
    if (d.size() != 1) {
        f.expect(false, fmt::format("{} disposals where one was worked out", d.size()));
        return;
    }
    // A tolerance of 1e-6 absorbs the rounding of stored figures.
    f.near("cost base", d[0].cost_base, c.cost_base, 1e-6);
    f.near("proceeds", d[0].proceeds, c.proceeds, 1e-6);
    f.near("gain", d[0].gain, c.gain, 1e-6);
    f.expect(d[0].eligible, "the discount applies");
    f.expect(d[0].fy == "FY2025", "the sale falls in FY2025");
    // There is only one parcel, so the first row read is it.
    auto q = db.prepare("SELECT quantity_left FROM tax_parcels");
    f.expect(q.step(), "the parcel is kept");
    f.near("units left", q.real(0), c.left, 1e-9);
    // Checked only where the Sale supplies a worked net gain.
    if (c.net) f.equal("net capital gain", cgt_summary(db, "FY2025").net_capital_gain, *c.net);
}

using Run = std::function<void(Findings&)>;

}  // namespace

// Each example is kept as a name and a closure. Running it makes a fresh Findings, so an example
// can be run any number of times and its lines describe that run alone.
std::vector<WorkedExample> worked_examples() {
    std::vector<WorkedExample> list;
    auto add = [&](std::string name, Run run) {
        // The Run is moved into the closure, so the returned list owns every example it holds.
        list.push_back({std::move(name), [run = std::move(run)] {
                            Findings f;
                            run(f);
                            return f.lines();
                        }});
    };

    // Eligibility needs more than 365 days from acquisition to disposal: exactly 365 fails and 366
    // passes, whether or not a leap day lies between. Each case is checked both as text and as
    // parsed dates.
    add("twelve-month test at 365 and 366 days, across 29 February", [](Findings& f) {
        struct Case {
            const char* acquired;
            const char* disposed;
            bool eligible;
        };
        const Case cases[] = {
            {"2024-03-01", "2025-03-01", false},  // 365 days
            {"2024-03-01", "2025-03-02", true},   // 366
            {"2024-03-01", "2025-02-28", false},
            {"2024-01-01", "2025-01-01", true},   // 366 days, 29 Feb 2024 inside
            {"2023-03-01", "2024-02-29", false},  // 365 days ending on 29 Feb
            {"2023-03-01", "2024-03-01", true},   // 366 across 29 Feb: no extra day is asked
            {"2024-02-29", "2025-02-28", false},
            {"2024-02-29", "2025-03-01", true},
        };
        for (const Case& c : cases) {
            std::string pair = fmt::format("{} -> {}", c.acquired, c.disposed);
            f.expect(discount_eligible(c.acquired, c.disposed) == c.eligible, pair);
            f.expect(discount_eligible(*dates::parse_iso(c.acquired), *dates::parse_iso(c.disposed)) == c.eligible,
                     pair + " as dates");
        }
        // An impossible calendar date must be refused rather than rolled into the next month.
        f.refuses("30 February", [] { discount_eligible("2024-02-30", "2025-03-01"); });
    });
    // The year ends with June and is named after the calendar year it ends in. A time after the
    // date is accepted, and a day-first date is refused.
    add("financial year boundaries", [](Findings& f) {
        f.expect(financial_year("2025-06-30") == "FY2025", "30 June 2025");
        f.expect(financial_year("2025-07-01") == "FY2026", "1 July 2025");
        f.expect(financial_year("2026-01-15") == "FY2026", "15 January 2026");
        f.expect(financial_year("2026-01-15 10:30:00") == "FY2026", "15 January 2026 with a time");
        f.refuses("a day-first date", [] { financial_year("15/01/2026"); });
    });
    add("brokerage on both legs", [](Findings& f) {
        // 100 units at 10 plus 20 of brokerage cost 1,020; 100 at 15 less 20 bring 1,480, a gain
        // of 460 with nothing left.
        single_sale(f, {100, 10.0, 20, 1.0, 100, 15.0, 20, 1.0, 1020, 1480, 460, 0, std::nullopt});
    });
    // Parcel 1 holds 100 units and parcel 2 another 100. Selling 150 takes all of parcel 1 and 50
    // of parcel 2, leaving 50.
    add("FIFO takes the oldest parcel first", [](Findings& f) {
        Connection db = check_db();
        add_transaction(db, trade("BUY", "AAA.AX", "2023-01-10", 100, 100, 10));
        add_transaction(db, trade("BUY", "AAA.AX", "2024-06-10", 100, 120, 10));
        add_transaction(db, trade("SELL", "AAA.AX", "2025-02-01", 150, 150, 10));
        rebuild(db, "FIFO");
        auto d = drawn(db);
        f.expect(d.size() == 2 && d[0].parcel_id == 1 && d[1].parcel_id == 2, "drawn from parcel 1, then 2");
        if (d.size() == 2) {
            f.cents("units from parcel 1", d[0].quantity, 100);
            f.cents("units from parcel 2", d[1].quantity, 50);
        }
        f.cents("units left", units_left(db), 50);
    });
    // At a price of 150, parcel 1 (cost 50, held for years) would gain 100, which the discount
    // halves to 50. Parcel 2 (cost 140, held under a year) gains 10 undiscounted, so it ranks
    // first, and its 100 units cover the sale.
    add("MIN_GAIN ranks parcels after the discount", [](Findings& f) {
        auto d = drawn_under("MIN_GAIN", {trade("BUY", "AAA.AX", "2020-01-10", 100, 50),
                                          trade("BUY", "AAA.AX", "2025-01-10", 100, 140),
                                          trade("SELL", "AAA.AX", "2025-06-01", 100, 150)});
        f.expect(d.size() == 1 && d[0].parcel_id == 2, "drawn from parcel 2 alone");
    });
    // The newer parcel's 100 units cover the 50 sold, so the older one is untouched.
    add("LIFO takes the newest parcel first", [](Findings& f) {
        auto d = drawn_under("LIFO", {trade("BUY", "AAA.AX", "2020-01-10", 100, 10),
                                      trade("BUY", "AAA.AX", "2025-01-10", 100, 20),
                                      trade("SELL", "AAA.AX", "2025-06-01", 50, 30)});
        f.expect(d.size() == 1 && d[0].parcel_id == 2, "drawn from parcel 2 alone");
    });
    // 100 units at 100 cost 10,000; the split makes 200 units at 50, so selling all 200 carries
    // the same 10,000. The purchase's date is kept, which puts the sale over a year after it.
    add("a split keeps the cost base and the acquisition date", [](Findings& f) {
        auto d = drawn_under("FIFO", {trade("BUY", "AAA.AX", "2024-01-10", 100, 100),
                                      action("SPLIT", "AAA.AX", "2024-06-01", 2.0),
                                      trade("SELL", "AAA.AX", "2025-03-01", 200, 60)});
        f.expect(d.size() == 1, "one disposal");
        if (d.size() == 1) {
            f.cents("cost base", d[0].cost_base, 10000);
            f.expect(d[0].eligible, "the discount applies");
        }
    });
    // 500 units at 2 cost 1,000; the ratio of 50 leaves 10 units at 100 each. Selling them at 150
    // brings 1,500, a gain of 500, and empties the holding.
    add("a 1-for-50 consolidation divides the units", [](Findings& f) {
        Connection db = check_db();
        add_transaction(db, trade("BUY", "AAA.AX", "2023-01-10", 500, 2));
        add_transaction(db, action("CONSOLIDATION", "AAA.AX", "2024-01-10", 50.0));
        add_transaction(db, trade("SELL", "AAA.AX", "2025-01-10", 10, 150));
        rebuild(db);
        auto d = drawn(db);
        f.expect(d.size() == 1, "one disposal");
        if (d.size() == 1) {
            f.cents("cost base", d[0].cost_base, 1000);
            f.cents("gain", d[0].gain, 500);
        }
        f.expect(units_left(db) < EPS, "nothing left");
    });
    add("a return of capital lowers the cost base", [](Findings& f) {
        // The row's quantity is 0 and the return per unit sits in its price: 1.0 a unit takes the
        // cost from 10 to 9, so 100 units carry 900.
        auto d = drawn_under("FIFO", {trade("BUY", "AAA.AX", "2023-01-10", 100, 10),
                                      trade("RETURN_OF_CAPITAL", "AAA.AX", "2023-06-01", 0, 1.0),
                                      trade("SELL", "AAA.AX", "2024-06-01", 100, 12)});
        f.expect(d.size() == 1, "one disposal");
        if (d.size() == 1) f.cents("cost base", d[0].cost_base, 900);
    });
    add("losses absorb undiscounted gains first", [](Findings& f) {
        // Gain 1,000 held over a year (AAA); gain 1,000 held under a year, then loss 1,000 (BBB).
        Connection db = check_db();
        add_transaction(db, trade("BUY", "AAA.AX", "2023-01-01", 100, 10));
        add_transaction(db, trade("SELL", "AAA.AX", "2025-01-05", 100, 20));
        add_transaction(db, trade("BUY", "BBB.AX", "2024-09-01", 100, 10));
        // By the expected figures, the first BBB sale draws the parcel at 10 (gain 1,000, under a
        // year) and the second the parcel at 30 (loss 1,000).
        add_transaction(db, trade("BUY", "BBB.AX", "2024-09-01", 100, 30));
        add_transaction(db, trade("SELL", "BBB.AX", "2025-01-05", 100, 20));
        add_transaction(db, trade("SELL", "BBB.AX", "2025-01-06", 100, 20));
        rebuild(db);
        struct Case {
            const char* entity;
            double net, discount;
        };
        // The 1,000 loss goes against the 1,000 of undiscounted gains first, leaving 1,000 to
        // discount. An individual keeps half (500), an SMSF two thirds (666.67, discount 333.33),
        // and a company all 1,000.
        const Case cases[] = {
            {"INDIVIDUAL", 500.00, 500.00}, {"TRUST", 500.00, 500.00},       {"SMSF", 666.67, 333.33},
            {"COMPANY", 1000.00, 0.00},     {"PARTNERSHIP", 500.00, 500.00},
        };
        for (const Case& c : cases) {
            CgtSummary s = cgt_summary(db, "FY2025", c.entity);
            std::string who(c.entity);
            f.equal(who + " net capital gain", s.net_capital_gain, c.net);
            f.equal(who + " discount", s.discount_applied, c.discount);
            f.equal(who + " discountable gains", s.discountable_gains, 1000.0);
            f.equal(who + " other gains", s.other_gains, 1000.0);
            f.equal(who + " capital losses", s.capital_losses, 1000.0);
            f.equal(who + " loss carried forward", s.loss_carried_forward, 0.0);
            f.expect(s.n_disposals == 3, who + " counts three disposals");
        }
        // On revenue account nothing is discounted: 2,000 of gains less 1,000 of losses.
        BothWays both = both_ways(db, "fy2025");
        // both_ways was given the year in lower case and must answer with FY2025; the 500
        // difference is 1,000 less 500.
        f.expect(both.financial_year == "FY2025", "the year as FY2025");
        f.equal("assessable on revenue account", both.revenue.assessable, 1000.0);
        f.equal("net on capital account", both.capital_net, 500.0);
        f.equal("difference", both.difference, 500.0);
        f.expect(to_json(both)["capital"]["net_capital_gain"] == 500.0, "the JSON's capital net gain");
        // A year must carry the FY prefix to be accepted.
        f.refuses("a year without FY", [&] { cgt_summary(db, "2025"); });
        f.expect(cgt_summary(db, "FY2024").n_disposals == 0, "no disposals in FY2024");
    });
    // A single eligible gain of 1,000 makes the rates concrete: an SMSF keeps two thirds, 666.67,
    // and a company all of it.
    add("discount rates of SMSF and COMPANY", [](Findings& f) {
        f.equal("INDIVIDUAL rate", discount_rate("INDIVIDUAL"), 0.5);
        f.equal("SMSF rate", discount_rate("SMSF"), 1.0 / 3.0);
        f.equal("COMPANY rate", discount_rate("COMPANY"), 0.0);
        // An entity with no rate of its own takes the half rate.
        f.equal("another entity's rate", discount_rate("PARTNERSHIP"), 0.5);
        Connection db = check_db();
        add_transaction(db, trade("BUY", "AAA.AX", "2023-01-01", 100, 10));
        add_transaction(db, trade("SELL", "AAA.AX", "2025-01-05", 100, 20));
        rebuild(db);
        f.cents("SMSF net capital gain", cgt_summary(db, "FY2025", "SMSF").net_capital_gain, 666.67);
        f.cents("COMPANY net capital gain", cgt_summary(db, "FY2025", "COMPANY").net_capital_gain, 1000);
    });
    // 100 units bought at 30 and sold at 10 lose 2,000. No gain absorbs it, so all 2,000 is
    // carried forward, and on revenue account it stands as minus 2,000.
    add("a loss with no gain is carried forward", [](Findings& f) {
        Connection db = check_db();
        add_transaction(db, trade("BUY", "AAA.AX", "2024-09-01", 100, 30));
        add_transaction(db, trade("SELL", "AAA.AX", "2025-01-05", 100, 10));
        rebuild(db);
        CgtSummary s = cgt_summary(db, "FY2025");
        f.equal("net capital gain", s.net_capital_gain, 0.0);
        f.equal("loss carried forward", s.loss_carried_forward, 2000.0);
        f.equal("assessable on revenue account", revenue_summary(db, "FY2025").assessable, -2000.0);
    });
    // The first rebuild leaves 60 units. A later sale of 150 must be refused, and the checks
    // expect the failed rebuild to leave the earlier disposal and those 60 units as they were.
    add("a sale beyond the holding fails and changes nothing", [](Findings& f) {
        Connection db = check_db();
        add_transaction(db, trade("BUY", "AAA.AX", "2023-01-10", 100, 10));
        add_transaction(db, trade("SELL", "AAA.AX", "2024-01-10", 40, 15));
        rebuild(db);
        add_transaction(db, trade("SELL", "AAA.AX", "2024-02-10", 150, 15));
        f.refuses("the second sale", [&] { rebuild(db, "FIFO"); }, "exceeds holdings");
        f.expect(drawn(db).size() == 1, "the first sale's disposal is kept");
        f.cents("units left", units_left(db), 60);
    });
    add("a sale beyond the holding, recorded: the held units are drawn, the rest has no cost base", [](Findings& f) {
        Connection db = check_db();
        add_transaction(db, trade("BUY", "AAA.AX", "2023-01-10", 100, 10));
        add_transaction(db, trade("SELL", "AAA.AX", "2024-02-10", 150, 15, 15));
        add_transaction(db, trade("BUY", "BBB.AX", "2023-01-10", 10, 10));
        add_transaction(db, trade("SELL", "BBB.AX", "2023-06-01", 10, 20));
        // Recording lets the rebuild draw the 100 held units and set the other 50 apart instead of
        // refusing.
        RebuildCounts c = rebuild(db, "FIFO", Shortfall::Record);
        f.expect(c.unmatched == 1, "one sale with units beyond the parcels");
        auto d = drawn(db);
        // The BBB sale is earlier in date order, so its disposal comes first and the AAA sale's is
        // the second.
        f.expect(d.size() == 2, "both sales drawn on their parcels");
        if (d.size() == 2) {
            // 150 units for 2,250 less 15 of brokerage: 14.90 a unit, 100 of them matched.
            f.cents("matched units", d[1].quantity, 100);
            f.cents("matched proceeds", d[1].proceeds, 1490);
            f.cents("matched gain", d[1].gain, 490);
        }
        auto u = unmatched_disposals(db);
        f.expect(u.size() == 1 && u[0].symbol == "AAA.AX" && u[0].financial_year == "FY2024", "AAA.AX in FY2024");
        if (u.size() == 1) {
            // 50 units at 14.90 bring 745 of proceeds, with no cost base set against them.
            f.cents("units without a parcel", u[0].quantity, 50);
            f.cents("their proceeds", u[0].proceeds, 745);
        }
        CgtSummary s = cgt_summary(db, "FY2024");
        // Only the matched 490 counts as a gain, and the year is flagged as incomplete for that
        // symbol.
        f.cents("FY2024 gains are the matched part", s.discountable_gains, 490);
        f.expect(s.incomplete == std::vector<std::string>{"AAA.AX"}, "FY2024 names AAA.AX as incomplete");
        f.expect(cgt_summary(db, "FY2023").incomplete.empty(), "FY2023 is whole");
        // The expected words follow the book's message: the units through repr, the excess to six
        // places.
        f.refuses("the same log without recording", [&] { rebuild(db, "FIFO"); },
                  "AAA.AX sold on 2024-02-10: disposal of 150.0 exceeds holdings by 50.000000");
        // The unmatched record from the recording rebuild is still there after the refusal.
        f.expect(unmatched_disposals(db).size() == 1, "the refused rebuild leaves the record");
    });
    // Purchases rank before sales on one day, so the sale at 12 draws the purchase at 10 for a
    // gain of 200, though its row comes first. Corporate actions rank first, so the split turns
    // only the earlier BBB parcel into 200 at 5, and the same-day 50 at 5 stays as bought.
    add("same-day order: a day trade exported newest first, a split after a purchase", [](Findings& f) {
        Connection db = check_db();
        // The sale's row comes before the purchase's.
        add_transaction(db, trade("SELL", "AAA.AX", "2024-03-01", 100, 12));
        add_transaction(db, trade("BUY", "AAA.AX", "2024-03-01", 100, 10));
        // A split appended after a purchase on its own day: that purchase is already in new units.
        add_transaction(db, trade("BUY", "BBB.AX", "2024-01-10", 100, 10));
        add_transaction(db, trade("BUY", "BBB.AX", "2024-06-01", 50, 5));
        add_transaction(db, action("SPLIT", "BBB.AX", "2024-06-01", 2.0));
        rebuild(db);
        auto d = drawn(db);
        f.expect(d.size() == 1, "one disposal");
        if (d.size() == 1) f.near("day trade's gain", d[0].gain, 200.0, 1e-9);
        auto q = db.prepare("SELECT quantity_open, cost_base_per_unit FROM tax_parcels WHERE symbol = ? "
                            "ORDER BY parcel_id");
        q.bind(1, "BBB.AX");
        for (double units : {200.0, 50.0}) {
            if (!q.step()) {
                f.expect(false, "two BBB parcels");
                break;
            }
            f.equal("BBB units", q.real(0), units);
            f.equal("BBB cost a unit", q.real(1), 5.0);
        }
    });
    // Parcel ids follow the order parcels are made, so an unchanged log gives the same ids and
    // gains each time; exact equality is intended.
    add("rebuilding twice gives the same rows", [](Findings& f) {
        Connection db = check_db();
        add_transaction(db, trade("BUY", "AAA.AX", "2023-01-10", 100, 10));
        add_transaction(db, trade("SELL", "AAA.AX", "2024-06-01", 40, 15));
        rebuild(db);
        auto first = drawn(db);
        rebuild(db);
        auto second = drawn(db);
        f.expect(first.size() == 1 && second.size() == 1 && first[0].gain == second[0].gain &&
                     first[0].parcel_id == second[0].parcel_id,
                 "the same disposal both times");
    });
    // Dates are set relative to today so the example holds on any day. The AAA parcel is 340 days
    // old, inside a 60-day window, with the 20-to-30 range leaving room for how the boundary day
    // is counted; the BBB parcel at 800 days is already past it.
    add("parcels approaching the discount", [](Findings& f) {
        Connection db = check_db();
        Date today = Date{std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now())};
        add_transaction(db, trade("BUY", "AAA.AX", dates::iso(dates::add_days(today, -340)), 10, 10));
        add_transaction(db, trade("BUY", "BBB.AX", dates::iso(dates::add_days(today, -800)), 10, 10));
        rebuild(db);
        auto near = parcels_approaching_discount(db, 60);
        f.expect(near.size() == 1 && near[0].symbol == "AAA.AX", "AAA alone within 60 days");
        if (near.size() == 1)
            f.expect(near[0].days_until_eligible >= 20 && near[0].days_until_eligible <= 30,
                     fmt::format("eligible in {} days, 20 to 30 worked out", near[0].days_until_eligible));
        f.expect(parcels_approaching_discount(db, 10).empty(), "none within 10 days");
    });
    // The first parcel, 100 at 10 plus 10 brokerage, is emptied by the sale of 100, so one
    // position remains: 50 units at 20, costing 1,000.
    add("open positions view", [](Findings& f) {
        Connection db = check_db();
        add_transaction(db, trade("BUY", "AAA.AX", "2023-01-10", 100, 10, 10));
        add_transaction(db, trade("BUY", "AAA.AX", "2024-01-10", 50, 20));
        add_transaction(db, trade("SELL", "AAA.AX", "2025-01-10", 100, 25));
        rebuild(db);
        auto q = db.prepare("SELECT quantity, cost_base FROM v_open_positions");
        f.expect(q.step(), "one open position");
        f.cents("units", q.real("quantity"), 50);
        f.cents("cost base", q.real("cost_base"), 1000);
        f.expect(!q.step(), "no other position");
    });
    add("a worked sale with brokerage", [](Findings& f) {
        // 100 units at 98.40 plus 10 cost 9,850, or 98.50 a unit, so the 40 sold carry 3,940. They
        // bring 40 × 172.30 less 10 = 6,882, a gain of 2,942 that the discount halves to 1,471,
        // and 60 units stay.
        single_sale(f, {100, 98.40, 10, 1.0, 40, 172.30, 10, 1.0, 3940, 6882, 2942, 60, 1471});
    });
    add("each leg of a USD trade at its own rate", [](Findings& f) {
        // 10 units at 100 and a rate of 1.5 cost 1,500; sold at 120 and a rate of 1.4 they bring
        // 1,680, a gain of 180.
        single_sale(f, {10, 100.0, 0, 1.5, 10, 120.0, 0, 1.4, 1500, 1680, 180, 0, std::nullopt});
        single_sale(f, {10, 10.0, 0, 0.0, 10, 12.0, 0, 0.0, 100, 120, 20, 0, std::nullopt});  // a rate of 0 reads as 1
    });
    add("fractional units", [](Findings& f) {
        // 3.5 units at 100 cost 100 each; selling 1.25 at 200 sets 125 of cost against 250 of
        // proceeds and leaves 2.25 units.
        single_sale(f, {3.5, 100.0, 0, 1.0, 1.25, 200.0, 0, 1.0, 125, 250, 125, 2.25, std::nullopt});
    });
    // The rebuild must refuse this instrument type with a message carrying the reference checked
    // below, and write no disposals.
    add("contracts for difference are refused", [](Findings& f) {
        Connection db = check_db();
        add_instrument(db, "CFD.X", "eToro", "A CFD", "USD", "CFD");
        add_transaction(db, trade("BUY", "CFD.X", "2024-01-10", 1, 10));
        f.refuses("the rebuild", [&] { rebuild(db, "FIFO"); }, "TR 2005/15");
        f.expect(drawn(db).empty(), "no disposals");
    });
    // One database is rebuilt under each method, and each rebuild replaces the rows of the one
    // before, so every summary reflects only its own method.
    add("demo trades under FIFO, MIN_GAIN and LIFO", [](Findings& f) {
        Connection db = check_db();
        add_demo_instruments(db);
        add_demo_trades(db);
        rebuild(db, "FIFO");
        CgtSummary fifo = cgt_summary(db, "FY2025");
        f.equal("FIFO net capital gain", fifo.net_capital_gain, 2413.90);
        f.equal("FIFO discountable gains", fifo.discountable_gains, 5065.80);
        f.equal("FIFO other gains", fifo.other_gains, 1181.00);
        f.equal("FIFO capital losses", fifo.capital_losses, 1419.00);
        for (const char* method : {"MIN_GAIN", "LIFO"}) {
            RebuildCounts c = rebuild(db, method);
            // The CBA sale draws on both parcels.
            f.expect(c.disposals == 5, fmt::format("{} makes five disposals", method));
            f.equal(fmt::format("{} net capital gain", method), cgt_summary(db, "FY2025").net_capital_gain, 661.53);
        }
        // Read after the loop, so it comes from the LIFO rebuild.
        f.equal("COMPANY net capital gain", cgt_summary(db, "FY2025", "COMPANY").net_capital_gain, 1323.05);
    });
    // An adjustment of -300 over 100 units is -3 a unit. The cost of 2 would fall to -1, so 1 a
    // unit (100 in all) is recorded as excess and the cost is clamped to zero. That 100 is the
    // whole of the other gains and the net gain.
    add("an AMIT decrease beyond the cost base is an E10 gain", [](Findings& f) {
        Connection db = check_db();
        // The adjustment is dated at the end of its year and no transaction follows the purchase,
        // so it reaches the parcel only after the log is replayed.
        db.prepare("INSERT INTO amit_adjustments (symbol, financial_year, amount_aud, created_at) VALUES (?, ?, ?, '')")
            .run("AAA.AX", "FY2025", -300.0);
        add_transaction(db, trade("BUY", "AAA.AX", "2023-01-10", 100, 2));
        RebuildCounts c = rebuild(db);
        f.expect(c.amit_applied == 1 && c.amit_excess == 1, "one adjustment applied, one excess");
        auto q = db.prepare("SELECT cost_base_per_unit FROM tax_parcels");
        f.expect(q.step() && q.real(0) == 0.0, "the cost base falls to zero");
        CgtSummary s = cgt_summary(db, "FY2025");
        f.cents("E10 gain", s.amit_excess_gain, 100);
        f.cents("other gains", s.other_gains, 100);
        f.cents("net capital gain", s.net_capital_gain, 100);
    });
    add("no AMIT table: no adjustments", [](Findings& f) {
        Connection db = check_db();
        // With the table gone, the rebuild is expected to see no adjustments rather than fail.
        db.exec("DROP TABLE amit_adjustments");
        add_transaction(db, trade("BUY", "AAA.AX", "2023-01-10", 100, 2));
        RebuildCounts c = rebuild(db);
        f.expect(c.parcels == 1 && c.amit_applied == 0 && c.amit_excess == 0, "one parcel, nothing adjusted");
    });
    return list;
}

namespace {

void usage() {
    say("Usage: brelvik taxengine [demo | mine | test]");
    say("  (no word)  the demo, then the self-check");
    say("  demo       writes demo.sqlite and shows how the parcel method changes the tax");
    say("  mine       rebuilds portfolio.sqlite (a small sample when it does not exist) and reports");
    say("  test       runs the engine's worked examples");
}

int run_mine() {
    std::filesystem::path file = workspace::DEFAULT().path("portfolio.sqlite");
    // Checked before open_db, so the answer describes the file as it stood before this run.
    bool existed = std::filesystem::exists(file);
    Connection db = open_db(file);
    if (!existed) {
        // The sample account, instruments and four trades are committed together.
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
    // The owner's log may start after a purchase: such a sale is recorded and named, as the pages do.
    RebuildCounts c = rebuild(db, "FIFO", Shortfall::Record);
    say("Rebuilt {} parcels, {} disposals (FIFO).", c.parcels, c.disposals);
    report(db);
    return 0;
}

}  // namespace

// Starts from a removed file each time, so repeated runs give the same rows apart from the one
// dated from today.
int run_demo(const std::filesystem::path& file) {
    remove_database(file);
    Connection db = open_db(file);
    {
        sqlite::Transaction tx(db);
        add_account(db, 1, "Demo", "Interactive Brokers", "INDIVIDUAL");
        add_demo_instruments(db);
        add_demo_trades(db);
        // Dated 345 days before today, so whatever day the demo runs it holds a parcel just short
        // of a year old.
        LogRow recent = trade("BUY", "CBA.AX", dates::iso(dates::add_days(dates::today(), -345)), 40, 155.00, 9.5);
        recent.source = "DEMO";
        add_transaction(db, recent);
        tx.commit();
    }
    heading("PARCEL SELECTION CHANGES THE TAX BILL");
    // Each rebuild replaces the rows of the last, so the summary after it shows that method alone.
    for (std::string_view method : {"FIFO", "MIN_GAIN", "LIFO"}) {
        RebuildCounts c = rebuild(db, method);
        CgtSummary s = cgt_summary(db, "FY2025");
        say("  {:<9}parcels={}  disposals={}  FY2025 net capital gain = ${}", method, c.parcels, c.disposals,
            grouped(s.net_capital_gain));
    }
    say("");
    say("  Identical trades. The ATO permits parcel identification, but you");
    say("  must keep records supporting whichever parcels you nominated.");
    // Rebuilt once more under FIFO so the report that follows matches the note printed above it.
    rebuild(db, "FIFO");
    say("");
    say("  (report below uses FIFO)");
    report(db);
    say("");
    say("  Database written to: {}", file.string());
    return 0;
}

// Runs every worked example and lists each failure with its lines. It returns 1 when any example
// fails or throws, 0 otherwise.
int self_check() {
    heading("SELF-TESTS");
    struct Failure {
        std::string name;
        std::vector<std::string> found;
    };
    std::vector<Failure> failed;
    auto list = worked_examples();
    for (const WorkedExample& example : list) {
        try {
            // An example fails when its run returns any lines.
            if (auto found = example.run(); !found.empty()) failed.push_back({example.name, std::move(found)});
        } catch (const std::exception& e) {
            // An example that throws is counted as failed, with the exception's description in its
            // name and no lines.
            failed.push_back({fmt::format("{} ({})", example.name, describe(e)), {}});
        }
    }
    say("  {}/{} checks passed", list.size() - failed.size(), list.size());
    if (!failed.empty()) {
        say("  FAILED:");
        for (const Failure& f : failed) {
            say("    {}", f.name);
            for (const std::string& line : f.found) say("      {}", line);
        }
        return 1;
    }
    say("  All good. Every worked example of the CGT engine holds.");
    return 0;
}

void install_command(CLI::App& root) {
    // The run function needs the sub-command it belongs to, which exists only once added.
    auto self = std::make_shared<CLI::App*>(nullptr);
    CLI::App& sub = add_command(root, "taxengine", "The tax database and the Australian CGT engine: demo, mine or test", [self] {
        // All leftover words are joined, so a second word makes the whole phrase unknown rather
        // than being ignored.
        std::string word = join((*self)->remaining(), " ");
        // Lowercased, so DEMO or Test are read as demo and test.
        std::string said = lower(word);
        std::filesystem::path demo_file = workspace::DEFAULT().path("demo.sqlite");
        if (said.empty()) {
            int status = run_demo(demo_file);
            // The self-check runs only when the demo returns 0, and its own status then becomes
            // the command's.
            return status != 0 ? status : self_check();
        }
        if (said == "demo") return run_demo(demo_file);
        if (said == "mine") return run_mine();
        if (said == "test") return self_check();
        if (said == "-h" || said == "--help" || said == "help") {
            usage();
            return 0;
        }
        say("Unknown command '{}'.", truncate_utf8(word, 40));
        usage();
        // An unknown word exits with 2, apart from the 1 a failed self-check gives.
        return 2;
    });
    // The one optional word, "-h" included, is read by the command itself.
    *self = &sub;
    sub.set_help_flag();
    // Without this, the word would fail the parse instead of reaching remaining().
    sub.allow_extras();
}

}  // namespace brelvik::taxengine
