/*
 * Tests the account register, the JSON list of imported exports kept in a data folder, from
 * reading and editing it through to loading every listed export into one ledger. The Accounts
 * fixture gives each test a fresh folder of its own under BRELVIK_ROOT, and commsec() builds
 * entries whose column mapping is proposed from the CommSec profile's sample table. The cases
 * cover malformed register files and a lone import_manifest.json, unique naming, registration from
 * two processes at once, refusal of file names that lead out of the folder, merging exports with
 * repeated rows, source listing, recorded splits, mixed currencies, the eToro workbook, the page
 * builders and the console commands.
 */
#include "account/accounts.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "fixtures/process.hpp"
#include "pages/pages.hpp"
#include "frame/page_cache.hpp"
#include "tax/taxengine.hpp"

namespace brelvik::accounts {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class Accounts : public ::testing::Test {
protected:
    // The folder is named after the test and removed before it is recreated, so files left by an
    // earlier run cannot change the result; BRELVIK_ROOT is assumed to be set.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::path(std::getenv("BRELVIK_ROOT")) / "accounts" / info->name();
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void put(const std::string& name, const std::string& content) { std::ofstream(dir / name) << content; }
    // Both roots are the same folder, so the register and the exports it names sit side by side.
    Workspace ws() const { return Workspace(dir, dir); }

    fs::path dir;
};

const char* COMMSEC_HEAD = "Date,Type,Code,Quantity,Unit Price,Brokerage,Net Amount\n";

// The mapping is proposed from the CommSec sample table, so its columns match COMMSEC_HEAD; the
// round trip below checks that "price" maps to "Unit Price".
Entry commsec(const std::string& name, const std::string& file) {
    Entry e;
    e.name = name;
    e.file = file;
    e.broker = "CommSec";
    e.currency = "AUD";
    e.profile = "commsec";
    e.mapping = tabular::propose(tabular::PROFILE_BY_KEY("commsec")->sample_table());
    return e;
}

// Of the four register items only two survive: "no file" has no file and 7 is not an object. The
// last has no name, so display_name() gives "account", and its text rows read as 0.
TEST_F(Accounts, RegisterFormsAndMigration) {
    put("accounts.json", R"({"accounts": [{"name": "Stake", "file": "stake.csv"}, {"name": "no file"}, 7,
                                         {"file": "x.csv", "rows": "many"}]})");
    auto entries = read(ws());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[1].display_name(), "account");
    EXPECT_EQ(entries[1].rows, 0);

    // An unparsable register reads as empty rather than throwing.
    put("accounts.json", "{not json");
    EXPECT_TRUE(read(ws()).empty());

    fs::remove(dir / "accounts.json");
    // With no accounts.json, the manifest becomes one entry named after its broker, a
    // price_divisor of 0 comes back as 1, and accounts.json is written while the manifest stays
    // until clear() removes both.
    put("import_manifest.json", R"({"file": "trades.csv", "broker": "CommSec", "currency": "AUD",
                                   "mapping": {"columns": {"date": "Date"}, "dayfirst": false, "price_divisor": 0}})");
    entries = read(ws());
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "CommSec");
    EXPECT_FALSE(entries[0].mapping.dayfirst);
    EXPECT_EQ(entries[0].mapping.price_divisor, 1);
    EXPECT_TRUE(fs::exists(dir / "accounts.json"));
    EXPECT_TRUE(fs::exists(dir / "import_manifest.json"));

    clear(ws());
    EXPECT_FALSE(fs::exists(dir / "accounts.json"));
    EXPECT_FALSE(fs::exists(dir / "import_manifest.json"));
    EXPECT_TRUE(read(ws()).empty());
}

