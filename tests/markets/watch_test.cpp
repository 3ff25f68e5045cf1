#include "markets/watch.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/numbers.hpp"
#include "core/workspace.hpp"
#include "fixtures/process.hpp"

namespace brelvik::watch {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

Snapshot snap(std::map<std::string, double, std::less<>> values, std::string at = "2026-05-02 14:05") {
    return Snapshot{std::move(values), std::move(at)};
}

std::vector<std::string> ids(const std::vector<Change>& list) {
    std::vector<std::string> out;
    for (const Change& c : list) out.push_back(c.id);
    return out;
}

void write_data(std::string_view name, const Json& body) { write_file_atomic(workspace::DEFAULT().path(name), body.dump()); }
Json cached(Json data) { return Json{{"fetched_at", "2026-05-01T09:00:00"}, {"data", std::move(data)}}; }

class WatchFiles : public ::testing::Test {
protected:
    void SetUp() override { workspace::DEFAULT().ensure(); }
    void TearDown() override {
        for (const char* name : {"summary.json", "policy_cache.json", "annotations_cache.json", "economy_cache.json",
                                 "last_seen.json"})
            fs::remove(workspace::DEFAULT().path(name));
    }
};

// Just under, at and just over every figure's threshold; a move equal to it counts.
TEST(Watch, EachFigureMovesAtItsOwnThreshold) {
    struct Case {
        const char* id;
        double from, to;
        bool moved;
    };
    const std::vector<Case> cases = {
        {"equity_aud", 50000, 50199.99, false}, {"equity_aud", 50000, 50200, true},  {"equity_aud", 50000, 49799, true},
        {"aud_gain_pct", 10.0, 10.49, false},   {"aud_gain_pct", 10.0, 10.5, true},  {"aud_gain_pct", 10.0, 9.4, true},
        {"xirr", 7.0, 7.24, false},             {"xirr", 7.0, 7.25, true},           {"xirr", 7.0, 6.7, true},
        {"cash_rate", 4.35, 4.3505, false},     {"cash_rate", 4.35, 4.351, true},    {"cash_rate", 4.35, 4.10, true},
        {"fed_upper", 4.5, 4.5005, false},      {"fed_upper", 4.5, 4.501, true},     {"fed_upper", 4.5, 4.25, true},
        {"us10y", 4.20, 4.29, false},           {"us10y", 4.20, 4.30, true},         {"us10y", 4.20, 4.05, true},
        {"aud_usd", 0.6500, 0.6599, false},     {"aud_usd", 0.6500, 0.6600, true},   {"aud_usd", 0.6500, 0.6390, true},
    };
    for (const Case& c : cases) {
        auto found = changes(snap({{c.id, c.to}}), snap({{c.id, c.from}}));
        EXPECT_EQ(found.size(), c.moved ? 1u : 0u) << c.id << " " << c.from << " -> " << c.to;
        if (found.empty()) continue;
        EXPECT_EQ(found[0].up, c.to > c.from) << c.id;
        EXPECT_DOUBLE_EQ(found[0].delta, round_to(c.to - c.from, 6)) << c.id;
    }
}

TEST(Watch, ChangesAreRankedByPercentageOrMoveAndTiesKeepTableOrder) {
    // Only the cash rate moved past its threshold; the portfolio value's 150 is under its 200.
    auto quiet = changes(snap({{"equity_aud", 50150}, {"cash_rate", 4.10}}), snap({{"equity_aud", 50000}, {"cash_rate", 4.35}}));
    ASSERT_EQ(ids(quiet), std::vector<std::string>{"cash_rate"});
    EXPECT_FALSE(quiet[0].up);
    EXPECT_DOUBLE_EQ(quiet[0].delta, -0.25);
    EXPECT_FALSE(quiet[0].pct);

    // The portfolio value competes by its 2% against the 10-year's 0.30; the cash rate and the
    // Fed target tie at 0.25 and keep the table's order.
    auto moved = changes(snap({{"equity_aud", 51000}, {"us10y", 4.5}, {"fed_upper", 4.25}, {"cash_rate", 4.10}}),
                         snap({{"equity_aud", 50000}, {"us10y", 4.2}, {"fed_upper", 4.5}, {"cash_rate", 4.35}}));
    EXPECT_EQ(ids(moved), (std::vector<std::string>{"equity_aud", "us10y", "cash_rate", "fed_upper"}));
    ASSERT_TRUE(moved[0].pct);
    EXPECT_DOUBLE_EQ(*moved[0].pct, 2.0);

    // From zero there is no percentage; the value then competes by its raw move.
    auto from_zero = changes(snap({{"equity_aud", 300}}), snap({{"equity_aud", 0}}));
    ASSERT_EQ(from_zero.size(), 1u);
    EXPECT_FALSE(from_zero[0].pct);

    EXPECT_TRUE(changes(snap({{"cash_rate", 1.0}}), Snapshot{}).empty());
}

journal::DecisionRow decision(std::int64_t id, std::string status, std::string falsifier, std::string created_at) {
    journal::DecisionRow d;
    d.id = id;
    d.created_at = std::move(created_at);
    d.symbol = "NVDA";
    d.action = "BUY";
    d.thesis = "Demand holds";
    d.falsifier = std::move(falsifier);
    d.status = std::move(status);
    return d;
}

std::vector<std::string> touched(const FalsifierRow& row) {
    std::vector<std::string> out;
    for (const Touch& t : row.touches) out.push_back(t.id);
    return out;
}

TEST(Watch, FalsifiersTouchEachMentionedFigureOnceInHintOrder) {
    journal::Summary summary;
    summary.ok = true;
    summary.rows = {
        decision(1, "open", "The dollar falls under 60 cents and the RBA cuts below 3%; the RBA cash rate again", "2026-04-02 10:00:00"),
        decision(2, "OPEN", "A confederation of federal agencies", "2026-05-02 09:00:00"),
        decision(3, "open", "Accounting fraud", "not a date"),
        decision(4, "reviewed", "The Fed cuts", "2026-01-01 10:00:00"),
        decision(5, "open", "Bond yields rise", "2026-05-01 10:00:00"),
    };
    // The 10-year yield is not in the snapshot, so nothing points to it.
    Snapshot now = snap({{"cash_rate", 4.10}, {"fed_upper", 4.5}, {"aud_usd", 0.655}});
    Falsifiers f = falsifiers(summary, now, *dates::parse_iso("2026-05-02"));
    ASSERT_TRUE(f.ok);
    ASSERT_EQ(f.open(), 4);
    EXPECT_EQ(touched(f.rows[0]), (std::vector<std::string>{"cash_rate", "aud_usd"}));
    EXPECT_EQ(f.rows[0].age_days, 30);
    EXPECT_EQ(f.rows[0].made, "2026-04-02");
    EXPECT_EQ(touched(f.rows[1]), std::vector<std::string>{"fed_upper"});
    EXPECT_EQ(f.rows[1].age_days, 0);
    EXPECT_EQ(touched(f.rows[2]), std::vector<std::string>{"aud_usd"});  // fr-AUD
    EXPECT_FALSE(f.rows[2].age_days);
    EXPECT_TRUE(f.rows[3].touches.empty());
    EXPECT_DOUBLE_EQ(f.rows[0].touches[1].value, 0.655);
    EXPECT_EQ(f.rows[0].touches[1].dp, 4);

    EXPECT_FALSE(falsifiers(journal::Summary{}, now, *dates::parse_iso("2026-05-02")).ok);
}

TEST_F(WatchFiles, SnapshotReadsEachSourceAndSkipsWhatIsMissingOrUnreadable) {
    write_data("summary.json", Json{{"equity_aud", 51000.5}, {"aud_gain_pct", 12.5}, {"xirr", 0.0734}});
    // With only the summary, the snapshot holds the three portfolio figures.
    Snapshot alone = snapshot();
    EXPECT_EQ(alone.values.size(), 3u);
    EXPECT_DOUBLE_EQ(*alone.value("xirr"), 7.34);
    EXPECT_FALSE(alone.at.empty());

    write_data("policy_cache.json", cached({{"cash_rate", {{"value", 3.85}, {"asof", "2026-04-01"}}}}));
    write_data("annotations_cache.json", cached({{"rba", {{"ok", false}}}, {"fed", {{"ok", true}, {"latest", 4.5}}}}));
    write_data("economy_cache.json",
               cached({{"us_curve", {{"points", Json::array({{{"label", "2 Yr"}, {"years", 2}, {"yield", 3.9}},
                                                             {{"label", "10 Yr"}, {"years", 10}, {"yield", 4.31}}})}}},
                       {"markets", Json::array({{{"ticker", "AUDUSD=X"}, {"price", 0.6512}}})}}));
    Snapshot all = snapshot();
    EXPECT_DOUBLE_EQ(*all.value("cash_rate"), 3.85);
    EXPECT_DOUBLE_EQ(*all.value("fed_upper"), 4.5);
    EXPECT_DOUBLE_EQ(*all.value("us10y"), 4.31);
    EXPECT_DOUBLE_EQ(*all.value("aud_usd"), 0.6512);

    // A quote of zero is a failed one, and a damaged file contributes nothing.
    write_data("economy_cache.json", cached({{"markets", Json::array({{{"ticker", "AUDUSD=X"}, {"price", 0}}})}}));
    write_file_atomic(workspace::DEFAULT().path("policy_cache.json"), "{\"data\": {\"cash_rate\": ");
    Snapshot thin = snapshot();
    EXPECT_FALSE(thin.value("aud_usd"));
    EXPECT_FALSE(thin.value("cash_rate"));
    EXPECT_TRUE(thin.value("fed_upper"));
}

TEST_F(WatchFiles, FirstVisitThenSeenThenNothingMovedThenReset) {
    write_data("summary.json", Json{{"equity_aud", 50000}, {"xirr", 0.05}});
    Result first = collect();
    EXPECT_TRUE(first.first_visit);
    EXPECT_FALSE(first.since);
    EXPECT_TRUE(first.changes.empty());
    EXPECT_FALSE(first.falsifiers.ok);  // no tax database, so no journal

    Snapshot seen = mark_seen();
    // Written whole, indented by one space.
    std::string kept = read_file(workspace::DEFAULT().path(SEEN_FILE));
    EXPECT_THAT(kept, HasSubstr("{\n \"equity_aud\": 50000"));
    EXPECT_THAT(kept, HasSubstr("\"_at\": \"" + seen.at + "\""));

    Result quiet = collect();
    EXPECT_FALSE(quiet.first_visit);
    EXPECT_EQ(quiet.since, seen.at);
    EXPECT_TRUE(quiet.changes.empty());

    write_data("summary.json", Json{{"equity_aud", 51000}, {"xirr", 0.05}});
    Result moved = collect();
    EXPECT_EQ(ids(moved.changes), std::vector<std::string>{"equity_aud"});
    // The kept form reads back as it was written.
    Result back = result_from(to_json(moved));
    EXPECT_EQ(to_json(back), to_json(moved));

    reset();
    EXPECT_FALSE(fs::exists(workspace::DEFAULT().path(SEEN_FILE)));
    EXPECT_NO_THROW(reset());
    EXPECT_TRUE(collect().first_visit);
}

TEST_F(WatchFiles, ConsoleMarksReportsAndForgets) {
    write_data("summary.json", Json{{"equity_aud", 50000}});
    auto first = testing::run_brelvik({"watch", "--mark"});
    EXPECT_EQ(first.status, 0) << first.output;
    EXPECT_THAT(first.output, HasSubstr("Nothing to compare against yet - this is the first look."));
    EXPECT_THAT(first.output, HasSubstr("No open decisions to check."));
    EXPECT_THAT(first.output, HasSubstr("Marked as seen at "));

    write_data("summary.json", Json{{"equity_aud", 51000}});
    auto moved = testing::run_brelvik({"watch"});
    EXPECT_THAT(moved.output, HasSubstr("Since "));
    EXPECT_THAT(moved.output, HasSubstr("Portfolio value          A$50,000 -> A$51,000  up  (+2.0%)"));

    auto reset = testing::run_brelvik({"watch", "--reset"});
    EXPECT_EQ(reset.status, 0);
    EXPECT_THAT(reset.output, HasSubstr("Forgotten. The next run has nothing to compare to."));
    EXPECT_THAT(reset.output, Not(HasSubstr("Since")));
    EXPECT_FALSE(fs::exists(workspace::DEFAULT().path(SEEN_FILE)));
}

}  // namespace
}  // namespace brelvik::watch
