#include "pages/sample_account.hpp"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "account/accounts.hpp"
#include "account/brokers.hpp"
#include "account/import_policy.hpp"
#include "account/sample_statement.hpp"
#include "core/dates.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/workspace.hpp"
#include "feeds/fxrates.hpp"
#include "fixtures/page_server.hpp"
#include "present/webshell.hpp"
#include "tax/jurisdiction.hpp"

namespace brelvik::sample_account {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// Every file under the owner's data and reports folders with its bytes and modification time,
// so a file rewritten with the same content counts as touched too.
std::map<std::string, std::string> owner_files() {
    std::map<std::string, std::string> out;
    for (const fs::path& root : {paths::OWNER_DATA(), paths::OWNER_REPORTS()}) {
        if (!fs::exists(root)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            std::string key = fs::relative(entry.path(), paths::ROOT()).string();
            out[key] = entry.is_regular_file()
                           ? read_file(entry.path()) + "@" + std::to_string(entry.last_write_time().time_since_epoch().count())
                           : "(folder)";
        }
    }
    return out;
}

class SampleAccount : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(paths::SAMPLE());
        paths::set_sample_mode(false);
        fs::remove_all(paths::OWNER_DATA());
        workspace::OWNER().ensure();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove(paths::SAMPLE(), ignored);  // a link a test left
        fs::remove_all(paths::SAMPLE(), ignored);
        paths::set_sample_mode(false);
        fs::remove_all(paths::OWNER_DATA(), ignored);
    }
    Json post(const std::string& route) {
        auto r = server.post_json(route, "{}");
        return r ? Json::parse(r->body) : Json{{"status", "no answer"}};
    }

    testing::RunningServer server{
        serve::Registry{{"portfolio", [](serve::PageCache&) {
                             return serve::Built{Json::object(), [](const Json&) { return std::string("p"); }};
                         }}},
        {routes()}};
};

TEST_F(SampleAccount, LoadsThroughTheAccountLoaderAndLeavesTheOwnersFilesAsTheyWere) {
    // The owner's own things: a settings file choosing another country, a statement, a report.
    write_file_atomic(paths::OWNER_DATA() / "settings.json", "{\"jurisdiction\": \"GB\"}\n");
    write_file_atomic(paths::OWNER_DATA() / "my-statement.xlsx", "not really a workbook");
    fs::create_directories(paths::OWNER_REPORTS());
    write_file_atomic(paths::OWNER_REPORTS() / "portfolio.html", "<p>mine</p>");
    auto before = owner_files();

    Json loaded = post("/api/sample/load");
    ASSERT_EQ(loaded, (Json{{"ok", true}, {"go", "portfolio.html"}}));
    ASSERT_TRUE(paths::sample_mode());
    EXPECT_EQ(workspace::DEFAULT().name, "sample");
    EXPECT_EQ(paths::DATA(), paths::SAMPLE_DATA());
    EXPECT_EQ(paths::REPORTS(), paths::SAMPLE_REPORTS());
    // The installation's files stay with the owner's whichever account is shown.
    EXPECT_EQ(workspace::DEFAULT().path("desktop.log"), paths::OWNER_DATA() / "desktop.log");

    fs::path statement = paths::SAMPLE_DATA() / std::string(sample_statement::FILE_NAME);
    EXPECT_EQ(workspace::DEFAULT().statement(), statement);
    auto [adapter, detections] = brokers::identify(statement);
    ASSERT_NE(adapter, nullptr);
    EXPECT_FALSE(import_policy::check_statement(*adapter, statement).refused);

    accounts::Loaded account = accounts::load_all();
    ASSERT_TRUE(account.ledger);
    EXPECT_TRUE(account.left_out.empty());
    EXPECT_THAT(account.ledger->problems(), ::testing::IsEmpty());
    std::map<std::string, int> streams, kinds;
    for (const RoundTrip& t : account.ledger->trades) ++streams[t.stream];
    for (const Cash& c : account.ledger->cash) ++kinds[c.kind];
    EXPECT_GT(streams["SHARES"], 0);
    EXPECT_GT(streams["CRYPTO"], 0);
    EXPECT_GT(streams["CFD"], 0);
    for (const char* kind : {"DEPOSIT", "WITHDRAWAL", "DIVIDEND", "FEE"}) EXPECT_GT(kinds[kind], 0) << kind;
    EXPECT_TRUE(std::any_of(account.ledger->txns.begin(), account.ledger->txns.end(),
                            [](const Txn& t) { return t.txn_type == "SPLIT"; }));
    // 5 and 4 shares bought before the 4-for-1 split, 16 sold after it: 20 are held.
    auto held = account.ledger->positions();
    ASSERT_TRUE(held.count("AAPL"));
    EXPECT_DOUBLE_EQ(held["AAPL"].units, 20);
    EXPECT_FALSE(held.count("BTC"));

    // Its own rates reach from before its first trade to today, and its owner files in Australia.
    fxrates::Table rates = fxrates::default_rates();
    auto covered = rates.covers("USD");
    ASSERT_TRUE(covered);
    EXPECT_LE(covered->first, *dates::parse_iso("2019-03-01"));
    EXPECT_GE(dates::add_days(covered->second, 4), dates::today());
    EXPECT_EQ(jurisdiction::key(), "AU");
    EXPECT_THAT(webshell::sample_band(), HasSubstr("Remove the sample account"));

    Json removed = post("/api/sample/remove");
    ASSERT_EQ(removed, (Json{{"ok", true}, {"go", "accounts.html"}}));
    EXPECT_FALSE(paths::sample_mode());
    EXPECT_FALSE(fs::exists(fs::symlink_status(paths::SAMPLE())));
    EXPECT_EQ(workspace::DEFAULT().name, "default");
    EXPECT_EQ(webshell::sample_band(), "");
    EXPECT_EQ(owner_files(), before);
}

TEST_F(SampleAccount, ALinkInItsPlaceAndRequestsFromElsewhereChangeNothing) {
    // Something of the owner's that a link named "sample" points at.
    fs::path elsewhere = paths::OWNER_DATA() / "keep";
    fs::create_directories(elsewhere);
    write_file_atomic(elsewhere / "precious.txt", "mine");
    fs::create_directory_symlink(elsewhere, paths::SAMPLE());
    auto before = owner_files();

    for (const char* route : {"/api/sample/load", "/api/sample/remove"}) {
        Json answer = post(route);
        EXPECT_EQ(answer["ok"], false) << route;
        EXPECT_THAT(answer["error"].get<std::string>(), HasSubstr("Move it out of the way")) << route;
    }
    EXPECT_FALSE(paths::sample_mode());
    EXPECT_TRUE(fs::is_symlink(paths::SAMPLE()));
    EXPECT_EQ(owner_files(), before);
    fs::remove(paths::SAMPLE());

    httplib::Headers cross = {{"Origin", "https://example.com"}, {"Sec-Fetch-Site", "cross-site"}};
    auto foreign = server.client->Post("/api/sample/load", cross, "{}", "application/json");
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 403);
    auto form = server.client->Post("/api/sample/load", server.own_page(), "{}", "text/plain");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 400);
    EXPECT_FALSE(fs::exists(paths::SAMPLE()));
    EXPECT_FALSE(paths::sample_mode());
}

}  // namespace
}  // namespace brelvik::sample_account