// Registering "CommSec" a second time replaces the first entry and moves it to the end, so the
// names read Stake then CommSec, and manifest() reports the latest file, c.csv.
TEST_F(Accounts, AddRemoveAndUniqueNames) {
    add(commsec("CommSec", "a.csv"), ws());
    add(commsec("Stake", "b.csv"), ws());
    add(commsec("CommSec", "c.csv"), ws());
    EXPECT_THAT(names(ws()), ElementsAre("Stake", "CommSec"));
    EXPECT_EQ(manifest(ws())->file, "c.csv");
    EXPECT_EQ(read(ws())[1].mapping.columns["price"], "Unit Price");  // the mapping survives the round trip
    EXPECT_TRUE(remove("Stake", ws()));
    EXPECT_FALSE(remove("Stake", ws()));

    // The name is trimmed before checking; with "Stake" and "Stake (2)" taken the next free number
    // is 3, and an empty name becomes "account".
    EXPECT_EQ(unique_name(" Stake ", std::vector<std::string>{"Stake", "Stake (2)"}), "Stake (3)");
    EXPECT_EQ(unique_name("", std::vector<std::string>{}), "account");
    // However many numbered copies exist, the answer is a free name, never the taken one.
    std::vector<std::string> many{"Stake"};
    for (int k = 2; k <= 120; ++k) many.push_back("Stake (" + std::to_string(k) + ")");
    EXPECT_EQ(unique_name("Stake", many), "Stake (121)");
    // With no list given, the taken names come from the register in ws(), where CommSec already
    // exists.
    EXPECT_EQ(unique_name("CommSec", std::nullopt, ws()), "CommSec (2)");

    Entry saved = save("d.csv", tabular::Mapping{}, "  ", "AUD", "", 3, 0, "", ws());
    EXPECT_EQ(saved.name, "account");
}

// Two programs on one data folder registering at once: without a lock across processes one
// read-change-write lands between the other's read and write and a registration is lost.
TEST_F(Accounts, RegistrationsFromTwoProcessesAtOnceAreAllKept) {
    // Each of 15 rounds starts from an empty register, and two processes each add four distinct
    // entries; every round must end with all eight.
    constexpr int ROUNDS = 15, EACH = 4;
    const Workspace folder = ws();
    for (int round = 0; round < ROUNDS; ++round) {
        clear(folder);
        ASSERT_TRUE(testing::in_processes(2, [&](int p) {
            for (int i = 0; i < EACH; ++i) {
                Entry e;
                e.name = fmt::format("Broker {}-{}", p, i);
                e.file = fmt::format("trades-{}-{}.csv", p, i);
                add(e, folder);
            }
        }));
        EXPECT_EQ(read(folder).size(), 2u * EACH) << "round " << round;
    }
}

// Every bad name is refused twice, by refusal() and by add() throwing ValueError. The list has
// parent and absolute paths, a subfolder, the register's own name, an .exe, "previous-trades.csv",
// "~$open.xlsx", a bare extension and an empty name.
TEST_F(Accounts, FileNamesFromTheRegisterAreChecked) {
    for (const char* bad : {"../outside.csv", "/etc/passwd.csv", "sub/dir.csv", "accounts.json", "notes.exe",
                            "previous-trades.csv", "~$open.xlsx", ".csv", ""}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(refusal(bad).has_value());
        EXPECT_THROW(add(commsec("X", bad), ws()), ValueError);
    }
    // Upper-case extensions, spaces and .txt files are accepted.
    for (const char* good : {"trades.csv", "Export 2024.XLSX", "list.txt"}) EXPECT_FALSE(refusal(good)) << good;

    // A hand-edited register naming a file outside the folder is never opened, and says so.
    fs::create_directories(dir.parent_path() / "elsewhere");
    std::ofstream(dir.parent_path() / "elsewhere" / "secret.csv") << COMMSEC_HEAD << "12/03/2024,B,CBA,1,1,0,1\n";
    // The register here is a bare array rather than an object with "accounts"; it is still read,
    // since its entry is named in left_out below.
    put("accounts.json", R"([{"name": "Sneaky", "file": "../elsewhere/secret.csv"}])");
    EXPECT_TRUE(files(ws()).empty());
    // The refused entry leaves no ledger and one left_out message giving the account's name and
    // the reason.
    Loaded loaded = load_all(false, true, ws());
    EXPECT_FALSE(loaded.ledger);
    ASSERT_EQ(loaded.left_out.size(), 1u);
    EXPECT_THAT(loaded.left_out[0], HasSubstr("Sneaky"));
    EXPECT_THAT(loaded.left_out[0], HasSubstr("not a plain file name"));

    // A link inside the folder that leads out of it is not followed either.
    fs::create_symlink(dir.parent_path() / "elsewhere" / "secret.csv", dir / "link.csv");
    // The link's target lies outside the folder, so files() returns nothing.
    put("accounts.json", R"([{"name": "Linked", "file": "link.csv"}])");
    EXPECT_TRUE(files(ws()).empty());
}

