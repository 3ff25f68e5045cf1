/*
 * Tests the tax pack: gather reads a Ledger and a freshly built per-test SQLite file into a Pack
 * of per-year disposals, CFD, dividend and fee figures plus open parcels, and to_json and
 * from_json turn it into the map the page cache keeps. The same Pack feeds tax_page's HTML and
 * working_papers' PDF, whose text is read back through pdftotext and pdfinfo. The helpers build
 * trades, ledgers and a one-point USD rate table, and pack_of always rebuilds the database before
 * gathering, so a test reusing a name starts clean. Further tests cover choosing the reported
 * year, the unrealised schedule, agreement with the portfolio page and the console command.
 */
#include "tax/tax.hpp"

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/numbers.hpp"
#include "core/sqlite.hpp"
#include "core/text.hpp"
#include "fixtures/process.hpp"
#include "fixtures/workbooks.hpp"
#include "pages/tax_page.hpp"
#include "portfolio/portfolio.hpp"
#include "tax/accountdb.hpp"
#include "tax/pdfshell.hpp"
#include "tax/tax_pack.hpp"
#include "tax/taxengine.hpp"
#include "tax/working_papers.hpp"

namespace brelvik::tax {
namespace {

namespace fs = std::filesystem;

// Every database, PDF and command home these tests write lands under the directory named by
// BRELVIK_ROOT.
fs::path root() { return fs::path(std::getenv("BRELVIK_ROOT")); }
// Callers pass only well-formed ISO literals; the parsed value is dereferenced without a check.
Date day(const char* iso) { return *dates::parse_iso(iso); }

// The sixth field is fixed at 0.0 and the last left empty; stream defaults to "SHARES", so only
// CFD or other streams need naming.
Txn txn(std::string symbol, std::string date, std::string type, double qty, double price, std::string currency,
        double rate, std::string stream = "SHARES") {
    return Txn{std::move(symbol), std::move(date), std::move(type), qty, price, 0.0, std::move(currency), rate,
               std::move(stream), std::nullopt};
}

// Defaults describe a USD account at etoro; AUD tests pass the currency and broker explicitly.
Ledger ledger_of(std::vector<Txn> txns, std::string currency = "USD", std::string broker = "etoro") {
    Ledger l;
    l.broker = std::move(broker);
    l.currency = std::move(currency);
    l.txns = std::move(txns);
    return l;
}

fxrates::Table usd_at(double rate) {
    fxrates::Table t;
    // A single USD point dated 2015-01-01; tests built over usd_at(1.55) expect the map's fx to be
    // 1.55.
    t.series["USD"] = {{day("2015-01-01")}, {rate}};
    return t;
}

// Populates a database of its own for `l` and gathers the pack over it.
Pack pack_of(Ledger& l, const fxrates::Table& rates, const std::string& name, Options o = {}) {
    fs::path db = root() / (name + ".sqlite");
    std::error_code ignored;
    // The error code swallows a missing file, and removal matters because tests reuse names such
    // as "streams" for several gathers.
    fs::remove(db, ignored);
    accountdb::build(db, l, o.entity, rates);
    // Pinned so the reported year does not move with the clock: 2026-03-07 falls inside FY2026,
    // which has not yet ended.
    if (!o.today) o.today = "2026-03-07";
    return gather(l, db, rates, o);
}

TEST(TaxPack, TheYearReportedIsTheLatestThatHasEnded) {
    struct Case {
        std::vector<std::string> years;
        const char* today;
        std::string want;
    };
    // A year ends on 30 June: on 2026-03-07 FY2026 is running so FY2025 is reported, on 2026-07-01
    // FY2026 has ended, on 2026-06-30 FY2026 is still open and FY2023 is the latest ended year in
    // the list, and no years gives an empty string.
    for (const Case& c : std::vector<Case>{
             {{"FY2024", "FY2025", "FY2026"}, "2026-03-07", "FY2025"},
             {{"FY2024", "FY2025", "FY2026"}, "2026-07-01", "FY2026"},
             {{"FY2026"}, "2026-03-07", "FY2026"},  // only a year still running: that one
             {{"FY2023", "FY2026"}, "2026-06-30", "FY2023"},
             {{}, "2026-03-07", ""},
         }) {
        SCOPED_TRACE(c.today);
        EXPECT_EQ(latest_complete_fy(c.years, day(c.today)), c.want);
    }
}

TEST(TaxPack, TheUnrealisedScheduleKeepsItsThreeBucketsApart) {
    // Today 2025-03-01: bought 2024-03-01 is 365 days (across 29 February 2024), not yet eligible;
    // bought 2024-02-29 is 366 days, eligible.
    Json parcels = Json::array({
        {{"symbol", "NOTYET"}, {"acquired_date", "2024-03-01"}, {"quantity_left", 10.0}, {"cost_base", 100.0}},
        {{"symbol", "PAST"}, {"acquired_date", "2024-02-29"}, {"quantity_left", 10.0}, {"cost_base", 100.0}},
        {{"symbol", "DOWN"}, {"acquired_date", "2020-01-01"}, {"quantity_left", 4.0}, {"cost_base", 200.0}},
        {{"symbol", "NOPRICE"}, {"acquired_date", "2020-01-01"}, {"quantity_left", 1.0}, {"cost_base", 50.0}},
    });
    Json prices = {{"NOTYET", 10.0}, {"PAST", 10.0}, {"DOWN", 20.0}};
    // Values are quantity times price times 1.5: NOTYET and PAST 10×10×1.5 = 150 against 100 cost,
    // DOWN 4×20×1.5 = 120 against 200, a loss of 80.
    Json u = unrealised_schedule(parcels, prices, 1.5, "INDIVIDUAL", day("2025-03-01"));
    ASSERT_EQ(u["ok"], true);
    EXPECT_EQ(u["unpriced"], Json::array({"NOPRICE"}));
    // NOPRICE is left out of the count and of the cost total, which is 100 + 100 + 200 = 400.
    EXPECT_EQ(u["n_parcels"], 3);
    EXPECT_EQ(u["rows"][0]["symbol"], "NOTYET");  // by value: 150, 150, 120
    EXPECT_EQ(u["rows"][0]["gain_no"], 50.0);
    EXPECT_EQ(u["rows"][1]["gain_disc"], 50.0);
    EXPECT_EQ(u["rows"][2]["loss"], 80.0);
    // after_discount is 25, half of PAST's 50 discountable gain, while NOTYET's 50 stays
    // undiscounted and DOWN's 80 loss is kept separate.
    EXPECT_EQ(u["totals"], (Json{{"cost", 400.0}, {"mkt", 420.0}, {"gain_disc", 50.0}, {"gain_no", 50.0},
                                 {"loss", 80.0}, {"after_discount", 25.0}}));  // never netted, NOPRICE not a zero

    EXPECT_EQ(unrealised_schedule(Json::array(), prices, 1.5, "INDIVIDUAL", day("2025-03-01"))["why"], "No open parcels.");
    EXPECT_EQ(unrealised_schedule(parcels, Json::object(), 1.5, "INDIVIDUAL", day("2025-03-01"))["why"],
              "No live prices reached this build, so the open position cannot be valued today.");
    EXPECT_NE(unrealised_schedule(parcels, prices, std::nullopt, "INDIVIDUAL", day("2025-03-01"))["why"]
                  .get<std::string>()
                  .find("brelvik fxrates --update"),
              std::string::npos);  // no rate: no valuation at a made-up one
    // The unpriced names are listed alphabetically, not in the parcels' input order.
    EXPECT_EQ(unrealised_schedule(parcels, Json{{"ELSE", 1.0}}, 1.5, "INDIVIDUAL", day("2025-03-01"))["why"],
              "None of the open parcels could be priced today: DOWN, NOPRICE, NOTYET, PAST.");
}

// The map is a contract: the page cache keeps it and /api/data/tax serves it. Its keys, their
// order and each number's kind (a count stays a whole number) are as they have always been, an
// unknown is null, and a kept map reads back whole.
TEST(TaxPack, TheMapKeepsItsKeysAndReadsBackWhole) {
    // AAA is bought and sold, OIL trades in the CFD stream, BBB stays open, and GHOST is sold with
    // no purchase behind it.
    Ledger l = ledger_of({
        txn("AAA", "2023-08-01", "BUY", 10, 100, "USD", 1.5),
        txn("AAA", "2024-09-02", "SELL", 10, 120, "USD", 1.6),
        txn("OIL", "2024-10-01", "BUY", 5, 70, "USD", 1.5, "CFD"),
        txn("OIL", "2024-11-01", "SELL", 5, 60, "USD", 1.5, "CFD"),
        txn("BBB", "2024-01-10", "BUY", 3, 50, "USD", 1.5),
        txn("GHOST", "2021-03-01", "SELL", 2, 40, "USD", 1.5),  // never bought: a year without rows
    });
    l.stated = Stated{};
    l.stated->closed_profit = 150.01;
    l.cash.emplace_back("2024-10-15", "DIVIDEND", 12.5, "USD", "Dividend");
    Options o;
    // Prices are keyed by symbol with a price_usd figure; only BBB, the open parcel, is priced.
    o.prices = Json{{"BBB", {{"price_usd", 70.0}}}};
    Pack pack = pack_of(l, usd_at(1.55), "map", o);
    // Set by hand so the map carries a "year" key; pack_of leaves it unset.
    pack.year = "FY2025";
    const Json map = to_json(pack);

    auto keys = [](const Json& j) {
        std::vector<std::string> out;
        // items() is walked in stored order, so these comparisons pin key order as well as key
        // names.
        for (const auto& [key, value] : j.items()) out.push_back(key);
        return out;
    };
    EXPECT_EQ(keys(map), (std::vector<std::string>{
                             "fys", "years", "both", "parcels", "transfers", "basis", "franking", "amit", "amit_total",
                             "amit_missing", "amit_excess", "entity", "discount", "stated_pnl", "computed_pnl",
                             "reconciles", "n_positions", "n_cfd", "median_days", "character", "harvest", "prices", "fx",
                             "fx_why", "unrealised", "generated", "generated_iso", "source", "broker", "currency", "year"}));
    // GHOST's 2021-03-01 sale falls in FY2021 and AAA's 2024-09-02 sale in FY2025; FY2024 holds
    // only BBB's purchase, and a purchase alone makes no year.
    ASSERT_EQ(map["fys"], Json::array({"FY2021", "FY2025"}));
    const Json& y = map["years"]["FY2025"];
    EXPECT_EQ(keys(y), (std::vector<std::string>{"cgt", "disposals", "cfd_n", "cfd_profit", "div_n", "div_net", "div_wht",
                                                 "fees", "fee_total"}));
    EXPECT_EQ(keys(y["disposals"]),
              (std::vector<std::string>{"symbol", "disposal_date", "acquired_date", "quantity", "proceeds", "cost_base",
                                        "gross_gain", "days_held", "discount_eligible", "method"}));
    // AAA was held 2023-08-01 to 2024-09-02, 366 days to 2024-08-01 across 29 February plus 32, so
    // 398, dumped without a decimal point.
    EXPECT_EQ(y["disposals"]["days_held"][0].dump(), "398");
    EXPECT_EQ(y["disposals"]["quantity"][0].dump(), "10.0");
    EXPECT_EQ(y["cgt"], taxengine::to_json(pack.find("FY2025")->cgt));
    EXPECT_EQ(y["div_n"].dump(), "1");
    // GHOST has no parcel to match, so FY2021 has no disposal rows but its cgt lists GHOST as
    // incomplete.
    EXPECT_EQ(map["years"]["FY2021"]["disposals"], Json(nullptr));
    EXPECT_EQ(map["years"]["FY2021"]["cgt"]["incomplete"], Json::array({"GHOST"}));
    EXPECT_EQ(map["years"]["FY2021"]["div_wht"], 0.0);  // no dividends, nothing withheld
    EXPECT_EQ(map["n_positions"].dump(), "2");
    EXPECT_EQ(map["stated_pnl"], 150.01);
    EXPECT_EQ(map["reconciles"], true);
    EXPECT_EQ(map["fx"], 1.55);
    EXPECT_EQ(map["fx_why"], Json(nullptr));
    EXPECT_EQ(map["unrealised"]["ok"], true);
    EXPECT_EQ(map["year"], "FY2025");
    EXPECT_EQ(to_json(from_json(map)).dump(), map.dump());  // the dump tells a whole number from a float

    // Unknowns are null, never 0, and stay unknown when read back; no year chosen writes none.
    pack.stated_pnl.reset();
    pack.reconciles.reset();
    pack.fx.reset();
    // fx_why carries the reason whenever fx is unknown.
    pack.fx_why = "no rate";
    pack.years["FY2025"].div_wht.reset();
    pack.year.reset();
    const Json bare = to_json(pack);
    for (const char* key : {"stated_pnl", "reconciles", "fx"}) EXPECT_EQ(bare[key], Json(nullptr)) << key;
    EXPECT_EQ(bare["years"]["FY2025"]["div_wht"], Json(nullptr));
    // An unset year writes no key at all, rather than a null.
    EXPECT_FALSE(bare.contains("year"));
    EXPECT_EQ(to_json(from_json(bare)).dump(), bare.dump());
}

// A map written by hand, or by an older build, may lack what a gathered one holds: what is missing
// reads as unknown, and the page shows a dash for it rather than a zero.
TEST(TaxPack, AMapMissingFiguresReadsThemAsUnknown) {
    // Two symbols but only one proceeds and no other columns, and parcels given as a string
    // instead of a list.
    Json hand = {{"fys", {"FY2025"}},
                 {"years", {{"FY2025", {{"disposals", {{"symbol", {"A", "B"}}, {"proceeds", {10.0}}}}}}}},
                 {"parcels", "not a list"}};
    Pack p = from_json(hand);
    ASSERT_NE(p.find("FY2025"), nullptr);
    const Disposals& d = p.find("FY2025")->disposals;
    ASSERT_EQ(d.proceeds.size(), 2u);  // filled out to the symbols' length
    EXPECT_EQ(d.proceeds[0], 10.0);
    EXPECT_TRUE(std::isnan(d.proceeds[1]));
    // Missing text columns are filled with empty strings, one per symbol.
    EXPECT_EQ(d.method, (std::vector<std::string>{"", ""}));
    EXPECT_TRUE(p.parcels.is_array() && p.parcels.empty());  // another kind reads as absent
    std::string page = tax_page::page(p, "FY2025", Json::object());
    // No cgt was given, so the net capital gain shows the dash, not 0.00.
    EXPECT_NE(page.find("<td>Net capital gain</td><td>\xE2\x80\x94</td>"), std::string::npos);
    EXPECT_NE(page.find("<td>10.00</td><td>\xE2\x80\x94</td>"), std::string::npos);  // A's proceeds, then its unknown cost base
}

TEST(TaxPack, StreamsAreKeptApartAndAUsDollarAccountIsConvertedAtEachTradesRate) {
    Ledger l = ledger_of({
        txn("AAA", "2023-08-01", "BUY", 10, 100, "USD", 1.5),
        txn("AAA", "2024-09-02", "SELL", 10, 120, "USD", 1.6),  // 1,920 proceeds against 1,500 cost
        txn("OIL", "2024-10-01", "BUY", 5, 70, "USD", 1.5, "CFD"),
        txn("OIL", "2024-11-01", "SELL", 5, 60, "USD", 1.5, "CFD"),
        txn("BBB", "2024-01-10", "BUY", 3, 50, "USD", 1.5),
    });
    l.stated = Stated{};
    l.stated->closed_profit = 150.01;
    // Nothing is passed to Options, so no prices reach this pack.
    Pack g = pack_of(l, usd_at(1.55), "streams");

    EXPECT_EQ(g.fys, std::vector<std::string>{"FY2025"});
    ASSERT_NE(g.find("FY2025"), nullptr);
    const Year& y = *g.find("FY2025");
    ASSERT_EQ(y.disposals.symbol, std::vector<std::string>{"AAA"});  // the CFD never reaches the parcels
    // Each leg uses its own rate, not the table's 1.55: 10×120×1.6 = 1,920 proceeds against
    // 10×100×1.5 = 1,500 cost.
    EXPECT_DOUBLE_EQ(y.disposals.proceeds[0], 1920.0);
    EXPECT_DOUBLE_EQ(y.disposals.cost_base[0], 1500.0);
    // Held 398 days, past twelve months.
    EXPECT_TRUE(y.disposals.discount_eligible[0]);
    EXPECT_EQ(y.cfd_n, 1);
    // Kept in the account's currency: 5 × (60 − 70) = −50, with no rate applied.
    EXPECT_DOUBLE_EQ(y.cfd_profit, -50.0);
    EXPECT_EQ(g.n_cfd, 1);
    EXPECT_EQ(g.parcels.size(), 1u);
    EXPECT_EQ(g.parcels[0]["symbol"], "BBB");
    // BBB's open parcel costs 3 × 50 × 1.5 = 225.
    EXPECT_DOUBLE_EQ(g.parcels[0]["cost_base"].get<double>(), 225.0);
    // AAA's 10 × (120 − 100) = 200 plus OIL's −50, in US dollars.
    EXPECT_DOUBLE_EQ(g.computed_pnl, 150.0);
    EXPECT_EQ(g.reconciles, true);  // 150.00 against 150.01: under two cents

    l.stated->closed_profit = 150.05;
    // 150.05 is five cents from 150.00, past the two-cent tolerance.
    EXPECT_EQ(pack_of(l, usd_at(1.55), "streams").reconciles, false);
    l.stated.reset();
    // With no stated figure there is nothing to compare, so reconciles is unknown rather than
    // false.
    EXPECT_EQ(pack_of(l, usd_at(1.55), "streams").reconciles, std::nullopt);
}

TEST(TaxPack, AnAudAccountsDividendsComeFromItsOwnRows) {
    // An AUD account at rate 1.0: its parcels need no conversion.
    Ledger l = ledger_of({txn("VAS", "2023-08-01", "BUY", 10, 90, "AUD", 1.0),
                          txn("VAS", "2024-08-01", "SELL", 4, 100, "AUD", 1.0)},
                         "AUD", "commsec");
    l.cash.emplace_back("2024-10-15", "DIVIDEND", 12.5, "AUD", "Dividend");
    l.cash.emplace_back("2025-01-15", "DIVIDEND", 13.25, "AUD", "Dividend");
    l.cash.emplace_back("2024-09-01", "FEE", -9.5, "AUD", "Brokerage");
    // An empty rate table, since nothing here needs converting.
    Pack g = pack_of(l, fxrates::Table(), "aud");
    ASSERT_NE(g.find("FY2025"), nullptr);
    const Year& y = *g.find("FY2025");
    // Both dividends fall between 1 July 2024 and 30 June 2025: 12.5 + 13.25 = 25.75.
    EXPECT_EQ(y.div_n, 2);
    EXPECT_DOUBLE_EQ(y.div_net, 25.75);
    EXPECT_EQ(y.div_wht, std::nullopt);  // the log does not say; not a zero
    ASSERT_EQ(y.fees.size(), 1u);
    EXPECT_EQ(y.fees[0].kind, "Brokerage");
    // The fee keeps its sign and its description as its kind.
    EXPECT_EQ(y.fees[0].amount, -9.5);
    EXPECT_EQ(g.currency, "AUD");
    // With no USD account and no prices, there is no rate and no unrealised valuation.
    EXPECT_EQ(g.fx, std::nullopt);
    EXPECT_EQ(g.unrealised["ok"], false);

    std::string page = tax_page::page(g, "FY2025", Json::object());
    EXPECT_NE(page.find("Net received (2 payments)</td><td>25.75"), std::string::npos);
    EXPECT_NE(page.find("not stated in this account's log"), std::string::npos);
    EXPECT_NE(page.find("<span>statement n/a</span>"), std::string::npos);  // nothing stated is not a stated zero

    // Its working papers speak of an AUD account: no translation, no foreign-currency wording.
    fs::path pdf = root() / "aud" / working_papers::file_name("FY2025");
    working_papers::build_pdf(g, "FY2025", pdf);
    auto run = testing::run_program("/usr/bin/pdftotext", {"-layout", pdf.string(), "-"});
    ASSERT_EQ(run.status, 0) << run.output;
    // AUD 40.00 is the computed closed profit, 4 sold at 100 against a cost of 90.
    for (const char* said : {"Closed-position profit, computed", "AUD 40.00", "5 Fees and adjustments", "Brokerage",
                             "Wash sales"})
        EXPECT_NE(run.output.find(said), std::string::npos) << said << "\n" << run.output;
    for (const char* unsaid : {"USD", "Division 775", "Currency translation", "as reported by the broker"})
        EXPECT_EQ(run.output.find(unsaid), std::string::npos) << unsaid;
}

// Several years of trading in forty names, sold in pieces at gains and losses: the pack and the
// portfolio page's capital-gains section read the same rows and must agree to the cent.
TEST(TaxPack, EveryYearAgreesWithThePortfolioPageToTheCent) {
    // A fixed seed makes the 1,500 trades the same on every run.
    std::mt19937 rng(7);
    std::vector<Txn> txns;
    std::vector<double> held(40, 0.0);
    for (int i = 0; i < 1500; ++i) {
        int s = static_cast<int>(rng() % 40);
        std::string symbol = "S" + std::to_string(s);
        // Trades fall two days apart from 2019-07-01, spread over several financial years.
        std::string date = dates::iso(dates::add_days(day("2019-07-01"), i * 2));
        double price = 10.0 + static_cast<double>(rng() % 9000) / 100.0;
        // Prices run from 10.00 to 99.99 and rates from 1.300 to 1.599, so each trade converts at
        // a different rate.
        double rate = 1.3 + static_cast<double>(rng() % 300) / 1000.0;
        // A sale comes only when more than 5 are held, about one time in three, and takes half the
        // holding rounded down, so nothing is sold short.
        if (held[static_cast<std::size_t>(s)] > 5 && rng() % 3 == 0) {
            double qty = std::floor(held[static_cast<std::size_t>(s)] / 2);
            held[static_cast<std::size_t>(s)] -= qty;
            txns.push_back(txn(symbol, date, "SELL", qty, price, "USD", rate));
        } else {
            double qty = 1 + rng() % 20;
            held[static_cast<std::size_t>(s)] += qty;
            txns.push_back(txn(symbol, date, "BUY", qty, price, "USD", rate));
        }
    }
    Ledger l = ledger_of(std::move(txns));
    fxrates::Table rates = usd_at(1.5);
    Options smsf;
    smsf.entity = "SMSF";
    Pack g = pack_of(l, rates, "agree", smsf);
    ASSERT_GE(g.fys.size(), 5u);

    // Reopens the file pack_of built, so the pack and the portfolio page read the same rows.
    sqlite::Connection db = taxengine::open_db(root() / "agree.sqlite");
    portfolio::Options po;
    po.entity = "SMSF";
    po.today = "2026-03-07";
    Json figures = portfolio::gather(db, rates, l, po);
    // The portfolio page gives one cgt entry per year, the same count as the pack's years.
    ASSERT_EQ(figures["cgt"].size(), g.fys.size());
    for (const Json& year : figures["cgt"]) {
        std::string fy = year["financial_year"];
        SCOPED_TRACE(fy);
        ASSERT_NE(g.find(fy), nullptr);
        EXPECT_EQ(taxengine::to_json(g.find(fy)->cgt), year);
        double gains = 0.0;
        // The disposal table adds up to the summary; the summary rounds each of its three lines.
        for (double gain : g.find(fy)->disposals.gross_gain) gains += gain;
        // Three lines each rounded by up to half a cent bound the gap at 0.015.
        EXPECT_NEAR(gains, year["discountable_gains"].get<double>() + year["other_gains"].get<double>() -
                               year["capital_losses"].get<double>() - year["amit_excess_gain"].get<double>(),
                    0.015);
    }
}

TEST(TaxPage, SectionsNamesAndYearsAreWhatTheRecordHolds) {
    // An outside name carrying HTML tags, bought in FY2023 and sold in FY2024 and FY2025.
    Ledger l = ledger_of({txn("<b>X</b>", "2022-08-01", "BUY", 10, 10, "USD", 1.5),
                          txn("<b>X</b>", "2023-08-02", "SELL", 5, 12, "USD", 1.5),
                          txn("<b>X</b>", "2024-08-02", "SELL", 2, 8, "USD", 1.5)});
    Pack g = pack_of(l, usd_at(1.5), "page");
    // Set directly on the pack; the page reads the basis from here.
    g.basis["FY2025"] = {{"basis", "revenue"}};
    std::string page = tax_page::page(g, "FY2025", Json::object());

    EXPECT_EQ(page.find("<b>X</b>"), std::string::npos);  // an outside name is escaped everywhere
    EXPECT_NE(page.find("&lt;b&gt;X&lt;/b&gt;"), std::string::npos);
    EXPECT_NE(page.find("You recorded revenue account for FY2025"), std::string::npos);
    // The year asked for, and a picker offering the other.
    EXPECT_NE(page.find("<h2>Capital gains, FY2025</h2>"), std::string::npos);
    // Only the chosen year's capital-gains section is drawn.
    EXPECT_EQ(page.find("Capital gains, FY2024"), std::string::npos);
    EXPECT_NE(page.find("<option value=\"FY2025\" selected>"), std::string::npos);
    EXPECT_NE(page.find("<option value=\"FY2024\">"), std::string::npos);
    EXPECT_TRUE(tax_page::has_year(g, "FY2024"));
    EXPECT_FALSE(tax_page::has_year(g, "FY2019"));
    // The section anchors the page's links point at.
    for (const char* id : {"a-pdf", "a-other", "a-open", "a-unreal"}) EXPECT_NE(page.find(std::string("id=\"") + id), std::string::npos) << id;

    Ledger holder = ledger_of({txn("HOLD", "2024-01-02", "BUY", 3, 10, "USD", 1.5)});
    Pack none = pack_of(holder, usd_at(1.5), "none");
    EXPECT_TRUE(none.fys.empty());
    // HOLD is bought and never sold, so the pack has no years and this shorter page is used.
    std::string short_page = tax_page::no_disposals_page(none);
    EXPECT_NE(short_page.find("This account holds 1 open parcels and has not sold any of them."), std::string::npos);
}

TEST(TaxPack, TheConsoleCommandWritesTheYearAsked) {
    fs::path home = root() / "tax-command";
    fs::remove_all(home);
    // A fresh home whose data folder holds an eToro workbook and a CSV of AUD/USD rates.
    fs::create_directories(home / "data");
    testing::write_etoro(home / "data" / "etoro-statement.xlsx", testing::sample_statement());
    write_file_atomic(home / "data" / "fx_aud_usd.csv", "date,rate\n2022-06-01,1.45\n2023-06-01,1.50\n2024-06-01,1.52\n");
    // The child process finds this home through BRELVIK_ROOT.
    const std::map<std::string, std::string> env = {{"BRELVIK_ROOT", home.string()}};

    auto run = testing::run_brelvik({"tax", "--no-open", "--fy", "FY2024"}, env);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("Reading statement and tax parcels..."), std::string::npos);
    EXPECT_EQ(run.output.find("still in progress"), std::string::npos) << run.output;  // the year was asked for
    EXPECT_NE(read_file(home / "reports" / "tax.html").find("<h2>Capital gains, FY2024</h2>"), std::string::npos);
    EXPECT_NE(run.output.find("Building Tax working papers FY2024.pdf..."), std::string::npos);
    EXPECT_TRUE(fs::exists(home / "reports" / "Tax working papers FY2024.pdf"));
    // --all-years writes one PDF for each year with activity.
    auto all = testing::run_brelvik({"tax", "--no-open", "--all-years"}, env);
    EXPECT_EQ(all.status, 0) << all.output;
    for (const char* fy : {"FY2023", "FY2025"}) EXPECT_TRUE(fs::exists(home / "reports" / working_papers::file_name(fy))) << fy;

