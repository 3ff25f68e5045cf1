#include "tax/jurisdiction.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/workspace.hpp"
#include "fixtures/page_server.hpp"
#include "fixtures/process.hpp"
#include "fixtures/workbooks.hpp"
#include "pages/pages.hpp"
#include "present/levels.hpp"

namespace brelvik::jurisdiction {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string UNSET_WHY =
    "Brelvik has not been told where you file your tax return, so it is not showing you a tax position it might "
    "have got wrong. Set it in Settings and this page turns on if the rules here apply to you.";
const std::string UNSET_STATEMENT = "You have not said where you file. The tax pages are off.";

// Every test starts and ends with nothing stored, whatever it wrote, so no other test of the
// process sees a filing place it did not choose.
class Gate : public ::testing::Test {
protected:
    void SetUp() override { store(nullptr); }
    void TearDown() override { store(nullptr); }
    // What the settings page (or an older version, or a hand edit) left under the key.
    static void store(const Json& value) { levels::write(Json{{"jurisdiction", value}}); }
    // Runs `f` with an eToro statement (a US-dollar account) and its rates in the data folder.
    template <class F>
    static void with_statement(F f) {
        const Workspace& ws = workspace::DEFAULT();
        ws.ensure();
        fs::path statement_file = ws.user_root / "etoro-statement.xlsx";
        fs::path rates = ws.path("fx_aud_usd.csv");
        testing::write_etoro(statement_file, testing::sample_statement());
        write_file_atomic(rates, "date,rate\n2022-06-01,1.45\n2023-06-01,1.50\n2024-06-01,1.52\n");
        f();
        fs::remove(statement_file);
        fs::remove(rates);
    }
};

TEST_F(Gate, WhatEachStoredValueMeans) {
    struct Case {
        Json stored;
        std::string key;
        bool applies;
        std::string statement;
    };
    const std::vector<Case> cases = {
        {"AU", "AU", true, "Filing in Australia. The tax year ends 30 June and figures are reported in AUD."},
        {"NZ", "NZ", true, "Filing in New Zealand. The tax year ends 31 March and figures are reported in NZD."},
        {"GB", "GB", true, "Filing in United Kingdom. The tax year ends 5 April and figures are reported in GBP."},
        {"US", "US", true, "Filing in United States. The tax year ends 31 December and figures are reported in USD."},
        {"CA", "CA", true, "Filing in Canada. The tax year ends 31 December and figures are reported in CAD."},
        {"IE", "IE", false,
         "Filing in Ireland. Brelvik does not hold Ireland's tax rules, so the tax pages are off; everything else "
         "works."},
        {"SG", "SG", false,
         "Filing in Singapore. Brelvik does not hold Singapore's tax rules, so the tax pages are off; everything "
         "else works."},
        {"XX", "XX", false,
         "Filing in Somewhere else. Brelvik does not hold Somewhere else's tax rules, so the tax pages are off; "
         "everything else works."},
        {"gb", "GB", true, "Filing in United Kingdom. The tax year ends 5 April and figures are reported in GBP."},
        // Unset in every other form: a retired or unknown key, cleared, absent, not text, padded.
        {"FR", "", false, UNSET_STATEMENT},
        {"", "", false, UNSET_STATEMENT},
        {nullptr, "", false, UNSET_STATEMENT},
        {42, "", false, UNSET_STATEMENT},
        {" AU", "", false, UNSET_STATEMENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.dump());
        store(c.stored);
        EXPECT_EQ(key(), c.key);
        EXPECT_EQ(chosen(), !c.key.empty());
        EXPECT_EQ(current().has_value(), !c.key.empty());
        if (current()) {
            EXPECT_EQ(current()->key, c.key);
        }
        EXPECT_EQ(tax_applies(), c.applies);
        EXPECT_EQ(statement(), c.statement);
        // Nothing to explain exactly when the pages are on.
        EXPECT_EQ(why_not().empty(), c.applies);
        if (c.key.empty()) {
            EXPECT_EQ(why_not(), UNSET_WHY);
        }
    }
}

TEST_F(Gate, WhyNotNamesTheRulesHeldAndThePlaceWithItsNoteWhenItHasOne) {
    const std::string held = "Brelvik holds tax rules for Australia, New Zealand, United Kingdom, United States, Canada, ";
    const std::string rest =
        " Showing you another country's capital gains would be a confident answer to a question you did not ask, "
        "so this page stays off. Everything else in Brelvik measures your account rather than your tax, and works "
        "the same wherever you are.";
    set_to("ie");
    EXPECT_EQ(why_not(), held + "and you have said you file in Ireland." + rest);
    set_to("XX");
    EXPECT_EQ(why_not(), held + "and you have said you file in Somewhere else." + rest);

    // No place without rules carries a note today; one that did would follow its name.
    for (const Place& p : PLACES()) EXPECT_EQ(p.note.empty(), !p.supported) << p.key;
    EXPECT_EQ(SUPPORTED(), (std::vector<std::string>{"AU", "NZ", "GB", "US", "CA"}));
}

TEST_F(Gate, SetToStoresTheKeyUpperCasedAndRefusesAnyOtherLeavingTheStoredValueAlone) {
    EXPECT_EQ(set_to("ie").name, "Ireland");
    EXPECT_EQ(levels::read()["jurisdiction"], "IE");

    for (const char* bad : {"ZZ", "", "Ireland", "I E"}) {
        SCOPED_TRACE(bad);
        try {
            set_to(bad);
            ADD_FAILURE() << "accepted";
        } catch (const ValueError& e) {
            EXPECT_EQ(std::string(e.what()), "'" + std::string(bad) +
                                                 "' is not one of AU, CA, GB, IE, NZ, SG, US, XX - pick one, or "
                                                 "'XX' for somewhere else");
        }
        EXPECT_EQ(levels::read()["jurisdiction"], "IE");
    }

    // Other settings survive both a choice and a clearing.
    levels::write(Json{{"level", "full"}});
    clear();
    EXPECT_EQ(levels::read()["jurisdiction"], "");
    EXPECT_EQ(levels::read()["level"], "full");
    EXPECT_EQ(statement(), UNSET_STATEMENT);
    EXPECT_EQ(key(), "");
}

TEST_F(Gate, SuggestionComesFromTheAccountCurrencyAndIsNeverApplied) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"AUD", "AU"}, {"gbp", "GB"}, {"EUR", "IE"}, {"SGD", "SG"}, {"JPY", std::nullopt}, {"", std::nullopt}};
    for (const auto& [currency, expected] : cases) {
        Ledger ledger;
        ledger.currency = currency;
        std::optional<Place> offered = suggestion(ledger);
        EXPECT_EQ(offered ? std::optional<std::string>(offered->key) : std::nullopt, expected) << currency;
    }
    EXPECT_EQ(key(), "");

    // Without a ledger it loads the account: none loaded offers nothing, a statement offers its currency.
    EXPECT_FALSE(suggestion().has_value());
    std::optional<Place> offered;
    with_statement([&] { offered = suggestion(); });
    ASSERT_TRUE(offered.has_value());
    EXPECT_EQ(offered->key, "US");
    EXPECT_EQ(key(), "");
}

