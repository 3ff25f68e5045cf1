#include "pages/record_routes.hpp"

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/workspace.hpp"
#include "fixtures/fixture_server.hpp"
#include "fixtures/page_server.hpp"
#include "fixtures/workbooks.hpp"
#include "fixtures/yahoo.hpp"
#include "feeds/fetch.hpp"
#include "frame/special_pages.hpp"
#include "pages/bench_route.hpp"
#include "pages/request_pages.hpp"
#include "tax/amit_adjustments.hpp"
#include "tax/corporate_actions.hpp"
#include "tax/franking.hpp"
#include "tax/journal.hpp"
#include "tax/tax_basis.hpp"
#include "tax/taxengine.hpp"
#include "tax/transfer_answers.hpp"

namespace brelvik::record_routes {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

serve::Builder plain(const std::string& label) {
    return [label](serve::PageCache&) {
        return serve::Built{Json{{"v", label}}, [](const Json& d) { return d["v"].get<std::string>(); }};
    };
}

// Every record written, across the four stores.
std::size_t recorded() {
    return franking::all_rows().size() + corporate_actions::all_rows().size() + tax_basis::all_rows().size() +
           amit_adjustments::all_rows().size();
}

class RecordRoutes : public ::testing::Test {
protected:
    void SetUp() override { workspace::DEFAULT().ensure(); }
    void TearDown() override {
        fs::remove(db_path());
        fs::remove(statement_path());
    }
    static fs::path db_path() { return workspace::DEFAULT().path("portfolio.sqlite"); }
    static fs::path statement_path() { return workspace::DEFAULT().user_root / "statement.xlsx"; }
    static void make_db() { taxengine::open_db(db_path()); }
    // Enough for the data folder to hold an account: the statement is found by its name.
    static void load_account() { write_file_atomic(statement_path(), "not read by these routes"); }

    void warm() {
        for (const char* page : {"tax", "portfolio", "markets"}) server.cache->get(page);
    }
    bool cached(const char* page) { return server.cache->peek(page) != nullptr; }