// The exports overlap on the 01/06 fills. The two identical rows within early.csv are both kept,
// and late.csv's copies of them are dropped as duplicate_txns = 2. That leaves 100 + 50 + 50 + 25
// = 225 units in four transactions.
TEST_F(Accounts, LoadMergesExportsKeepsRepeatsAndNamesWhatIsMissing) {
    put("early.csv", std::string(COMMSEC_HEAD) +
                         "10/01/2024,B,VAS,100,90,19.95,9019.95\n"
                         "01/06/2024,B,VAS,50,92,19.95,4619.95\n"
                         "01/06/2024,B,VAS,50,92,19.95,4619.95\n");  // two identical fills: two events
    put("late.csv", std::string(COMMSEC_HEAD) +
                        "01/06/2024,B,VAS,50,92,19.95,4619.95\n"
                        "01/06/2024,B,VAS,50,92,19.95,4619.95\n"
                        "01/07/2024,B,VAS,25,93,19.95,2344.95\n");
    // gone.csv does not exist, so Stake is expected in left_out and in the ledger's problems.
    write({commsec("CommSec", "early.csv"), commsec("CommSec", "late.csv"), commsec("Stake", "gone.csv")}, ws());

    // files() gives canonical paths of present exports in register order, leaving out the missing
    // gone.csv.
    EXPECT_THAT(files(ws()), ElementsAre(fs::canonical(dir / "early.csv"), fs::canonical(dir / "late.csv")));
    Loaded loaded = load_all(false, true, ws());
    ASSERT_TRUE(loaded.ledger);
    Ledger& l = *loaded.ledger;
    EXPECT_EQ(l.txns.size(), 4u);
    EXPECT_DOUBLE_EQ(l.positions()["VAS"].units, 225);
    EXPECT_EQ((*l.consolidated)["duplicate_txns"], 2);
    EXPECT_EQ(l.cash.size(), 4u);  // one brokerage row per kept trade
    ASSERT_EQ(loaded.left_out.size(), 1u);
    EXPECT_THAT(loaded.left_out[0], HasSubstr("Stake"));
    EXPECT_THAT(loaded.left_out[0], HasSubstr("gone.csv"));
    EXPECT_THAT(l.problems(), ::testing::Contains(loaded.left_out[0]));

    // describe_all() has one object per registered entry, missing ones included, with "present"
    // false for gone.csv; describe() here names Stake, the last one written.
    Json all = describe_all(ws());
    ASSERT_EQ(all.size(), 3u);
    EXPECT_TRUE(all[0]["present"].get<bool>());
    EXPECT_FALSE(all[2]["present"].get<bool>());
    EXPECT_EQ(describe(ws())["name"], "Stake");
}