TEST_F(Gate, ConsoleCommandSaysWhereYouFileAndEveryPlace) {
    const std::string places =
        "tax pages on: False\n"
        "\n"
        "Places offered\n" + std::string(56, '-') + "\n"
        "AU  Australia         rules held\n"
        "NZ  New Zealand       rules held\n"
        "GB  United Kingdom    rules held\n"
        "US  United States     rules held\n"
        "CA  Canada            rules held\n"
        "IE  Ireland           no rules held\n"
        "SG  Singapore         no rules held\n"
        "XX  Somewhere else    no rules held\n"
        "\n"
        "Everything that is not a tax page works everywhere: holdings,\n"
        "costs, behaviour, the benchmark, the equity curve,\n"
        "markets, the economy and the atlas.\n";
    const std::string head = "Where you file\n" + std::string(56, '-') + "\n";

    // Unset with no account loaded: nothing to suggest, so no suggestion line.
    auto unset = testing::run_brelvik({"jurisdiction"});
    EXPECT_EQ(unset.status, 0);
    EXPECT_EQ(unset.output, head + UNSET_STATEMENT + "\n" + places);

    set_to("SG");
    auto elsewhere = testing::run_brelvik({"jurisdiction"});
    EXPECT_EQ(elsewhere.status, 0);
    EXPECT_EQ(elsewhere.output, head + statement() + "\n" + places);
}