    testing::RunningServer server{serve::Registry{{"portfolio", plain("p")}, {"tax", plain("t")}, {"markets", plain("m")}},
                                  {routes(), bench_route::routes(), request_pages::routes()}};
};

Json reply(const httplib::Result& r) { return r ? Json::parse(r->body) : Json(); }

TEST_F(RecordRoutes, EachRouteRecordsThenRemovesByItsKey) {
    make_db();
    struct Case {
        const char* route;
        const char* record;
        const char* remove;
        std::function<std::size_t()> rows;
    };
    const std::vector<Case> cases = {
        {"/api/franking", R"({"symbol":"CBA","paid_on":"2026-03-31","cash_amount":"1,000.00","ex_date":""})",
         R"({"remove":"CBA|2026-03-31"})", [] { return franking::all_rows().size(); }},
        {"/api/corpaction", R"({"symbol":"NVDA","when_on":"2024-06-10","ratio":"10 for 1"})",
         R"({"remove":"NVDA|2024-06-10"})", [] { return corporate_actions::all_rows().size(); }},
        {"/api/basis", R"({"fy":"fy2026","basis":"Capital","decided_on":"2026-09-12"})", R"({"remove":"FY2026"})",
         [] { return tax_basis::all_rows().size(); }},
        {"/api/amit", R"({"symbol":"VAS","fy":"FY2025","amount":412.55,"kind":"excess"})", R"({"remove":"VAS|FY2025"})",
         [] { return amit_adjustments::all_rows().size(); }},
    };
    for (const Case& c : cases) {
        auto r = server.post_json(c.route, c.record);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << c.route << " " << r->body;
        EXPECT_EQ(reply(r), Json({{"ok", true}}));
        EXPECT_EQ(c.rows(), 1u) << c.route;
        r = server.post_json(c.route, c.remove);
        EXPECT_EQ(reply(r), Json({{"ok", true}})) << c.route;
        EXPECT_EQ(c.rows(), 0u) << c.route;
    }
}

TEST_F(RecordRoutes, FormDefaultsAndTheStatementsSignReachTheRecord) {
    make_db();
    server.post_json("/api/franking", R"({"symbol":"CBA","paid_on":"2026-03-31","cash_amount":"$100","franked_pct":""})");
    auto dividends = franking::all_rows();
    ASSERT_EQ(dividends.size(), 1u);
    EXPECT_DOUBLE_EQ(dividends[0].cash_amount, 100.0);
    EXPECT_DOUBLE_EQ(dividends[0].franked_pct, 100.0);
    EXPECT_EQ(dividends[0].tax_rate, 30);
    EXPECT_DOUBLE_EQ(dividends[0].credit, 42.86);

    // A minus typed by the owner does not decide the sign: the statement's word does.
    server.post_json("/api/amit", R"({"symbol":"VAS","fy":"FY2025","amount":"-412.55","kind":"shortfall"})");
    auto adjustments = amit_adjustments::all_rows();
    ASSERT_EQ(adjustments.size(), 1u);
    EXPECT_DOUBLE_EQ(adjustments[0].amount_aud, 412.55);
}

TEST_F(RecordRoutes, AnEntryDropsOnlyThePagesItChangesAndASplitDropsThemAll) {
    make_db();
    warm();
    auto r = server.post_json("/api/franking", R"({"symbol":"CBA","paid_on":"2026-03-31","cash_amount":100})");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_FALSE(cached("tax"));
    EXPECT_FALSE(cached("portfolio"));
    EXPECT_TRUE(cached("markets"));

    warm();
    r = server.post_json("/api/corpaction", R"({"symbol":"CBA","when_on":"2023-09-15","ratio":"2 for 1"})");
    ASSERT_EQ(r->status, 200) << r->body;
    for (const char* page : {"tax", "portfolio", "markets"}) EXPECT_FALSE(cached(page)) << page;
}

TEST_F(RecordRoutes, RefusalsSayWhatToWriteAndChangeNothing) {
    make_db();
    warm();
    struct Case {
        const char* route;
        const char* body;
        const char* says;
    };
    for (const Case& c : std::vector<Case>{
             {"/api/franking", R"({"symbol":"CBA","paid_on":"2026-03-31","cash_amount":"abc"})",
              "The cash amount 'abc' is not a number. Write the dividend in dollars and cents"},
             {"/api/franking", R"({"symbol":"CBA","paid_on":"2026-03-31","cash_amount":10,"tax_rate":"30.5"})",
              "The company tax rate '30.5' is not a whole number."},
             {"/api/franking", R"({"symbol":"CBA","paid_on":"2026-03-31","cash_amount":10,"tax_rate":33})",
              "'33' is not a company tax rate"},
             {"/api/franking", R"({"symbol":["CBA"],"paid_on":"2026-03-31","cash_amount":10})",
              "The symbol has to be written as text."},
             {"/api/corpaction", R"({"symbol":"CBA","when_on":"2023-09-15","ratio":"2"})", "'2' is not a ratio."},
             {"/api/basis", R"({"fy":"2026","basis":"capital"})", "'2026' is not a financial year."},
             {"/api/amit", R"({"symbol":"VAS","fy":"FY2025","amount":10,"kind":"loss"})",
              "is not one of: excess (reduces your cost base) or shortfall"},
             // An empty or unreadable body is an empty form, refused by the record's own first check.
             {"/api/franking", "", "which holding paid this dividend?"},
             {"/api/corpaction", "{not json", "which holding is this for?"},
         }) {
        auto r = server.post_json(c.route, c.body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << c.body;
        Json answer = reply(r);
        EXPECT_EQ(answer["ok"], false);
        EXPECT_THAT(answer.value("error", ""), HasSubstr(c.says)) << c.body;
    }
    EXPECT_EQ(recorded(), 0u);
    EXPECT_TRUE(cached("tax"));
}

TEST_F(RecordRoutes, ARecordBeforeTheDatabaseExistsIsRefusedInWords) {
    auto r = server.post_json("/api/franking", R"({"symbol":"CBA","paid_on":"2026-03-31","cash_amount":100})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_THAT(reply(r).value("error", ""),
                HasSubstr("portfolio.sqlite does not exist yet. Open Brelvik once so the statement is read, then "
                          "record dividends against it."));
    EXPECT_FALSE(fs::exists(db_path()));
}

TEST_F(RecordRoutes, OnlyOurOwnPagesSendingJsonCanRecord) {
    make_db();
    const std::string body = R"({"symbol":"CBA","paid_on":"2026-03-31","cash_amount":100,"when_on":"2023-09-15",
        "ratio":"2 for 1","fy":"FY2026","basis":"capital","amount":5,"kind":"excess"})";
    httplib::Headers elsewhere = {{"Origin", "https://example.com"}, {"Sec-Fetch-Site", "cross-site"}};
    for (const char* route :
         {"/api/franking", "/api/corpaction", "/api/basis", "/api/amit", "/api/journal", "/api/journal/review"}) {
        auto r = server.client->Post(route, elsewhere, body, "application/json");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403) << route;