    auto wrong = testing::run_brelvik({"tax", "--no-open", "--fy", "FY2011"}, env);
    // A year with no activity exits with status 1 and lists the years that are available.
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.output.find("FY2011 has no activity. Available: FY2023, FY2024, FY2025"), std::string::npos) << wrong.output;
    fs::remove_all(home);
}

TEST(TaxPage, TheCapitalGainsTableAddsUpWhenLossesAreCarriedForward) {
    // 300 of gain under twelve months against 500 of losses: 300 applied, 200 carried forward.
    Ledger l = ledger_of({txn("UP", "2023-08-01", "BUY", 10, 100, "AUD", 1.0), txn("UP", "2023-09-01", "SELL", 10, 130, "AUD", 1.0),
                          txn("DOWN", "2023-08-01", "BUY", 10, 100, "AUD", 1.0), txn("DOWN", "2023-09-01", "SELL", 10, 50, "AUD", 1.0)},
                         "AUD", "commsec");
    Pack g = pack_of(l, fxrates::Table(), "carried");
    std::string page = tax_page::page(g, "FY2024", Json::object());
    // Both positions are held one month: UP gains 10 × (130 − 100) = 300, DOWN loses 10 × (100 −
    // 50) = 500.
    EXPECT_NE(page.find("<td>Gross other gains, held under 12 months</td><td>300.00</td>"), std::string::npos);
    // The literal is split so the hex escape ends before "300"; otherwise its digits would be read
    // as part of the escape.
    EXPECT_NE(page.find("<td>Capital losses applied</td><td class=\"db\">\xE2\x88\x92" "300.00</td>"), std::string::npos);
    EXPECT_NE(page.find("<td>Net capital gain</td><td>0.00</td>"), std::string::npos);
    // 500 of losses less the 300 applied leaves 200 carried forward.
    EXPECT_NE(page.find("Net capital loss carried forward: AUD 200.00."), std::string::npos);
}

