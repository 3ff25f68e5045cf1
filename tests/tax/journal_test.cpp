#include "tax/journal.hpp"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/console.hpp"
#include "core/sqlite.hpp"
#include "core/workspace.hpp"
#include "fixtures/process.hpp"
#include "tax/accountdb.hpp"
#include "tax/taxengine.hpp"

namespace brelvik::journal {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

Date day(const char* iso) { return *dates::parse_iso(iso); }

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Each test starts with an empty tax database, also when several run in one process (a filter,
// --gtest_repeat) and the workspace is shared.
class Journal : public ::testing::Test {
protected:
    fs::path db = workspace::DEFAULT().path("portfolio.sqlite");

    void SetUp() override {
        fs::remove(db);
        taxengine::open_db(db);
    }

    // The command run in this process on `answers`; what it printed and its status.
    std::pair<std::string, int> run(std::string_view sub, const std::string& answers = "",
                                    std::optional<std::string> number = std::nullopt) {
        std::stringbuf out;
        std::istringstream in(answers);
        ConsoleRedirect to(&out);
        int status = command(sub, number, in);
        return {out.str(), status};
    }

    sqlite::Connection read() { return sqlite::Connection(db, sqlite::Open::ReadOnly); }

    long long count(const std::string& sql) {
        auto c = read();
        auto q = c.prepare(sql);
        return q.step() ? q.integer(0) : -1;
    }

    // A decision as if recorded at `created_at`.
    void stored(std::int64_t id, const std::string& created_at, std::optional<int> horizon,
                const std::string& status = "open") {
        sqlite::Connection c(db);
        c.prepare("INSERT INTO decisions (decision_id, created_at, symbol, action, thesis, falsifier, horizon_months, "
                  "confidence, status) VALUES (?, ?, ?, 'BUY', 'cheap', ?, ?, 7, ?)")
            .run(id, created_at, "S" + std::to_string(id), "falsifier " + std::to_string(id), horizon, status);
    }
};

Decision a_decision() {
    Decision d;
    d.symbol = "vas.ax";
    d.action = "buy";
    d.thesis = "Cheap after the fall";
    d.falsifier = "Earnings guidance cut twice";
    d.horizon_months = 6;
    d.confidence = 7;
    return d;
}

constexpr const char* ANSWERED = "vas.ax\nbuy\nCheap after the fall\nEarnings guidance cut twice\n6\n7\n\n\n\n";

TEST_F(Journal, AddAsksEachQuestionAsWordedAndStoresTheAnswers) {
    auto [out, status] = run("add", ANSWERED);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out,
              "Recording a decision. Ctrl+C to abandon.\n"
              "  Symbol, or a label for a whole-portfolio decision:\n  > "
              "  Action - BUY, SELL, HOLD, TRIM, ADD:\n  > \n"
              "  Thesis. What do you believe, and why now?\n  > \n"
              "The falsifier is the point of this. What specific, observable\n"
              "thing would tell you this was wrong? Not 'the price falls' -\n"
              "something you could check and would act on.\n"
              "  Falsifier:\n  > \n"
              "  Horizon in months, when you want to review this:\n  > "
              "  Confidence 1-10:\n  > "
              "  Expected return over that horizon, in percent:\n  > "
              "  Price now, if relevant:\n  > "
              "  What prompted this? (a page, a headline, a conversation)\n  > "
              "Recorded as decision 1. Review due in 6 months.\n"
              "It will appear on the statement page under Decisions.\n");
    auto c = read();
    auto q = c.prepare("SELECT symbol, action, thesis, falsifier, horizon_months, confidence, expected_return_pct, "
                       "price_at_decision, triggered_by, status, created_at FROM decisions");
    ASSERT_TRUE(q.step());
    EXPECT_EQ(q.text(0), "VAS.AX");
    EXPECT_EQ(q.text(1), "BUY");
    EXPECT_EQ(q.text(2), "Cheap after the fall");
    EXPECT_EQ(q.text(3), "Earnings guidance cut twice");
    EXPECT_EQ(q.integer(4), 6);
    EXPECT_EQ(q.real(5), 7.0);
    EXPECT_TRUE(q.is_null(6));  // left blank: unknown, not 0
    EXPECT_TRUE(q.is_null(7));
    EXPECT_TRUE(q.is_null(8));
    EXPECT_EQ(q.text(9), "open");
    EXPECT_TRUE(dates::parse_iso_prefix(q.text(10)));
    EXPECT_EQ(q.text(10).size(), 19u);
    EXPECT_EQ(q.text(10)[10], 'T');
}

TEST_F(Journal, AnAnswerOfTheWrongKindIsAskedAgain) {
    struct Case {
        const char* what;
        std::string answers;
        std::string said;
        std::size_t times;
    };
    const std::vector<Case> cases = {
        {"an empty symbol", "\n   \nvas\nbuy\nt\nf\n6\n7\n\n\n\n", "  (needed)\n", 2},
        {"an empty falsifier", "vas\nbuy\nt\n\n \nf\n6\n7\n\n\n\n", "  (needed)\n", 2},
        {"a fractional horizon", "vas\nbuy\nt\nf\n12.5\nsix\n6\n7\n\n\n\n", "  (expected int)\n", 2},
        {"an empty confidence", "vas\nbuy\nt\nf\n6\n\n7\n\n\n\n", "  (needed)\n", 1},
        {"a word for a return", "vas\nbuy\nt\nf\n6\n7\nten\n10%\n10\n\n\n", "  (expected float)\n", 2},
        {"an action outside the set", "vas\nshort\nbuy\nt\nf\n6\n7\n\n\n\n", "is not an action the journal records",
         1},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        auto [out, status] = run("add", c.answers);
        EXPECT_EQ(status, 0) << c.what << "\n" << out;
        EXPECT_EQ(count_of(out, c.said), c.times) << c.what << "\n" << out;
        EXPECT_THAT(out, HasSubstr(fmt::format("Recorded as decision {}.", i + 1))) << c.what;
    }
    EXPECT_EQ(count("SELECT expected_return_pct FROM decisions WHERE decision_id = 5"), 10);
    EXPECT_EQ(count("SELECT COUNT(*) FROM decisions WHERE horizon_months = 6 AND falsifier = 'f'"), 6);
}

TEST_F(Journal, EndOfInputAtAQuestionAbandonsWithNothingWritten) {
    for (const char* answers : {"", "vas\nbuy\nt\n", "vas\nbuy\nt\n\n\n", "vas\nbuy\nt\nf\n6\n7\nten\n"}) {
        auto [out, status] = run("add", answers);
        EXPECT_EQ(status, 1) << answers;
        EXPECT_THAT(out, HasSubstr("\nAbandoned; nothing was written.\n")) << answers;
    }
    stored(1, "2026-01-31T10:00:00", 1);
    auto [out, status] = run("review", "yes\n5\n", "1");
    EXPECT_EQ(status, 1);
    EXPECT_THAT(out, HasSubstr("Abandoned; nothing was written."));
    EXPECT_EQ(count("SELECT COUNT(*) FROM decisions"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM decision_reviews"), 0);
}

TEST_F(Journal, RecordRefusesWhatCannotBeLearnedFrom) {
    struct Case {
        const char* what;
        void (*spoil)(Decision&);
        const char* said;
    };
    const std::vector<Case> cases = {
        {"no falsifier", [](Decision& d) { d.falsifier = "  \t"; }, "needs a falsifier"},
        {"no thesis", [](Decision& d) { d.thesis = ""; }, "needs a thesis"},
        {"no symbol", [](Decision& d) { d.symbol = " "; }, "needs a symbol"},
        {"an unknown action", [](Decision& d) { d.action = "SHORT"; }, "BUY, SELL, HOLD, AVOID, TRIM, ADD"},
        {"a negative horizon", [](Decision& d) { d.horizon_months = -1; }, "0 or more"},
        {"a return that is no number", [](Decision& d) { d.expected_return_pct = NAN; }, "must be a number"},
        {"a price that is no number", [](Decision& d) { d.price_at_decision = INFINITY; }, "must be a number"},
    };
    for (const Case& c : cases) {
        Decision d = a_decision();
        c.spoil(d);
        try {
            record(d);
            ADD_FAILURE() << c.what << " was recorded";
        } catch (const ValueError& e) {
            EXPECT_THAT(e.what(), HasSubstr(c.said)) << c.what;
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM decisions"), 0);

    // A label for the whole portfolio is no instrument, and AVOID is offered only to a form.
    Decision whole = a_decision();
    whole.symbol = "whole portfolio";
    whole.action = " avoid ";
    whole.triggered_by = "  ";
    std::int64_t id = record(whole);
    EXPECT_EQ(count("SELECT COUNT(*) FROM decisions WHERE symbol = 'WHOLE PORTFOLIO' AND action = 'AVOID' AND "
                    "triggered_by IS NULL AND decision_id = " + std::to_string(id)),
              1);
    EXPECT_THROW(record_review(id + 1, Review{}), NoDecision);
}

TEST(JournalDates, DueDatesCapTheDayAt28) {
    struct Case {
        const char* recorded;
        std::optional<std::int64_t> horizon;
        const char* due;
    };
    for (const Case& c : std::vector<Case>{{"2026-01-31", 1, "2026-02-28"},
                                           {"2026-03-30", std::nullopt, "2026-03-28"},
                                           {"2026-03-30", 0, "2026-03-28"},
                                           {"2026-05-10", 12, "2027-05-10"},
                                           {"2025-11-30", 3, "2026-02-28"},
                                           {"2026-12-15", 1, "2027-01-15"},
                                           {"2024-01-29", 1, "2024-02-28"},
                                           {"2026-02-28", 25, "2028-03-28"}})
        EXPECT_EQ(dates::iso(due_date(day(c.recorded), c.horizon)), c.due) << c.recorded << " + " << c.horizon.value_or(-1);
}

TEST_F(Journal, DueRowsCountDaysFromTheDueDate) {
    stored(1, "2026-01-31T09:00:00", 1);
    stored(2, "2026-05-10T09:00:00", 12);
    stored(3, "2026-01-02T09:00:00", 0, "reviewed");
    stored(4, "not a time", 0);
    stored(5, "2025-12-01 08:00:00", std::nullopt, "OPEN");
    auto c = read();
    auto rows = due_rows(c, day("2026-03-01"));
    ASSERT_EQ(rows.size(), 3u);  // the reviewed decision and the undated one have no due date
    EXPECT_EQ(rows[0].decision.id, 5);
    EXPECT_EQ(rows[0].overdue, 90);
    EXPECT_EQ(rows[1].decision.id, 1);
    EXPECT_EQ(dates::iso(rows[1].due), "2026-02-28");
    EXPECT_EQ(rows[1].overdue, 1);
    EXPECT_EQ(rows[2].decision.id, 2);
    EXPECT_EQ(rows[2].overdue, -435);
    EXPECT_EQ(due_rows(c, day("2027-05-10"))[2].overdue, 0);

    auto [out, status] = run("due");
    EXPECT_EQ(status, 0);
    EXPECT_THAT(out, HasSubstr("decision(s) due:\n"));
    EXPECT_THAT(out, HasSubstr("[1] BUY S1  made 2026-01-31, due 2026-02-28 ("));
    EXPECT_THAT(out, HasSubstr("  falsifier: falsifier 1\n  review with: brelvik journal review 1\n"));
    EXPECT_THAT(out, Not(HasSubstr("[3]")));
}

TEST_F(Journal, AReviewClosesTheDecisionAndListShowsTheFirstOfSeveral) {
    run("add", ANSWERED);
    auto [first, ok] = run("review", "Yes\n-4.5\n8\nWaited for the guidance\n", "1");
    EXPECT_EQ(ok, 0) << first;
    EXPECT_THAT(first, HasSubstr("You said:      Cheap after the fall\n"
                                 "Wrong if:      Earnings guidance cut twice\n"
                                 "Confidence:    7/10, no return expected over 6 months\n"
                                 "  Did the falsifier trigger? yes/no:\n  > "
                                 "  Actual return over the period, percent:\n  > "
                                 "Process score is about the DECISION, not the outcome. A good\n"
                                 "decision can lose money and a bad one can make it. Score how\n"
                                 "well you reasoned, given what you knew at the time.\n"
                                 "  Process score 1-10:\n  > "
                                 "  What would you do differently?\n  > Recorded.\n"));
    run("review", "no\n\n3\n\n", "1");

    auto [list, status] = run("list");
    EXPECT_EQ(status, 0);
    EXPECT_THAT(list, HasSubstr("  BUY VAS.AX  (reviewed)\n  thesis:    Cheap after the fall\n"));
    EXPECT_THAT(list, HasSubstr(": outcome -4.5%, falsifier TRIGGERED, process 8/10\n"
                                "  lesson: Waited for the guidance\n\n"));
    EXPECT_THAT(list, Not(HasSubstr("process 3/10")));

    Summary s = summary(std::nullopt, dates::today());
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.open, 0);
    EXPECT_EQ(s.reviewed, 1);
    EXPECT_EQ(s.triggered, 0);  // the last review says it did not trigger
    EXPECT_EQ(s.avg_process, 3.0);
    ASSERT_TRUE(s.rows[0].review);
    EXPECT_FALSE(s.rows[0].review->outcome_return_pct);
    EXPECT_EQ(count("SELECT COUNT(*) FROM decision_reviews"), 2);

    // Only an answer starting with y means the falsifier triggered.
    for (auto [answer, triggered] : std::vector<std::pair<const char*, int>>{
             {"y", 1}, {"YES", 1}, {"n", 0}, {"no", 0}, {"maybe", 0}, {"  yep  ", 1}}) {
        run("review", std::string(answer) + "\n\n5\n\n", "1");
        EXPECT_EQ(count("SELECT falsifier_triggered FROM decision_reviews ORDER BY review_id DESC LIMIT 1"),
                  triggered)
            << answer;
    }

    EXPECT_EQ(run("review", "", "9"), std::make_pair(std::string("No decision 9.\n"), 1));
    EXPECT_EQ(run("review", "", "nine").second, 1);
}

TEST_F(Journal, SummaryCountsEveryDecisionAndShowsTheTwelveNewest) {
    for (int i = 1; i <= 15; ++i) stored(i, fmt::format("2026-01-{:02}T09:00:00", i), 1);
    Review r;
    r.falsifier_triggered = true;
    for (auto [id, score] : std::vector<std::pair<int, int>>{{2, 7}, {3, 8}, {4, 0}}) {
        r.process_score = score;
        record_review(id, r);
        r.falsifier_triggered = false;
    }
    Summary s = summary(std::nullopt, day("2026-02-14"));
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.total, 15);
    EXPECT_EQ(s.open, 12);
    EXPECT_EQ(s.reviewed, 3);
    EXPECT_EQ(s.triggered, 1);
    EXPECT_EQ(s.avg_process, 7.5);  // a score of 0 is no score
    ASSERT_EQ(s.rows.size(), 12u);
    EXPECT_EQ(s.rows.front().id, 15);
    EXPECT_EQ(s.rows.back().id, 4);
    // Due on the 28th at the latest: decisions of 1 to 14 January are due by 14 February.
    ASSERT_EQ(s.due.size(), 11u);
    EXPECT_EQ(s.due.front().decision.id, 1);
    EXPECT_EQ(s.due.back().decision.id, 14);

    Json j = to_json(s);
    EXPECT_EQ(j["avg_process"], 7.5);
    EXPECT_EQ(j["due"][0], Json::parse(R"({"id":1,"symbol":"S1","action":"BUY","falsifier":"falsifier 1",
                                           "due":"2026-02-01","overdue":13,"recorded":"2026-01-01"})"));
    // The page cache keeps the summary as this map and reads it back whole.
    EXPECT_EQ(to_json(summary_from(j)), j);
    const Json& last = j["rows"][11];
    EXPECT_EQ(last["decision_id"], 4);
    EXPECT_EQ(last["review"]["process_score"], 0);
    EXPECT_EQ(last["review"]["falsifier_triggered"], false);
    EXPECT_TRUE(last["review"]["outcome_return_pct"].is_null());
    EXPECT_TRUE(j["rows"][0]["review"].is_null());
    EXPECT_TRUE(j["rows"][0]["expected_return_pct"].is_null());

    EXPECT_TRUE(to_json(summary(std::nullopt))["avg_process"].is_number());
    fs::remove(db);
    taxengine::open_db(db);
    EXPECT_TRUE(to_json(summary(std::nullopt))["avg_process"].is_null());
}

TEST_F(Journal, WithoutTheDatabaseTheCommandSaysHowToMakeIt) {
    fs::remove(db);
    EXPECT_FALSE(summary().ok);
    EXPECT_EQ(to_json(summary()), Json::parse(R"({"ok":false})"));
    const std::string message =
        "No portfolio.sqlite yet. Open Brelvik once (or run `brelvik serve`) so it builds your tax database, then "
        "try again.\n";
    auto add = testing::run_brelvik_fed({"journal", "add"}, ANSWERED);
    EXPECT_EQ(add.status, 1);
    EXPECT_THAT(add.output, HasSubstr("What prompted this? (a page, a headline, a conversation)\n  > " + message));
    for (auto sub : {"list", "due"}) EXPECT_EQ(run(sub), std::make_pair(message, 1)) << sub;
    EXPECT_EQ(run("review", "", "1"), std::make_pair(message, 1));
    EXPECT_FALSE(fs::exists(db)) << "asking about the journal made an empty database";

    std::ofstream(db) << "not a database";
    EXPECT_FALSE(summary().ok);
}

TEST_F(Journal, TheCommandRecordsAndListsFromTheExecutable) {
    auto empty = testing::run_brelvik({"journal"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_THAT(empty.output, HasSubstr("Nothing recorded yet. Start with: brelvik journal add"));
    auto none = testing::run_brelvik({"journal", "due"});
    EXPECT_THAT(none.output, HasSubstr("Nothing due for review."));
    auto eof = testing::run_brelvik_fed({"journal", "add"}, "vas\nbuy\n");
    EXPECT_EQ(eof.status, 1);
    EXPECT_THAT(eof.output, HasSubstr("Abandoned; nothing was written."));
    auto added = testing::run_brelvik_fed({"journal", "add"}, ANSWERED);
    EXPECT_EQ(added.status, 0) << added.output;
    auto list = testing::run_brelvik({"journal", "list"});
    EXPECT_THAT(list.output, HasSubstr("[1] "));
    EXPECT_THAT(list.output, HasSubstr("  BUY VAS.AX  (open)\n"));
}

// A decision recorded while the account is read again lands in the new file, not in the old one
// the population is about to rename away.
TEST_F(Journal, DecisionsRecordedDuringPopulationsAreKept) {
    std::vector<Txn> many;
    for (int i = 0; i < 400; ++i)
        many.push_back(Txn{"S" + std::to_string(i % 40), "2021-03-01", "BUY", 1, 10, 0.0, "AUD", 1.0, "SHARES", {}});
    Ledger account;
    account.broker = "etoro";
    account.currency = "AUD";
    account.txns = many;
    accountdb::build(db, account, "INDIVIDUAL", fxrates::Table());

    constexpr int ADDED = 8;
    std::atomic<bool> done = false;
    std::vector<int> statuses;
    std::thread owner([&] {
        for (int i = 0; i < ADDED; ++i) statuses.push_back(testing::run_brelvik_fed({"journal", "add"}, ANSWERED).status);
        done = true;
    });
    int populations = 0;
    while (!done || populations < 3) {
        accountdb::build(db, account, "INDIVIDUAL", fxrates::Table());
        ++populations;
    }
    owner.join();
    EXPECT_THAT(statuses, ::testing::Each(0));
    EXPECT_EQ(count("SELECT COUNT(*) FROM decisions"), ADDED) << "after " << populations << " populations";
    EXPECT_EQ(count("SELECT COUNT(DISTINCT decision_id) FROM decisions"), ADDED);
}

}  // namespace
}  // namespace brelvik::journal