        // A form posted as text is not read, even from our own pages.
        r = server.client->Post(route, server.own_page(), body, "text/plain");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << route;
        Json answer = reply(r);
        EXPECT_EQ(answer["ok"], false);
        EXPECT_THAT(answer.value("error", ""), HasSubstr("was not JSON")) << route;
    }
    EXPECT_EQ(recorded(), 0u);
}

TEST_F(RecordRoutes, TheJournalsFormsRecordAndReviewThroughTheJournalsOwnChecks) {
    auto r = server.post_json("/api/journal", R"({"symbol":"X","action":"BUY","thesis":"t","falsifier":"f",
        "horizon_months":1,"confidence":5})");
    EXPECT_EQ(r->status, 400);
    EXPECT_THAT(reply(r).value("error", ""), HasSubstr("No portfolio.sqlite yet. Open Brelvik once"));

    make_db();
    warm();
    r = server.post_json("/api/journal", R"({"symbol":" nvda ","action":"buy","thesis":"Demand compounds.",
        "falsifier":"Datacentre growth under 20% for two quarters","horizon_months":"6","confidence":"7",
        "expected_return_pct":"","price_at_decision":"131.5","triggered_by":"  "})");
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_FALSE(cached("portfolio"));
    EXPECT_TRUE(cached("tax"));
    journal::Summary s = journal::summary();
    ASSERT_EQ(s.rows.size(), 1u);
    const journal::DecisionRow& d = s.rows[0];
    EXPECT_EQ(d.symbol, "NVDA");
    EXPECT_EQ(d.action, "BUY");
    EXPECT_EQ(d.horizon_months, 6);
    EXPECT_EQ(d.confidence, 7.0);
    EXPECT_EQ(d.expected_return_pct, std::nullopt);
    EXPECT_EQ(d.price_at_decision, 131.5);
    EXPECT_EQ(d.triggered_by, std::nullopt);
    EXPECT_EQ(d.status, "open");

    const std::string id = std::to_string(d.id);
    struct Case {
        const char* route;
        std::string body;
        const char* says;
    };
    for (const Case& c : std::vector<Case>{
             {"/api/journal", R"({"symbol":"X","action":"BUY","thesis":"t","falsifier":" ","horizon_months":1,"confidence":5})",
              "falsifier"},
             {"/api/journal", R"({"symbol":"X","action":"SHORT","thesis":"t","falsifier":"f","horizon_months":1,"confidence":5})",
              "'SHORT' is not an action the journal records. Use one of BUY, SELL, HOLD, AVOID, TRIM, ADD."},
             {"/api/journal", R"({"symbol":"X","action":"BUY","thesis":"t","falsifier":"f","horizon_months":"12.5","confidence":5})",
              "The horizon in months has to be a whole number."},
             {"/api/journal", R"({"symbol":"X","action":"BUY","thesis":"t","falsifier":"f","horizon_months":1})",
              "Confidence is needed."},
             {"/api/journal", R"({"symbol":"X","action":"BUY","thesis":"t","falsifier":"f","horizon_months":1,"confidence":5,
              "expected_return_pct":"lots"})", "The expected return 'lots' is not a number."},
             {"/api/journal/review", R"({"id":)" + id + R"(,"process_score":7})", "Say whether the falsifier triggered"},
             {"/api/journal/review", R"({"id":)" + id + R"(,"triggered":"no","process_score":"7.5"})",
              "The process score has to be a whole number."},
             {"/api/journal/review", R"({"id":999,"triggered":"no","process_score":7})", "No decision 999."},
         }) {
        r = server.post_json(c.route, c.body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << c.body;
        EXPECT_THAT(reply(r).value("error", ""), HasSubstr(c.says)) << c.body;
    }
    EXPECT_EQ(journal::summary().total, 1);
    EXPECT_EQ(journal::summary().reviewed, 0);

    // As at the console, an answer beginning with y is a yes.
    r = server.post_json("/api/journal/review", R"({"id":")" + id + R"(","triggered":"Yes","outcome_return_pct":"-4.5",
        "process_score":7,"lesson":"Wait a quarter."})");
    ASSERT_EQ(r->status, 200) << r->body;
    s = journal::summary();
    ASSERT_TRUE(s.rows[0].review);
    EXPECT_EQ(s.rows[0].status, "reviewed");
    EXPECT_EQ(s.rows[0].review->falsifier_triggered, true);
    EXPECT_EQ(s.rows[0].review->outcome_return_pct, -4.5);
    EXPECT_EQ(s.rows[0].review->lesson, "Wait a quarter.");
    EXPECT_EQ(s.triggered, 1);
}