TEST(TaxPack, AnUnansweredTransferOutIsNoDisposalAndAsksForTheAnswer) {
    Ledger l = ledger_of({txn("AAA", "2023-08-01", "BUY", 10, 100, "USD", 1.5),
                          txn("AAA", "2024-09-02", "SELL", 4, 120, "USD", 1.6),
                          txn("AAA", "2024-10-01", "TRANSFER_OUT", 6, 0, "USD", 1.6)});
    Pack g = pack_of(l, usd_at(1.55), "transfer");
    ASSERT_EQ(g.fys, std::vector<std::string>{"FY2025"});
    EXPECT_EQ(g.find("FY2025")->disposals.symbol, std::vector<std::string>{"AAA"});  // the sale alone
    // The 6 transferred units' cost base is not counted as a loss.
    EXPECT_EQ(g.find("FY2025")->cgt.capital_losses, 0.0);  // no loss of the whole cost base
    ASSERT_EQ(g.transfers.size(), 1u);
    std::string page = tax_page::page(g, "FY2025", Json::object());
    EXPECT_NE(page.find("<h2>Transfers that need your answer</h2>"), std::string::npos);
    // The page quotes the pack's own if_disposal wording, escaped.
    EXPECT_NE(page.find(html_escape(g.transfers[0]["if_disposal"].get<std::string>())), std::string::npos);
    EXPECT_NE(page.find("href=\"#a-transfers\""), std::string::npos);
}

