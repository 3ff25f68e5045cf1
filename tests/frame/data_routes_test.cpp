// The owner's data: what is listed as theirs, the archive of it, deleting it by name only, the
// routes over it, and a deletion that races a build.
#include "frame/data_routes.hpp"

#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "core/account_data.hpp"
#include "core/files.hpp"
#include "core/paths.hpp"
#include "core/workspace.hpp"
#include "fixtures/page_server.hpp"
#include "fixtures/process.hpp"
#include "pages/download_routes.hpp"
#include "tax/jurisdiction.hpp"

namespace brelvik {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Keeps only the last path component, so a directory such as webview is compared by its own name,
// not by what it contains.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
    std::vector<std::string> out;
    for (const fs::path& p : paths) out.push_back(p.filename().string());
    return out;
}

// The entries of a zip archive, in the order they were written.
std::vector<std::string> entries(const fs::path& archive) {
    // libzip writes its error code here; the test only checks whether the handle came back.
    int error = 0;
    zip_t* z = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    // EXPECT rather than ASSERT: a bad archive records a failure and returns an empty list, so the
    // caller's ElementsAre fails instead of the test crashing on a null handle.
    EXPECT_NE(z, nullptr);
    std::vector<std::string> out;
    if (!z) return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) out.emplace_back(zip_get_name(z, i, 0));
    // zip_discard closes a read-only handle without writing anything back to the archive.
    zip_discard(z);
    return out;
}

class OwnerData : public ::testing::Test {
protected:
    void SetUp() override {
        // Clearing first means leftovers from an earlier run cannot change the owned count of five
        // that every test expects.
        clear();
        const Workspace& ws = workspace::DEFAULT();
        ws.ensure();
        fs::create_directories(paths::REPORTS());
        // "db" is two bytes, which is where the manifest's bytes value of 2 for portfolio.sqlite
        // comes from.
        write_file_atomic(ws.user_file("portfolio.sqlite"), "db");
        write_file_atomic(ws.user_root / "statement.xlsx", "statement");
        write_file_atomic(ws.user_root / "previous-statement.xlsx", "old");
        // A nested file, so the archive has to store webview by its contents rather than as a
        // single entry.
        fs::create_directories(ws.user_file("webview") / "Default");
        write_file_atomic(ws.user_file("webview") / "Default" / "prefs", "dark");
        // Neither this nor notes.txt is owned; tests check they are never listed, archived or
        // deleted.
        write_file_atomic(ws.shared_file("fx_aud_usd.csv"), "date,rate");
        write_file_atomic(paths::REPORTS() / "Tax working papers FY2025.pdf", "%PDF");
        write_file_atomic(paths::REPORTS() / "notes.txt", "not the account's");
        // Its own per process: ctest runs other tests of this file at the same time.
        home_ = fs::temp_directory_path() / ("brelvik-home-test-" + std::to_string(getpid()));
        // Removed before creation so a folder left by an earlier process with the same pid starts
        // empty.
        fs::remove_all(home_);
        fs::create_directories(home_ / "Downloads");
        // Saved so TearDown can put HOME back for tests that run later in this process.
        if (const char* h = std::getenv("HOME")) old_home_ = h;
        // The third argument 1 overwrites an existing HOME; downloads_dir is expected to resolve
        // to this folder's Downloads.
        setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        clear();
        fs::remove_all(home_);
        setenv("HOME", old_home_.c_str(), 1);
    }
    // Goes through owned() so it removes exactly what the code under test claims, and then the two
    // decoys, which owned() does not return.
    static void clear() {
        const Workspace& ws = workspace::DEFAULT();
        for (const fs::path& p : account_data::owned()) fs::remove_all(p);
        fs::remove(ws.shared_file("fx_aud_usd.csv"));
        fs::remove(paths::REPORTS() / "notes.txt");
    }
    fs::path home_;
    std::string old_home_;
};

