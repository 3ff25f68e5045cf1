/*
 * Exercises the account database layer. rows() turns a ledger into typed rows, resolves an
 * exchange rate for each and counts what it converted, substituted or dropped; build() writes
 * accounts, instruments and transactions into an SQLite file and rebuilds the parcels; ensure()
 * repopulates only when its inputs or the file have changed. The cases check that rows saved into
 * the file outside a build (decisions, reviews, cost base adjustments, corporate actions) outlive
 * each population, that a failed build leaves the previous file with no temporary beside it, and
 * that the console command both loads and compares.
 */
#include "tax/accountdb.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "account/brokers.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/sqlite.hpp"
#include "core/workspace.hpp"
#include "fixtures/process.hpp"
#include "fixtures/workbooks.hpp"
#include "tax/amit_adjustments.hpp"
#include "tax/corporate_actions.hpp"

namespace brelvik::accountdb {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using sqlite::Connection;

// Scratch files such as fx.csv and ensure.sqlite are written under this directory.
fs::path root() { return fs::path(std::getenv("BRELVIK_ROOT")); }

// Builds a transaction with the sixth field fixed at 0.0; the stream defaults to shares, and the
// ratio stays unset unless given, as it is for the split below.
Txn txn(std::string symbol, std::string date, std::string type, double qty, double price, std::string currency,
        double rate, std::string stream = "SHARES", std::optional<double> ratio = std::nullopt) {
    return Txn{std::move(symbol), std::move(date), std::move(type), qty, price, 0.0, std::move(currency), rate,
               std::move(stream), ratio};
}

Ledger ledger_of(std::vector<Txn> txns, std::string broker = "etoro", std::string currency = "USD") {
    Ledger l;
    l.broker = std::move(broker);
    l.currency = std::move(currency);
    l.txns = std::move(txns);
    return l;
}

// Makes a one-point table for USD and EUR with the same start date, so every later date resolves
// to that one rate, as the cases below rely on.
fxrates::Table usd_from(const char* first, double rate) {
    fxrates::Table t;
    t.series["USD"] = {{*dates::parse_iso(first)}, {rate}};
    t.series["EUR"] = {{*dates::parse_iso(first)}, {1.6}};
    return t;
}

// Two USD points read from a CSV on disk, so the series begins on 2020-01-02 and an earlier trade
// has no rate of its own.
fxrates::Table usd_series() {
    fs::path p = root() / "fx.csv";
    std::ofstream(p) << "date,rate\n2020-01-02,1.43\n2021-01-04,1.30\n";
    return fxrates::usd_file(p);
}

// Returns the message of the Unconvertible that rows() throws; if it throws none, records a
// failure and returns an empty string.
std::string unconvertible_message(const Ledger& l, const fxrates::Table& rates) {
    try {
        rows(l, rates);
    } catch (const Unconvertible& e) {
        EXPECT_EQ(e.kind(), "Unconvertible");
        return e.what();
    }
    ADD_FAILURE() << "no Unconvertible";
    return "";
}

TEST(AccountDb, RatesAreResolvedPerRow) {
    fxrates::Table table = usd_from("2020-01-02", 1.45);
    Ledger l = ledger_of({
        txn("AAPL", "2021-03-01", "BUY", 1, 100, "USD", 1.5152),
        txn("AAPL", "2021-03-02", "BUY", 1, 100, "USD", 1.0),
        txn("AAPL", "2021-03-03", "BUY", 1, 100, "", 1.0),
        txn("BHP.AX", "2021-03-04", "BUY", 1, 40, "AUD", 1.7),
        txn("AAPL", "2021-03-05", "SPLIT", 0, 0, "USD", 1.7, "SHARES", 4.0),
        txn("SAP.DE", "2021-03-06", "BUY", 1, 100, "eur", std::nan("")),
    });
    // All six rows are kept; the split counts as corporate and the other five as converted, the
    // AUD trade included.
    Rows r = rows(l, table);
    ASSERT_EQ(r.txns.size(), 6u);
    EXPECT_DOUBLE_EQ(r.txns[0].fx_rate, 1.5152);  // the reader's own lookup is trusted
    EXPECT_DOUBLE_EQ(r.txns[1].fx_rate, 1.45);    // exactly 1.0 on a foreign trade is asked for
    EXPECT_DOUBLE_EQ(r.txns[2].fx_rate, 1.45);    // no currency is the account's, and priced so
    EXPECT_EQ(r.txns[2].trade_currency, "USD");
    // A trade in AUD, the reporting currency, takes the rate 1.0 whatever rate was supplied.
    EXPECT_DOUBLE_EQ(r.txns[3].fx_rate, 1.0);
    // The split is corporate, so it also takes 1.0.
    EXPECT_DOUBLE_EQ(r.txns[4].fx_rate, 1.0);
    // Lower-case "eur" is matched to the EUR series, and the NaN rate is replaced from that
    // series.
    EXPECT_DOUBLE_EQ(r.txns[5].fx_rate, 1.6);
    EXPECT_EQ(r.stats.converted, 5);
    EXPECT_EQ(r.stats.corporate, 1);
    EXPECT_EQ(r.stats.substituted, 0);
}

TEST(AccountDb, UnconvertibleSaysWhatTheRateFilesCover) {
    Ledger early = ledger_of({txn("AAPL", "2019-06-03", "BUY", 1, 100, "USD", 1.0)});
    auto msg = unconvertible_message(early, usd_from("2020-01-02", 1.45));
    // 2019-06-03 lies before the only USD point, so no rate can be resolved and the message names
    // the date the series starts.
    EXPECT_THAT(msg, StartsWith("AAPL traded on 2019-06-03 in USD, and the USD/AUD series on disk starts on 2020-01-02"));
    EXPECT_THAT(msg, HasSubstr("would put a USD figure in an AUD column."));

    Ledger yen = ledger_of({txn("7203.T", "2021-06-03", "BUY", 1, 100, "JPY", 1.0)});
    msg = unconvertible_message(yen, usd_from("2020-01-02", 1.45));
    EXPECT_THAT(msg, HasSubstr("and there is no JPY/AUD series on disk."));
    // The message lists the currencies that do have series; an empty table gives an empty list.
    EXPECT_THAT(msg, HasSubstr("Available: EUR, USD."));
    msg = unconvertible_message(yen, fxrates::Table());
    EXPECT_THAT(msg, HasSubstr("Available: ."));

    // The tables answer nothing before a series starts; a reader that carried its series' first
    // rate for such a day (the eToro statement's rule) has it kept, counted and said.
    EXPECT_THAT(unconvertible_message(early, usd_series()), HasSubstr("series on disk starts on 2020-01-02"));
    // The supplied 1.43 equals the first rate of the series, so this carried rate is accepted for
    // a day before the series begins.
    Ledger carried = ledger_of({txn("AAPL", "2019-06-03", "BUY", 1, 100, "USD", 1.43)});
    Rows r = rows(carried, usd_series());
    EXPECT_DOUBLE_EQ(r.txns[0].fx_rate, 1.43);
    EXPECT_EQ(r.stats.substituted, 1);
    auto note = substitute_note(r.stats);
    ASSERT_TRUE(note);
    // The note counts the substituted trades and names the date the series starts.
    EXPECT_EQ(*note, "1 trade dated before 2020-01-02, when the USD/AUD rate series on disk begins, carries a "
                     "substitute rate rather than one of its own day, so its AUD cost base is less certain than "
                     "the rest.");
    EXPECT_EQ(to_json(r.stats)["substitute_note"], *note);
    // AUD is listed even for an empty table, and the series on disk adds USD.
    EXPECT_THAT(convertible(usd_series()), ::testing::ElementsAre("AUD", "USD"));
    EXPECT_THAT(convertible(fxrates::Table()), ::testing::ElementsAre("AUD"));
}

TEST(AccountDb, ContractsForDifferenceAreCountedAndDropped) {
    Ledger l = ledger_of({
        txn("AAPL", "2021-03-01", "BUY", 1, 100, "USD", 1.5),
        txn("AAPL", "2021-04-01", "SELL", 1, 110, "USD", 1.5),
        txn("BTC", "2021-03-01", "BUY", 1, 100, "USD", 1.5, "crypto"),
        txn("OIL", "2021-03-01", "BUY", 1, 100, "USD", 1.5, "CFD"),
        txn("OIL", "2021-03-02", "SELL", 1, 100, "USD", 1.5, "CFD"),
        txn("GOLD", "2021-03-01", "BUY", 1, 100, "USD", 1.5, "CFD"),
    });
    Rows r = rows(l);
    // The three CFD rows are counted and dropped, which leaves two share trades and one crypto
    // trade.
    EXPECT_EQ(r.txns.size(), 3u);
    EXPECT_EQ(r.stats.SHARES, 2);
    EXPECT_EQ(r.stats.CRYPTO, 1);
    EXPECT_EQ(r.stats.CFD, 3);
    EXPECT_EQ(r.stats.dropped_cfd, 3);
    // The lower-case stream "crypto" is stored upper-case.
    EXPECT_EQ(r.instruments.at("BTC").stream, "CRYPTO");
    // Dropped CFD symbols get no instrument entry.
    EXPECT_FALSE(r.instruments.count("OIL"));
}

TEST(AccountDb, BuildWritesAccountsInstrumentsAndRowsInReplayOrder) {
    fs::path db = workspace::DEFAULT().path("portfolio.sqlite");
    // The SELL is listed before the BUY on the same day; the table stores them in replay order,
    // BUY first, so the sale draws on the parcel.
    Ledger l = ledger_of({
                             txn("XYZ", "2021-03-01", "SELL", 1, 12, "AUD", 1.0),
                             txn("XYZ", "2021-03-01", "BUY", 2, 10, "AUD", 1.0),
                         },
                         "commsec", "AUD");
    l.names["XYZ"] = std::string(100, 'N');
    Stats s = build(db, l, "SMSF", fxrates::Table());
    ASSERT_TRUE(s.rebuilt);
    // One parcel comes from the BUY of 2 and one disposal from the SELL of 1.
    EXPECT_EQ(s.rebuilt->parcels, 1);
    EXPECT_EQ(s.rebuilt->disposals, 1);
    Connection c(db, sqlite::Open::ReadOnly);
    auto q = c.prepare("SELECT txn_type, source, account_id FROM transactions ORDER BY txn_id");
    std::vector<std::string> seen;
    while (q.step()) seen.push_back(q.text(0) + " " + q.text(1) + " " + std::to_string(q.integer(2)));
    // The source is the broker code upper-cased, and both rows belong to account 1.
    EXPECT_THAT(seen, ::testing::ElementsAre("BUY COMMSEC 1", "SELL COMMSEC 1"));
    auto a = c.prepare("SELECT label, entity_type FROM accounts ORDER BY account_id");
    ASSERT_TRUE(a.step());
    // A build creates two accounts, one for shares and ETFs and one for crypto, each labelled with
    // the broker code.
    EXPECT_EQ(a.text(0), "commsec shares & ETFs");
    EXPECT_EQ(a.text(1), "SMSF");
    ASSERT_TRUE(a.step());
    EXPECT_EQ(a.text(0), "commsec crypto");
    auto i = c.prepare("SELECT name, currency, asset_class FROM instruments");
    ASSERT_TRUE(i.step());
    // The 100-character name is stored cut to 80.
    EXPECT_EQ(i.text(0), std::string(80, 'N'));
    EXPECT_EQ(i.text(1), "AUD");
    EXPECT_EQ(i.text(2), "EQUITY");
    // No file with the .building suffix remains beside the database.
    EXPECT_FALSE(fs::exists(db.string() + ".building"));

    // An empty account still gives both accounts and nothing else.
    Stats empty = build(db, ledger_of({}), "INDIVIDUAL", fxrates::Table());
    EXPECT_EQ(empty.rebuilt->parcels, 0);
    Connection after(db, sqlite::Open::ReadOnly);
    auto n = after.prepare("SELECT (SELECT COUNT(*) FROM accounts), (SELECT COUNT(*) FROM instruments), "
                           "(SELECT COUNT(*) FROM transactions)");
    ASSERT_TRUE(n.step());
    EXPECT_EQ(n.integer(0), 2);
    EXPECT_EQ(n.integer(1), 0);
    EXPECT_EQ(n.integer(2), 0);
    // A known broker code maps to its display form, an empty code to "imported", and an unknown
    // code is left as given.
    EXPECT_EQ(brokers::display_name("ETORO"), "eToro");
    EXPECT_EQ(brokers::display_name(""), "imported");
    EXPECT_EQ(brokers::display_name("commsec"), "commsec");
}

TEST(AccountDb, OwnRowsSurviveEveryPopulationWithTheirIds) {
    fs::path db = workspace::DEFAULT().path("portfolio.sqlite");
    Ledger l = ledger_of({txn("VAS.AX", "2020-03-02", "BUY", 10, 80, "AUD", 1.0)}, "etoro", "AUD");
    build(db, l, "INDIVIDUAL", fxrates::Table());
    {
        // The decision and review rows are written through the tax engine's connection, outside
        // any build.
        auto c = taxengine::open_db(db);
        c.prepare("INSERT INTO decisions (decision_id, symbol, action, thesis, falsifier) VALUES (?, ?, ?, ?, ?)")
            .run(7, "VAS.AX", "HOLD", "cheap", "earnings fall");
        // A decision about the whole portfolio names no instrument.
        c.exec("PRAGMA foreign_keys = OFF");
        c.prepare("INSERT INTO decisions (decision_id, symbol, action, thesis, falsifier) VALUES (?, ?, ?, ?, ?)")
            .run(9, "WHOLE PORTFOLIO", "HOLD", "stay the course", "a drawdown over 30%");
        c.prepare("INSERT INTO decision_reviews (review_id, decision_id, lesson) VALUES (?, ?, ?)")
            .run(3, 7, "patience");
    }
    // The adjustment is recorded once and must be applied again by each of the ten rebuilds that
    // follow.
    amit_adjustments::record("VAS.AX", "FY2020", -100.0, "AMMA 2020");
    for (int round = 0; round < 10; ++round) {
        Stats s = build(db, l, "INDIVIDUAL", fxrates::Table());
        EXPECT_EQ(s.rebuilt->amit_applied, 1);  // applied by the rebuild of the same build
    }
    Connection c(db, sqlite::Open::ReadOnly);
    auto q = c.prepare("SELECT decision_id, symbol FROM decisions ORDER BY decision_id");
    std::vector<std::string> seen;
    while (q.step()) seen.push_back(std::to_string(q.integer(0)) + " " + q.text(1));
    // Both decisions keep their ids through ten populations, including the one whose symbol
    // matches no instrument.
    EXPECT_THAT(seen, ::testing::ElementsAre("7 VAS.AX", "9 WHOLE PORTFOLIO"));
    auto r = c.prepare("SELECT review_id, decision_id FROM decision_reviews");
    ASSERT_TRUE(r.step());
    EXPECT_EQ(r.integer(0), 3);
    EXPECT_EQ(r.integer(1), 7);
    EXPECT_EQ(amit_adjustments::all_rows().size(), 1u);
}

TEST(AccountDb, SavedRowsMeetTheNewSchemaByColumnName) {
    fs::path db = workspace::DEFAULT().path("portfolio.sqlite");
    fs::create_directories(db.parent_path());
    {
        // An older file: its own table lacks today's columns and has one since dropped, in
        // another order, and a hostile value that must stay a value.
        Connection old(db);
        // The columns are in another order than in the current table, with an extra legacy column
        // and without source and note.
        old.exec("CREATE TABLE amit_adjustments (created_at TEXT, amount_aud REAL, financial_year TEXT, "
                 "symbol TEXT, legacy TEXT)");
        old.prepare("INSERT INTO amit_adjustments VALUES (?, ?, ?, ?, ?)")
            .run("2025-01-01T00:00:00", -50.0, "FY2024", "X'); DROP TABLE decisions; --", "old");
    }
    build(db, ledger_of({}), "INDIVIDUAL", fxrates::Table());
    Connection c(db, sqlite::Open::ReadOnly);
    auto q = c.prepare("SELECT symbol, financial_year, amount_aud, source, note FROM amit_adjustments");
    ASSERT_TRUE(q.step());
    // The text that looks like SQL is stored and read back unchanged.
    EXPECT_EQ(q.text(0), "X'); DROP TABLE decisions; --");
    EXPECT_EQ(q.text(1), "FY2024");
    EXPECT_DOUBLE_EQ(q.real(2), -50.0);
    EXPECT_TRUE(q.is_null(3));
    EXPECT_TRUE(q.is_null(4));
    EXPECT_TRUE(c.has_table("decisions"));
}

TEST(AccountDb, AFailedBuildLeavesTheOldFile) {
    fs::path db = workspace::DEFAULT().path("portfolio.sqlite");
    Ledger good = ledger_of({txn("XYZ", "2021-03-01", "BUY", 2, 10, "AUD", 1.0)}, "etoro", "AUD");
    build(db, good, "INDIVIDUAL", fxrates::Table());
    // Recorded after the good build, this row must still be there when both later builds fail.
    corporate_actions::record("XYZ", "2021-06-01", "2 for 1");
    // A rebuild that refuses: a sale beyond the holding no longer does (it is recorded), a day
    // that is no date still does.
    Ledger undated = ledger_of({txn("XYZ", "2021-13-40", "SELL", 5, 10, "AUD", 1.0)}, "etoro", "AUD");
    // A 13th month makes the date invalid, so the build throws before replacing the file.
    EXPECT_THROW(build(db, undated, "INDIVIDUAL", fxrates::Table()), ValueError);
    Ledger unpriced = ledger_of({txn("XYZ", "2021-03-01", "BUY", 5, 10, "JPY", 1.0)}, "etoro", "AUD");
    // A JPY trade with no rate table cannot be converted, so this build throws too.
    EXPECT_THROW(build(db, unpriced, "INDIVIDUAL", fxrates::Table()), Unconvertible);
    Connection c(db, sqlite::Open::ReadOnly);
    auto q = c.prepare("SELECT txn_type FROM transactions");
    ASSERT_TRUE(q.step());
    // The file still holds the single BUY from the good build.
    EXPECT_EQ(q.text(0), "BUY");
    EXPECT_EQ(corporate_actions::all_rows().size(), 1u);
    EXPECT_FALSE(fs::exists(db.string() + ".building"));
}

TEST(AccountDb, ARecordSavedDuringAPopulationSurvivesIt) {
    fs::path db = workspace::DEFAULT().path("portfolio.sqlite");
    std::vector<Txn> many;
    // 400 buys spread over 40 symbols, S0 to S39.
    for (int i = 0; i < 400; ++i) many.push_back(txn("S" + std::to_string(i % 40), "2021-03-01", "BUY", 1, 10, "AUD", 1.0));
    Ledger l = ledger_of(many, "etoro", "AUD");
    build(db, l, "INDIVIDUAL", fxrates::Table());
    // This thread records 30 adjustments, FY2001 to FY2030, while the 15 builds run, and every one
    // must be present afterwards.
    std::thread writer([] {
        for (int year = 2001; year < 2031; ++year) amit_adjustments::record("S1", "FY" + std::to_string(year), -1.0);
    });
    for (int round = 0; round < 15; ++round) build(db, l, "INDIVIDUAL", fxrates::Table());
    writer.join();
    EXPECT_EQ(amit_adjustments::all_rows().size(), 30u);
}

TEST(AccountDb, ConsoleCommandBuildsAndChecksBothRoutes) {
    // With no statement in the workspace, the plain command fails with status 1, while --check
    // succeeds and says there is nothing to compare.
    auto none = testing::run_brelvik({"accountdb"});
    EXPECT_EQ(none.status, 1);
    EXPECT_THAT(none.output, HasSubstr("No account loaded."));
    auto nothing = testing::run_brelvik({"accountdb", "--check"});
    EXPECT_EQ(nothing.status, 0);
    EXPECT_THAT(nothing.output, HasSubstr("no eToro statement to compare against"));

    fs::path data = workspace::DEFAULT().user_root;
    fs::create_directories(data);
    // A sample statement and a two-point AUD/USD rate file give both routes something to work on.
    testing::write_etoro(data / "eToroAccountStatement.xlsx", testing::sample_statement());
    std::ofstream(workspace::DEFAULT().path("fx_aud_usd.csv")) << "date,rate\n2019-01-02,1.42\n2024-01-02,1.47\n";
    auto check = testing::run_brelvik({"accountdb", "--check"});
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_THAT(check.output, HasSubstr("Every row identical."));
    auto load = testing::run_brelvik({"accountdb"});
    EXPECT_EQ(load.status, 0) << load.output;
    EXPECT_THAT(load.output, HasSubstr("Loaded etoro into portfolio.sqlite"));
    // The load output lists a parcels count.
    EXPECT_THAT(load.output, HasSubstr("  parcels       "));
}

}  // namespace
}  // namespace brelvik::accountdb