TEST_F(Gate, SuggestionLineWhenUnsetAndAnAccountIsLoaded) {
    testing::ProcessResult unset, set;
    with_statement([&] {
        unset = testing::run_brelvik({"jurisdiction"});
        set_to("AU");
        set = testing::run_brelvik({"jurisdiction"});
    });

    const std::string line = "Suggestion from the account currency: United States (US) - not applied.\n";
    EXPECT_THAT(unset.output, HasSubstr(UNSET_STATEMENT + "\n" + line + "tax pages on: False\n"));
    EXPECT_THAT(set.output, Not(HasSubstr("Suggestion")));
    EXPECT_THAT(set.output, HasSubstr("tax pages on: True\n"));
}

// The tax page asks the gate before anything else, with no statement loaded: unset and a place
// without rules get the not-applicable page with the gate's words; a place with rules gets the
// page that says what will be there, never an error.
TEST_F(Gate, TaxPageFollowsTheGate) {
    testing::RunningServer server(pages::BUILDERS(), pages::EXTENSIONS());
    auto get = [&](const std::string& path) {
        server.cache->invalidate_all();  // as a change of jurisdiction drops the cached tax page
        auto res = server.client->Get(path.c_str());
        EXPECT_TRUE(res) << path;
        return res;
    };

    auto unset = get("/tax");
    EXPECT_EQ(unset->status, 200);
    EXPECT_THAT(unset->body, HasSubstr("Not addressed to you."));
    EXPECT_THAT(unset->body, HasSubstr("Brelvik has not been told where you file your tax return"));
    EXPECT_THAT(unset->body, HasSubstr("Tell Brelvik where you file"));

    set_to("IE");
    for (const char* path : {"/tax", "/tax.html", "/refresh/tax"}) {
        SCOPED_TRACE(path);
        auto res = path == std::string("/refresh/tax")
                       ? server.client->Get(path, server.own_page())
                       : get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_THAT(res->body, HasSubstr("you have said you file in Ireland."));
        EXPECT_THAT(res->body, HasSubstr("If that is wrong, change it in <a href=\"settings.html\">Settings</a>."));
        EXPECT_THAT(res->body, Not(HasSubstr("Tell Brelvik where you file")));
    }

    // Australia's pack is built: without an account it is the empty state, never a planned page.
    set_to("AU");
    EXPECT_THAT(get("/tax")->body, HasSubstr("upload a statement"));
    EXPECT_THAT(get("/tax")->body, Not(HasSubstr("<b>Not built yet.</b>")));

    // A place whose pack is still to come gets the page that says what it will hold.
    set_to("NZ");
    for (const char* path : {"/tax", "/tax.html"}) {
        SCOPED_TRACE(path);
        auto res = get(path);
        EXPECT_EQ(res->status, 200);
        EXPECT_THAT(res->body, HasSubstr("<b>Not built yet.</b>"));
        EXPECT_THAT(res->body, HasSubstr("Your Tax Position"));
        EXPECT_THAT(res->body, Not(HasSubstr("This page failed on its own.")));
        EXPECT_THAT(res->body, Not(HasSubstr("Not addressed to you.")));
    }
    // Every other planned module is still answered by its planned page before its builder.
    EXPECT_THAT(server.client->Get("/atlas")->body, HasSubstr("<b>Not built yet.</b>"));
}

}  // namespace
}  // namespace brelvik::jurisdiction