TEST_F(Accounts, SourcesAreTheRegisterThenTheStatementAndTheLoadIsSettled) {
    put("trades.csv", std::string(COMMSEC_HEAD) +
                          "10/01/2024,B,VAS,100,90,19.95,9019.95\n"
                          "01/06/2024,S,VAS,40,95,19.95,3780.05\n");
    put("book.xlsx", "not really a workbook");
    write({commsec("CommSec", "trades.csv"), commsec("Stake", "gone.csv")}, ws());

    // The registered entries come first in register order, with the missing one having no path,
    // and then the unregistered workbook that the etoro reader claims.
    std::vector<Source> all = sources(ws());
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].name, "CommSec");
    EXPECT_EQ(all[0].reader_name(), "mapped");
    EXPECT_TRUE(all[0].path);
    EXPECT_EQ(all[1].name, "Stake");
    EXPECT_FALSE(all[1].path);
    EXPECT_EQ(all[2].name, "eToro");
    EXPECT_FALSE(all[2].registered());
    EXPECT_EQ(all[2].reader->key, "etoro");
    // The page is told whether a reader still claims the workbook, not only which one reads it.
    auto read_by = files_and_readers(ws());
    ASSERT_EQ(read_by.size(), 2u);
    EXPECT_EQ(read_by[0].second, "mapped");
    EXPECT_EQ(read_by[1].second, "unrecognised");

    // The loaded account arrives with its sale already paired: reading it changes nothing.
    fs::remove(dir / "book.xlsx");
    Loaded loaded = load_all(false, true, ws());
    ASSERT_TRUE(loaded.ledger);
    ASSERT_EQ(loaded.ledger->trades.size(), 1u);
    EXPECT_TRUE(loaded.ledger->trades[0].derived);
    EXPECT_DOUBLE_EQ(loaded.ledger->trades[0].quantity, 40);
}

TEST_F(Accounts, RecordedSplitsAreFoldedIntoTheLoadedAccount) {
    put("trades.csv", std::string(COMMSEC_HEAD) + "10/01/2024,B,VAS,100,90,19.95,9019.95\n");
    write({commsec("CommSec", "trades.csv")}, ws());
    {
        // A 2-for-1 split on 2024-03-01 is recorded in the portfolio database; the handle leaves
        // scope before load() reads the folder.
        auto db = taxengine::open_db(dir / "portfolio.sqlite");
        db.prepare("INSERT INTO corporate_actions (symbol, when_on, ratio, wording, note, recorded_at) "
                   "VALUES (?, ?, ?, ?, ?, ?)")
            .run("VAS", "2024-03-01", 2.0, "2 for 1", "", "2024-03-02T10:00:00");
    }
    auto loaded = load(false, true, ws());
    ASSERT_TRUE(loaded);
    // The 100 units bought on 10 January, before the split, become 200, and split_factor from that
    // date is 2.
    EXPECT_DOUBLE_EQ(loaded->positions()["VAS"].units, 200);
    EXPECT_DOUBLE_EQ(ledger::split_factor(loaded->txns, "VAS", "2024-01-10"), 2.0);
}

TEST_F(Accounts, MixedCurrenciesFallBackToTheFirstAndSayWhy) {
    // The first entry's currency, AUD, wins. Schwab's USD export is left out with the currencies
    // listed as "AUD, USD", and with the second argument false both files load.
    put("au.csv", std::string(COMMSEC_HEAD) + "10/01/2024,B,VAS,100,90,0,9000\n");
    put("us.csv", std::string(COMMSEC_HEAD) + "10/01/2024,B,AAPL,1,172,0,172\n");
    Entry us = commsec("Schwab", "us.csv");
    us.currency = "USD";
    write({commsec("CommSec", "au.csv"), us}, ws());
    Loaded loaded = load_all(false, true, ws());
    ASSERT_TRUE(loaded.ledger);
    EXPECT_EQ(loaded.ledger->txns.size(), 1u);
    ASSERT_EQ(loaded.left_out.size(), 1u);
    EXPECT_THAT(loaded.left_out[0], HasSubstr("Schwab"));
    EXPECT_THAT(loaded.left_out[0], HasSubstr("AUD, USD"));
    EXPECT_EQ(load(false, false, ws())->txns.size(), 2u);
}