TEST_F(OwnerData, TheListIsTheClassifiedFilesThenTheStatementItsCopiesAndTheReports) {
    // Order matters: classified user files first, then the statement and its copy, then the
    // reports.
    EXPECT_THAT(names(account_data::owned()),
                ElementsAre("portfolio.sqlite", "webview", "statement.xlsx", "previous-statement.xlsx",
                            "Tax working papers FY2025.pdf"));
    // One kept entry for each shared reference file, none of them in the owned list.
    EXPECT_EQ(account_data::kept().size(), workspace::SHARED.size());
    EXPECT_EQ(account_data::describe("statement.xlsx"), "Your broker statement, as you provided it.");
    EXPECT_THAT(account_data::impact("portfolio.sqlite"), HasSubstr("EXCEPT the journal"));
}

TEST_F(OwnerData, TheArchiveHoldsEveryOwnedFileAndOnlyThoseThenItsManifest) {
    // The target folder does not exist yet, so the export has to create it.
    auto e = account_data::export_archive(home_ / "out" / "data.zip");
    // Five files even though webview is a directory, since its contents are archived under the
    // webview/ prefix.
    EXPECT_EQ(e.files, 5u);
    EXPECT_THAT(entries(e.path), ElementsAre("portfolio.sqlite", "webview/Default/prefs", "statement.xlsx",
                                             "previous-statement.xlsx", "Tax working papers FY2025.pdf",
                                             "MANIFEST.json"));
    EXPECT_EQ(e.manifest["files"][0], (Json{{"name", "portfolio.sqlite"}, {"bytes", 2},
                                            {"what", "Your positions, tax parcels and decision journal."}}));
    // The manifest names every shared file it left out.
    EXPECT_EQ(e.manifest["not_included"].size(), workspace::SHARED.size());
}

TEST_F(OwnerData, OnlyANameOnTheListCanBeDeleted) {
    // Rejected in turn: a shared file, a relative path that climbs out, an absolute path, a
    // reports file that is not the account's, and the empty name.
    for (const char* name : {"fx_aud_usd.csv", "../data/portfolio.sqlite", "/etc/passwd", "notes.txt", ""})
        EXPECT_THROW(account_data::delete_one(name), account_data::NotOwned) << name;
    // None of the refused calls removed the shared file.
    EXPECT_TRUE(fs::exists(workspace::DEFAULT().shared_file("fx_aud_usd.csv")));

    auto d = account_data::delete_one("webview");
    EXPECT_TRUE(d.deleted);
    EXPECT_EQ(d.impact, "Theme and refresh preferences reset.");
    EXPECT_FALSE(fs::exists(workspace::DEFAULT().user_file("webview")));
}

TEST_F(OwnerData, FreeNamesCountUpAndNeverOverwrite) {
    fs::path downloads = account_data::downloads_dir();
    EXPECT_EQ(downloads, home_ / "Downloads");
    // With nothing in Downloads yet, the plain name is free.
    EXPECT_EQ(account_data::unique_name(downloads, "Brelvik-your-data.zip"), downloads / "Brelvik-your-data.zip");
    write_file_atomic(downloads / "Brelvik-your-data.zip", "x");
    write_file_atomic(downloads / "Brelvik-your-data (2).zip", "x");
    // The plain name and (2) are both taken, so counting goes on to (3).
    EXPECT_EQ(account_data::unique_name(downloads, "Brelvik-your-data.zip"), downloads / "Brelvik-your-data (3).zip");
}