namespace brelvik::accountdb {
namespace {

// A population renames a newly written file over the old one: another inode, a later time.
std::tuple<ino_t, long, long> written(const fs::path& file) {
    // stat() supplies the inode and the modification time in seconds and nanoseconds; on failure
    // the function returns an empty tuple.
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    return {st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
}

TEST(AccountDb, EnsurePopulatesOnlyWhenWhatTheFileIsMadeFromChanged) {
    fs::path db = root() / "ensure.sqlite";
    fxrates::Table rates = usd_from("2020-01-02", 1.5);
    Ledger l = ledger_of({txn("XYZ", "2021-03-01", "BUY", 2, 10, "AUD", 1.0)}, "commsec", "AUD");
    auto parcels = [&] {
        Connection c(db, sqlite::Open::ReadOnly);
        auto q = c.prepare("SELECT COUNT(*) FROM tax_parcels");
        return q.step() ? q.integer(0) : -1;
    };

    // ensure() returns the path it populated.
    EXPECT_EQ(ensure(l, rates, "INDIVIDUAL", "FIFO", db), db);
    EXPECT_EQ(parcels(), 1);
    auto first = written(db);
    ensure(l, rates, "INDIVIDUAL", "FIFO", db);
    // With the same inputs and an untouched file, the inode and the modification time stay the
    // same, so nothing was rewritten.
    EXPECT_EQ(written(db), first) << "the same account populated again";

    // Each input, and a write into the file by anyone else, brings a population.
    l.txns.push_back(txn("XYZ", "2021-04-01", "BUY", 1, 11, "AUD", 1.0));
    ensure(l, rates, "INDIVIDUAL", "FIFO", db);
    // A second BUY is a new input, so the file is rebuilt with two parcels.
    EXPECT_EQ(parcels(), 2);
    auto second = written(db);
    EXPECT_NE(second, first);
    // Changing only the entity type also brings a population.
    ensure(l, rates, "SMSF", "FIFO", db);
    EXPECT_NE(written(db), second);
    auto third = written(db);
    {
        // An outside write: deleting every parcel changes the file, and the next ensure() rebuilds
        // it back to two parcels.
        Connection c(db);
        c.exec("DELETE FROM tax_parcels");
    }
    ensure(l, rates, "SMSF", "FIFO", db);
    EXPECT_NE(written(db), third);
    EXPECT_EQ(parcels(), 2);
    fs::remove(db);
    // A missing file is created again.
    ensure(l, rates, "SMSF", "FIFO", db);
    EXPECT_EQ(parcels(), 2);
}

}  // namespace
}  // namespace brelvik::accountdb
