#include <filesystem>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/sqlite.hpp"
#include "core/workspace.hpp"
#include "fixtures/page_server.hpp"
#include "fixtures/workbooks.hpp"
#include "pages/pages.hpp"
#include "tax/journal.hpp"

namespace brelvik::journal {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::IsEmpty;

class JournalReimport : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(workspace::DEFAULT().user_root);
        workspace::DEFAULT().ensure();
    }
    void TearDown() override { fs::remove_all(workspace::DEFAULT().user_root); }

    // Sends `statement` as the upload page does and waits for the rebuild it starts.
    static void load(testing::RunningServer& server, const std::string& statement) {
        httplib::MultipartFormDataItems items = {{"file", statement, "statement.xlsx", "application/octet-stream"}};
        auto r = server.client->Post("/api/upload", server.own_page(), items);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        Json answer = Json::parse(r->body);
        ASSERT_TRUE(answer.value("rebuilding", false)) << answer.dump();
        ASSERT_FALSE(answer.contains("rates_missing")) << answer.dump();
        ASSERT_TRUE(server.server->rebuild().wait_idle(120));
        serve::RebuildStatus status = server.server->rebuild().status();
        EXPECT_THAT(status.failed, IsEmpty());
        EXPECT_THAT(status.done, Contains("portfolio"));
    }
};

// The decision journal lives in the file every population replaces; loading the same statement
// again must repopulate that file and still leave the owner's decisions and reviews in it.
TEST_F(JournalReimport, DecisionsAndReviewsSurviveLoadingTheStatementAgain) {
    const Workspace& ws = workspace::DEFAULT();
    write_file_atomic(ws.path("fx_aud_usd.csv"), testing::usd_rates_to_today());
    fs::path book = fs::temp_directory_path() / "brelvik-reimport-etoro.xlsx";
    testing::write_etoro(book, testing::sample_statement());
    const std::string statement = read_file(book);
    fs::remove(book);
    const fs::path db = ws.path("portfolio.sqlite");

    testing::RunningServer server(pages::BUILDERS(), pages::EXTENSIONS());
    ASSERT_NO_FATAL_FAILURE(load(server, statement));
    ASSERT_TRUE(fs::exists(db));

    Decision d;
    d.symbol = "vas.ax";
    d.action = "trim";
    d.thesis = "Too large a share after the run-up";
    d.falsifier = "Earnings guidance raised twice";
    d.horizon_months = 6;
    d.confidence = 7;
    d.expected_return_pct = 12.5;
    d.price_at_decision = 91.2;
    d.triggered_by = "the portfolio page";
    const std::int64_t id = record(d);
    Review r;
    r.falsifier_triggered = true;
    r.outcome_return_pct = -4.5;
    r.process_score = 8;
    r.lesson = "Waited for the guidance";
    record_review(id, r);

    const Summary before = summary(std::nullopt, dates::today());
    ASSERT_TRUE(before.ok);
    ASSERT_EQ(before.rows.size(), 1u);
    const DecisionRow& kept = before.rows[0];
    EXPECT_EQ(kept.id, id);
    EXPECT_EQ(kept.symbol, "VAS.AX");
    EXPECT_EQ(kept.action, "TRIM");
    EXPECT_EQ(kept.thesis, "Too large a share after the run-up");
    EXPECT_EQ(kept.falsifier, "Earnings guidance raised twice");
    EXPECT_EQ(kept.triggered_by, "the portfolio page");
    EXPECT_EQ(kept.status, "reviewed");
    ASSERT_TRUE(kept.review);
    EXPECT_EQ(kept.review->lesson, "Waited for the guidance");
    EXPECT_EQ(kept.review->process_score, 8);

    // Held open, the file the journal wrote into keeps its inode number, so a file built anew
    // and renamed over it cannot be given the same one.
    const int old_file = ::open(db.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(old_file, 0);
    struct stat written {};
    ASSERT_EQ(::fstat(old_file, &written), 0);

    ASSERT_NO_FATAL_FAILURE(load(server, statement));

    struct stat now {};
    ASSERT_EQ(::stat(db.c_str(), &now), 0);
    ::close(old_file);
    EXPECT_NE(now.st_ino, written.st_ino) << "loading the statement again did not repopulate portfolio.sqlite";
    {
        sqlite::Connection c(db, sqlite::Open::ReadOnly);
        auto q = c.prepare("SELECT COUNT(*) FROM transactions");
        ASSERT_TRUE(q.step());
        EXPECT_GT(q.integer(0), 0) << "the new file holds no account";
    }

    const Summary after = summary(std::nullopt, dates::today());
    ASSERT_TRUE(after.ok);
    EXPECT_EQ(after.total, 1);
    EXPECT_EQ(after.reviewed, 1);
    EXPECT_EQ(after.triggered, 1);
    // Every column of the decision and of its review, the numbers that tie them included.
    EXPECT_EQ(to_json(after), to_json(before));
}

}  // namespace
}  // namespace brelvik::journal