// The console command: the plan by default, deleting everything only with the second word.
TEST_F(OwnerData, TheCommandPlansRefusesWithoutTheSecondWordThenDeletes) {
    // With no further flags the command only prints the plan and exits 0.
    auto plan = testing::run_brelvik({"account_data"});
    EXPECT_EQ(plan.status, 0);
    EXPECT_THAT(plan.output, HasSubstr("Would delete 5 files"));
    EXPECT_THAT(plan.output, HasSubstr("    portfolio.sqlite                           2  Your positions, tax parcels"));
    auto refused = testing::run_brelvik({"account_data", "--delete-everything"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(refused.output, HasSubstr("Refusing: add --yes-really. This cannot be undone."));
    // The refused run removed nothing.
    EXPECT_EQ(account_data::owned().size(), 5u);
    auto done = testing::run_brelvik({"account_data", "--delete-everything", "--yes-really"});
    EXPECT_EQ(done.status, 0) << done.output;
    EXPECT_THAT(done.output, HasSubstr("Removed 5 files. Kept 14 shared reference files."));
    EXPECT_TRUE(account_data::owned().empty());
}

// The counter is captured by reference, so it must outlive every server that can call the builder.
serve::Builder counting_builder(std::atomic<int>& builds) {
    return [&builds](serve::PageCache&) {
        ++builds;
        // The build produces an empty object and a renderer that always gives "p"; only the count
        // matters here.
        return serve::Built{Json::object(), [](const Json&) { return std::string("p"); }};
    };
}

class DataRoutes : public OwnerData {
protected:
    // A failed request becomes null Json, so checks fail on their values instead of dereferencing
    // an empty result.
    Json reply(const httplib::Result& r) { return r ? Json::parse(r->body) : Json(); }
    // Declared before server: members are initialised in declaration order, so the builder
    // captures an atomic that already exists.
    std::atomic<int> builds{0};
    testing::RunningServer server{serve::Registry{{"portfolio", counting_builder(builds)}},
                                  {download_routes::routes()}};
};

TEST_F(DataRoutes, TheListDeletingByNameAndDeletingEverything) {
    Json listed = reply(server.client->Get("/api/data"));
    ASSERT_EQ(listed["files"].size(), 5u);
    // Index 2 holds the statement because the route keeps owned() order.
    EXPECT_EQ(listed["files"][2]["name"], "statement.xlsx");
    EXPECT_EQ(listed["kept"].size(), workspace::SHARED.size());

    auto r = server.post_json("/api/data/delete", R"({"name":"fx_aud_usd.csv"})");
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(reply(r)["error"], "'fx_aud_usd.csv' is not a file this account owns");
    // A body with no name gets ok false rather than a thrown error.
    r = server.post_json("/api/data/delete", R"({})");
    EXPECT_EQ(reply(r), (Json{{"ok", false}, {"error", "No file named."}}));

    // A page of another site, or a post without an origin, can delete nothing.
    for (const httplib::Headers& h : {httplib::Headers{{"Origin", "https://example.com"}, {"Sec-Fetch-Site", "cross-site"}},
                                      httplib::Headers{}}) {
        // Both the cross-site header pair and the bare post must get 403.
        r = server.client->Post("/api/data/delete", h, R"({"everything":true})", "application/json");
        EXPECT_EQ(r->status, 403);
    }
    // Neither forbidden post deleted anything.
    EXPECT_EQ(account_data::owned().size(), 5u);

    // Builds the portfolio page so there is a cache entry for the deletion to drop.
    server.cache->get("portfolio");
    r = server.post_json("/api/data/delete", R"({"everything":true})");
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_THAT(reply(r)["message"].get<std::string>(), HasSubstr("Removed 5 files."));
    EXPECT_TRUE(account_data::owned().empty());
    EXPECT_TRUE(fs::exists(workspace::DEFAULT().shared_file("fx_aud_usd.csv")));
    // The page built from the deleted data is no longer cached.
    EXPECT_EQ(server.cache->peek("portfolio"), nullptr);
}

TEST_F(DataRoutes, TheArchiveIsSentOnlyToOurOwnPagesAndSavedUnderFreeNames) {
    // The export route looks at Sec-Fetch-Site: cross-site is refused, same-origin is served.
    auto r = server.client->Get("/api/data/export", httplib::Headers{{"Sec-Fetch-Site", "cross-site"}});
    EXPECT_EQ(r->status, 403);
    r = server.client->Get("/api/data/export", httplib::Headers{{"Sec-Fetch-Site", "same-origin"}});
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Disposition"), "attachment; filename=\"Brelvik-your-data.zip\"");
    // "PK" is the start of every zip file.
    EXPECT_EQ(r->body.substr(0, 2), "PK");

    // The first save stays in Downloads, so the second gets the (2) name.
    for (const char* name : {"Brelvik-your-data.zip", "Brelvik-your-data (2).zip"}) {
        Json saved = reply(server.post_json("/api/download", R"({"what":"data"})"));
        EXPECT_EQ(saved["name"], name);
        EXPECT_EQ(saved["folder"], (home_ / "Downloads").string());
        EXPECT_EQ(entries(saved["path"].get<std::string>()).back(), "MANIFEST.json");
    }
    // A year's working papers: only the reports for where the owner files, and only by name.
    r = server.post_json("/api/download", R"({"what":"taxpdf"})");
    // No jurisdiction is set yet, so there is no tax report to send.
    EXPECT_EQ(r->status, 404);
    EXPECT_THAT(reply(r)["error"].get<std::string>(), HasSubstr("No tax report has been built for where you file."));
    jurisdiction::set_to("AU");
    Json papers = reply(server.post_json("/api/download", R"({"what":"taxpdf","file":"Tax working papers FY2025.pdf"})"));
    EXPECT_EQ(papers["name"], "Tax working papers FY2025.pdf");
    EXPECT_EQ(read_file(papers["path"].get<std::string>()), "%PDF");
    // Paths that climb out, and a reports file that is not a tax report, all get 404.
    for (const char* file : {"../data/portfolio.sqlite", "Tax working papers FY2025.pdf/../../x", "notes.txt"})
        EXPECT_EQ(server.post_json("/api/download", Json{{"what", "taxpdf"}, {"file", file}}.dump())->status, 404)
            << file;
    // Cleared so later tests start with no jurisdiction.
    jurisdiction::clear();

    r = server.post_json("/api/download", R"({"what":"everything"})");
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(reply(r)["error"], "Nothing called 'everything'.");

    // Showing a file: only inside Downloads, and only while it is there.
    for (const auto& [path, status, error] :
         std::vector<std::tuple<std::string, int, std::string>>{{"/etc/passwd", 400, "Outside Downloads."},
                                                                 {(home_ / "Downloads" / ".." / "x").string(), 400, "Outside Downloads."},
                                                                 {(home_ / "Downloads" / "gone.zip").string(), 404, "Gone."}}) {
        // The climbing path counts as outside Downloads; the missing file inside Downloads is 404,
        // Gone.
        r = server.post_json("/api/reveal", Json{{"path", path}}.dump());
        EXPECT_EQ(r->status, status) << path;
        EXPECT_EQ(reply(r)["error"], error) << path;
    }
}

// A build that writes the account's summary while the owner deletes everything: the deletion
// waits for it, so nothing is written back afterwards.
TEST(DataRoutesRace, NothingComesBackAfterDeletingEverything) {
    // A plain TEST with no fixture, so it makes the workspace itself.
    workspace::DEFAULT().ensure();
    const fs::path statement = workspace::DEFAULT().user_root / "statement.xlsx";
    const fs::path summary = workspace::DEFAULT().user_file("summary.json");
    // It checks the statement before sleeping and writes only afterwards; if the deletion did not
    // wait for a running build, the summary would appear again after the account was emptied.
    serve::Builder slow_writer = [&](serve::PageCache&) {
        bool account = fs::exists(statement);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (account) write_file_atomic(summary, "{}");
        return serve::Built{Json::object(), [](const Json&) { return std::string("p"); }};
    };
    testing::RunningServer server{serve::Registry{{"portfolio", slow_writer}}};
    // Fifteen rounds give the race several chances to show.
    for (int round = 0; round < 15; ++round) {
        write_file_atomic(statement, "statement");
        std::thread build([&] { server.cache->get("portfolio", /*force=*/true); });
        // A short head start so the build has usually checked the statement before the deletion
        // arrives.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto r = server.post_json("/api/data/delete", R"({"everything":true})");
        ASSERT_EQ(r->status, 200) << r->body;
        // Joined before checking, so a late write would already be on disk.
        build.join();
        EXPECT_FALSE(fs::exists(summary)) << "round " << round;
        EXPECT_FALSE(fs::exists(statement)) << "round " << round;
    }
}

}  // namespace
}  // namespace brelvik