TEST_F(RecordRoutes, ATransfersAnswerIsRecordedChangedAndForgottenThenRebuilt) {
    make_db();
    warm();
    const std::string leg = R"("symbol":"VAS","out_on":"2024-05-01","out_of":"CommSec","quantity":100)";
    for (const char* answer : {"moved", "disposal"}) {
        auto r = server.post_json("/api/transfer", "{" + leg + R"(,"answer":")" + answer + R"("})");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << r->body;
        auto rows = transfer_answers::all_rows();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].answer, answer);
    }
    // The figures are rebuilt at once (the portfolio and tax pages here build instantly, so
    // whether they were dropped shows only as the rebuild having started); other pages stay.
    EXPECT_GT(server.server->rebuild().status().started, 0.0);
    EXPECT_TRUE(cached("markets"));

    EXPECT_EQ(reply(server.post_json("/api/transfer", "{" + leg + R"(,"remove":"yes"})")), Json({{"ok", true}}));
    EXPECT_TRUE(transfer_answers::all_rows().empty());

    for (const auto& [body, says] : std::vector<std::pair<std::string, std::string>>{
             {"{" + leg + R"(,"answer":"sold"})", "'sold' is not one of: moved"},
             {R"({"symbol":"VAS","out_on":"2024-05-01","out_of":"CommSec","quantity":"lots","answer":"moved"})",
              "The units transferred 'lots' is not a number."},
             {R"({"symbol":"VAS","out_on":"2024-05-01","out_of":"","quantity":100,"answer":"moved"})",
              "which account did the units leave?"},
         }) {
        auto r = server.post_json("/api/transfer", body);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << body;
        EXPECT_THAT(reply(r).value("error", ""), HasSubstr(says)) << body;
    }
    const std::string moved = "{" + leg + R"(,"answer":"moved"})";
    auto r = server.client->Post("/api/transfer", {{"Origin", "https://example.com"}, {"Sec-Fetch-Site", "cross-site"}},
                                 moved, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403);
    r = server.client->Post("/api/transfer", server.own_page(), moved, "text/plain");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_THAT(reply(r).value("error", ""), HasSubstr("was not JSON"));
    EXPECT_TRUE(transfer_answers::all_rows().empty());
}