TEST(WorkingPapers, EverySectionInOrderWithThePagesFigures) {
    // A name with ampersand and angle brackets, which the PDF must print as written.
    Ledger l = ledger_of({txn("A&B<C>", "2023-08-01", "BUY", 10, 100, "USD", 1.5),
                          txn("A&B<C>", "2024-09-02", "SELL", 4, 120, "USD", 1.6),
                          txn("LOSS", "2024-01-02", "BUY", 5, 100, "USD", 1.5),
                          txn("LOSS", "2024-10-02", "SELL", 5, 60, "USD", 1.5)});
    Pack g = pack_of(l, usd_at(1.55), "papers");
    fs::path pdf = root() / "papers" / working_papers::file_name("FY2025");
    working_papers::build_pdf(g, "FY2025", pdf);
    EXPECT_EQ(pdf.filename(), "Tax working papers FY2025.pdf");

    auto read = [&](std::vector<std::string> args) {
        auto run = testing::run_program(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
        EXPECT_EQ(run.status, 0) << run.output;
        return run.output;
    };
    std::string info = read({"/usr/bin/pdfinfo", pdf.string()});
    EXPECT_NE(info.find("Title:           Tax working papers FY2025"), std::string::npos) << info;
    EXPECT_NE(info.find("Author:          Brelvik"), std::string::npos);
    std::string text = read({"/usr/bin/pdftotext", "-layout", pdf.string(), "-"});
    // Each heading is searched from the previous one's position, so the headings must appear in
    // this order.
    std::size_t at = 0;
    // The reader closes up the non-breaking space between a section's number and its words.
    for (const char* h : {"Basis of preparation", "1 Capital gains", "2 Disposals in detail", "3 Contracts for difference",
                          "4 Dividend income and withholding tax", "6 Open parcels", "7 For your attention",
                          "8 What is not modelled", "not tax advice"}) {
        std::size_t found = text.find(h, at);
        EXPECT_NE(found, std::string::npos) << h << "\n" << text;
        if (found != std::string::npos) at = found;
    }
    EXPECT_EQ(text.find("5 Fees"), std::string::npos);  // no charges: no section 5, and 6 keeps its number
    EXPECT_NE(text.find("A&B<C>"), std::string::npos);  // an outside name printed as written
    // Section 1 carries the page's own figures.
    EXPECT_NE(text.find(pdfshell::money(g.find("FY2025")->cgt.net_capital_gain)), std::string::npos);
    EXPECT_NE(text.find("Net capital gain"), std::string::npos);
    EXPECT_NE(text.find("Division 775"), std::string::npos);  // a USD account is worded as one
    // FY2011 is not among the pack's years, so no PDF can be built for it.
    EXPECT_THROW(working_papers::build_pdf(g, "FY2011", root() / "none.pdf"), ValueError);
    EXPECT_EQ(text.find("Schedule"), std::string::npos);  // no prices reached it: no schedule page

    // With today's prices the schedule follows section 8, naming what could not be priced.
    Json parcels = g.parcels;
    // GONE is added with no price, so the schedule must name it as unpriced.
    parcels.push_back({{"symbol", "GONE"}, {"acquired_date", "2024-01-02"}, {"quantity_left", 1.0}, {"cost_base", 9.0}});
    g.unrealised = unrealised_schedule(parcels, Json{{"A&B<C>", 130.0}}, 1.5, "INDIVIDUAL", day("2025-03-01"));
    working_papers::build_pdf(g, "FY2025", pdf);
    text = read({"/usr/bin/pdftotext", "-layout", pdf.string(), "-"});
    std::size_t schedule = text.find("Schedule \xE2\x80\x94 unrealised position");
    EXPECT_LT(text.find("8 What is not modelled"), schedule) << text;
    EXPECT_LT(schedule, text.find("Prepared by a personal record-keeping tool"));
    std::size_t unpriced = text.find("zeroed: GONE.", schedule);  // the sentence may wrap before it
    EXPECT_NE(unpriced, std::string::npos) << text;
    EXPECT_LT(text.find("Unpriced and", schedule), unpriced);

    // Written again only when the figures it was made from change; otherwise the bytes stay.
    fs::path folder = root() / "papers-kept";
    fs::remove_all(folder);
    // ensure returns true when it writes the file.
    EXPECT_TRUE(working_papers::ensure(g, "FY2025", folder));
    std::string first = read_file(folder / working_papers::file_name("FY2025"));
    g.generated_iso = "2031-01-01 09:00";  // a later build of the same figures
    EXPECT_FALSE(working_papers::ensure(g, "FY2025", folder));
    EXPECT_EQ(read_file(folder / working_papers::file_name("FY2025")), first);
    g.years["FY2025"].div_n = 3;  // a figure changed since, say by an import
    EXPECT_TRUE(working_papers::ensure(g, "FY2025", folder));
    EXPECT_NE(read_file(folder / working_papers::file_name("FY2025")), first);
    // Maps each year that has a PDF in the folder to its file name.
    EXPECT_EQ(working_papers::existing(g, folder), (Json{{"FY2025", "Tax working papers FY2025.pdf"}}));
}

TEST(TaxPack, WithoutTheDatabaseItSaysWhatToDo) {
    Ledger l = ledger_of({});
    try {
        // A missing database raises ValueError telling the user what is missing, rather than
        // creating a file.
        gather(l, root() / "missing.sqlite", fxrates::Table());
        ADD_FAILURE() << "gathered";
    } catch (const ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("portfolio.sqlite not found"), std::string::npos);
    }
}

}  // namespace
}  // namespace brelvik::tax