TEST_F(Accounts, RegisteredWorkbookIsNotTheEtoroStatement) {
    // An unregistered workbook is taken as the eToro statement; its content cannot be read, so it
    // is left out under eToro.
    put("book.xlsx", "not really a workbook");
    EXPECT_EQ(etoro_statement(ws())->filename(), "book.xlsx");
    EXPECT_EQ(describe(ws())["kind"], "etoro");
    Loaded loaded = load_all(false, true, ws());
    EXPECT_FALSE(loaded.ledger);
    ASSERT_EQ(loaded.left_out.size(), 1u);
    EXPECT_THAT(loaded.left_out[0], HasSubstr("eToro: left out"));

    // Once registered as "Mine", the same workbook is no longer the eToro statement and is tried
    // only as a mapped import, giving one left_out message.
    write({commsec("Mine", "book.xlsx")}, ws());
    EXPECT_FALSE(etoro_statement(ws()));
    EXPECT_EQ(describe(ws())["kind"], "mapped");
    loaded = load_all(false, true, ws());
    ASSERT_EQ(loaded.left_out.size(), 1u);  // read once, as the mapped import it is
    EXPECT_THAT(loaded.left_out[0], HasSubstr("Mine: left out, because book.xlsx could not be read"));
}

// This test uses the default workspace rather than the fixture's folder, so it removes its
// register and present.csv at the end.
TEST(AccountsServe, PortfolioBuilderLoadsThroughTheRegister) {
    const Workspace& ws = workspace::DEFAULT();
    ws.ensure();
    fs::path register_file = ws.path("accounts.json");
    write({commsec("CommSec", "missing.csv")}, ws);
    auto builders = pages::BUILDERS();
    serve::PageCache cache{std::map<std::string, serve::Builder>{}};
    EXPECT_FALSE(pages::_has_account());
    try {
        // While the register's only file is missing, the portfolio builder must throw NoStatement
        // naming it; FAIL() is reached only if it returns.
        builders["portfolio"](cache);
        FAIL();
    } catch (const NoStatement& e) {
        EXPECT_THAT(e.what(), HasSubstr("missing.csv"));
    }
    // Once the export exists and is registered, _has_account() turns true and imported_sources()
    // lists its canonical path.
    std::ofstream((ws.user_root / "present.csv")) << COMMSEC_HEAD << "10/01/2024,B,VAS,100,90,0,9000\n";
    write({commsec("CommSec", "present.csv")}, ws);
    EXPECT_TRUE(pages::_has_account());
    EXPECT_EQ(ws.imported_sources(), std::vector<fs::path>{fs::canonical(ws.user_root / "present.csv")});
    // With an account loaded the tax page still asks where the owner files first; nobody has said.
    EXPECT_THROW(builders["tax"](cache), WrongJurisdiction);
    fs::remove(register_file);
    fs::remove((ws.user_root / "present.csv"));
}

TEST_F(Accounts, ConsoleCommandsNameWhatTheyFound) {
    put("trades.csv", std::string(COMMSEC_HEAD) + "10/01/2024,B,VAS,100,90,19.95,9019.95\n13/01/2024,Split,VAS,,,,\n");
    // The tabular command reports the CommSec profile and a 1 of 2 import, naming the Split row it
    // would not take.
    auto tabular = testing::run_brelvik({"tabular", (dir / "trades.csv").string()});
    EXPECT_EQ(tabular.status, 0);
    EXPECT_THAT(tabular.output, HasSubstr("looks like : CommSec  (100% of its columns)"));
    EXPECT_THAT(tabular.output, HasSubstr("Would import 1 of 2 rows"));
    EXPECT_THAT(tabular.output, HasSubstr("Split"));

    // BRELVIK_ROOT points at the test folder, and the register written under dir/data is the one
    // the accounts and imports commands read, where gone.csv is reported as no longer present.
    std::map<std::string, std::string> env = {{"BRELVIK_ROOT", dir.string()}};
    auto none = testing::run_brelvik({"accounts"}, env);
    EXPECT_THAT(none.output, HasSubstr("No imported accounts registered."));
    Workspace data = Workspace(dir / "data", dir / "data").ensure();
    write({commsec("CommSec", "gone.csv")}, data);
    auto listed = testing::run_brelvik({"accounts"}, env);
    EXPECT_THAT(listed.output, HasSubstr("1 account(s)"));
    auto loaded = testing::run_brelvik({"imports"}, env);
    EXPECT_THAT(loaded.output, HasSubstr("no account loaded"));
    EXPECT_THAT(loaded.output, HasSubstr("gone.csv is no longer in the data folder"));
}

}  // namespace
}  // namespace brelvik::accounts