TEST_F(RecordRoutes, ExtraBenchmarkChecksTheTickerThenTheAccountThenValuesIt) {
    auto ask = [&](const std::string& query) {
        auto r = server.client->Get("/api/bench" + query);
        EXPECT_TRUE(r);
        EXPECT_EQ(r ? r->status : 0, 200) << query;
        return reply(r);
    };
    // The query goes as written: '+' stays a '+' for the server to read as a space.
    server.client->set_url_encode(false);
    for (const char* query : {"?t=A%20B", "?t=A+B", "?t=%ZZ", "?t=ABCDEFGHIJKLM", "?t=", ""}) {
        Json answer = ask(query);
        EXPECT_EQ(answer["ok"], false) << query;
        EXPECT_EQ(answer["error"], "That does not look like a ticker.") << query;
    }
    EXPECT_EQ(ask("?t=VAS.AX")["error"], "No account is loaded.");

    // The sample statement's deposits, replayed into a fund that closed at 50 every day.
    testing::write_etoro(statement_path(), testing::sample_statement());
    EXPECT_THAT(ask("?t=VAS.AX")["error"].get<std::string>(),
                HasSubstr("No account is loaded. eToro: left out, because statement.xlsx could not be read"));
    fs::path rates = workspace::DEFAULT().path("fx_aud_usd.csv");
    write_file_atomic(rates, "date,rate\n2015-01-02,1.5\n");
    testing::FixtureServer yahoo;
    fetch::BaseOverride base("yahoo", yahoo.base());
    testing::ChartOptions aud;
    aud.currency = "AUD";
    testing::serve_chart(yahoo, "VAS.AX", std::vector<std::optional<double>>(1500, 50.0), aud);
    testing::serve_chart(yahoo, "^GSPC", std::vector<std::optional<double>>(1500, 50.0), aud);
    for (const char* query : {"?t=vas.ax", "?t=+vas.ax+", "?x=1&t=%5Egspc"}) {
        Json answer = ask(query);
        ASSERT_EQ(answer["ok"], true) << query << answer.dump();
        EXPECT_GT(answer["final_aud"].get<double>(), 0.0);
        EXPECT_EQ(answer["gain_aud"], 0.0);  // a flat fund neither gains nor loses
        EXPECT_TRUE(answer["vs_actual_aud"].is_null());  // this server's portfolio page holds no value: no difference
    }
    EXPECT_EQ(yahoo.count(testing::chart_path("VAS.AX")), 1u);  // looked up upper-cased, then from the cache
    EXPECT_THAT(ask("?t=NOPE")["error"].get<std::string>(),
                HasSubstr("Yahoo returned no benchmark history at all (NOPE: HTTPError: HTTP Error 404"));
    fs::remove(workspace::DEFAULT().path("benchmark_cache.json"));
    fs::remove(rates);
}

TEST_F(RecordRoutes, BehaviourAndCostsAreTheEmptyStateUntilAnAccountIsLoaded) {
    const std::vector<std::pair<std::string, std::string>> paths = {
        {"/behaviour", "behaviour"}, {"/behaviour.html", "behaviour"}, {"/costs", "costs"}, {"/costs.html", "costs"}};
    for (const auto& [path, name] : paths) {
        auto r = server.client->Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->body, serve::empty_state(name)) << path;
    }
    // A statement that cannot be read loads no account: the same state, never a fault, naming
    // what was left out and why.
    load_account();
    for (const auto& [path, name] : paths) {
        auto r = server.client->Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        EXPECT_THAT(r->body, HasSubstr("<b>Nothing to show yet.</b> There is a statement, but it could not be read"))
            << path;
        EXPECT_THAT(r->body, HasSubstr("<section id=\"e-leftout\">")) << path;
    }
    // A readable one is gathered and rendered on every request, the page cache untouched.
    testing::write_etoro(statement_path(), testing::sample_statement());
    fs::path rates = workspace::DEFAULT().path("fx_aud_usd.csv");
    write_file_atomic(rates, "date,rate\n2022-06-01,1.45\n2023-06-01,1.50\n2024-06-01,1.52\n");
    for (const auto& [path, name] : paths) {
        auto r = server.client->Get(path);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << path;
        // The section each page opens with, and money in the sample's own currency.
        EXPECT_NE(r->body.find(name == "costs" ? "<h2>Where it went</h2>" : "<h2>Leverage</h2>"), std::string::npos) << path;
        EXPECT_NE(r->body.find("US$"), std::string::npos) << path;
    }
    fs::remove(rates);
    EXPECT_FALSE(cached("portfolio"));
}

}  // namespace
}  // namespace brelvik::record_routes
