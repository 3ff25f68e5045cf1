/*
 * Tests the macro module in four groups. The period parser and staleness verdicts are checked
 * against a table, and the SDMX and JSON-stat readers against fixture and inline documents. Each
 * source is fetched from a local fixture server whose service bases are overridden. Further tests
 * check the on-disk cache, the JSON round trip of a whole record, and the console command run as a
 * child process. Every source test fixes today at 2026-12-17, so the verdict ages are fixed
 * numbers.
 */
#include "markets/macro.hpp"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"
#include "feeds/fetch.hpp"
#include "fixtures/fixture_server.hpp"
#include "fixtures/process.hpp"

namespace brelvik {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::Answer;
using testing::FixtureServer;

// Fixture directory, taken from a compile-time definition so the tests find their JSON answers
// wherever the build runs.
const fs::path FIXTURES = BRELVIK_MACRO_FIXTURES;

// Dereferences the parsed date without checking, so callers must pass a valid ISO date literal.
Date day(const char* iso) { return *dates::parse_iso(iso); }

// Reads and parses one named fixture; a missing file or bad JSON surfaces as a test failure from
// read_file or the parser.
Json fixture(const char* name) { return Json::parse(read_file(FIXTURES / name)); }

// Flattens points into (period, value) pairs in their original order, so ElementsAre can compare
// whole sequences.
std::vector<std::pair<std::string, double>> pairs(const std::vector<macro::Point>& points) {
    std::vector<std::pair<std::string, double>> out;
    for (const auto& p : points) out.emplace_back(p.period, p.value);
    return out;
}

// ---- Periods and verdicts --------------------------------------------------------------------

TEST(MacroPeriods, EveryLabelFormJudgedByItsLastDay) {
    // One row per label: the budget is in days, end is the expected last day in ISO form, age is
    // the expected verdict age, and why is the expected reason text (empty when current).
    struct Case {
        const char* label;
        const char* today;
        int budget;
        std::optional<const char*> end;  // nothing: not recognised
        std::optional<long> age;
        bool stale;
        const char* why;
    };
    const Case cases[] = {
        {"2026-Q2", "2026-08-02", 130, "2026-06-30", 33, false, ""},
        {"2025", "2026-08-02", 130, "2025-12-31", 214, true, "214 days old, budget 130"},
        {"2026-02", "2026-08-02", 200, "2026-02-28", 155, false, ""},
        {"2024-02", "2024-03-01", 0, "2024-02-29", 1, true, "1 days old, budget 0"},
        {"2026-08-03", "2026-08-03", 14, "2026-08-03", 0, false, ""},
        {"2025-09", "2026-08-02", 130, "2025-09-30", 306, true, "306 days old, budget 130"},
        {"2026-06", "2026-08-02", 130, "2026-06-30", 33, false, ""},
        // Periods still running: not measured yet, so neither stale nor negative in age.
        {"2026-Q3", "2026-08-02", 130, "2026-09-30", 0, false, "period not yet ended"},
        {"2026", "2026-08-02", 100, "2026-12-31", 0, false, "period not yet ended"},
        {"2026-08", "2026-08-02", 100, "2026-08-31", 0, false, "period not yet ended"},
        // Not recognised: stale, with no age.
        {"Sept 2025", "2026-08-02", 130, std::nullopt, std::nullopt, true, "unrecognised period format"},
        {"2026-02-30", "2026-08-02", 130, std::nullopt, std::nullopt, true, "unrecognised period format"},
        {"2026-13", "2026-08-02", 130, std::nullopt, std::nullopt, true, "unrecognised period format"},
        {"2026-Q5", "2026-08-02", 130, std::nullopt, std::nullopt, true, "unrecognised period format"},
        {"2026M06", "2026-08-02", 130, std::nullopt, std::nullopt, true, "unrecognised period format"},
        {"", "2026-08-02", 130, std::nullopt, std::nullopt, true, "unrecognised period format"},
    };
    // Each row is checked twice: parse_period must give the last day, then judge must give the
    // whole verdict. For example, 2026-Q2 ends 2026-06-30, and 31 July days plus 2 make 33 days by
    // 2026-08-02.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        auto end = macro::parse_period(c.label);
        if (c.end) {
            ASSERT_TRUE(end.has_value());
            EXPECT_EQ(dates::iso(*end), *c.end);
        } else {
            EXPECT_FALSE(end.has_value());
        }
        // The rows show a period goes stale once its age exceeds the budget: 2024-02 is 1 day old
        // against budget 0 and is stale, while age 0 against 14 is not.
        macro::Verdict v = macro::judge(c.label, c.budget, day(c.today));
        EXPECT_EQ(v.asof, c.label);
        EXPECT_EQ(v.age_days, c.age);
        EXPECT_EQ(v.stale, c.stale);
        EXPECT_EQ(v.why, c.why);
    }
    // The raw count does go negative for a running period; only the verdict holds it at 0.
    EXPECT_EQ(macro::age_days("2026-Q3", day("2026-08-02")), -59);
}

// ---- Readers ---------------------------------------------------------------------------------

TEST(MacroReaders, SdmxJoinsObservationsToPeriodsByPosition) {
    // Two adjustment types: the trend series is listed first, but the seasonally adjusted one
    // has the lower key. Its observations come out of order, one is null and one points past
    // the period list; none of the trend's values may land in it.
    auto points = macro::sdmx_points(fixture("abs_LF_two_series.json"));
    // Only the series with the lower key is read. Its out-of-order observations come back sorted
    // by period, the null and the out-of-range ones are dropped, and no trend values mix in.
    EXPECT_THAT(pairs(points), ElementsAre(std::pair<std::string, double>{"2026-07", 4.1},
                                           std::pair<std::string, double>{"2026-08", 4.2},
                                           std::pair<std::string, double>{"2026-11", 4.4}));

    // The older layout (one `structure`), keys compared as numbers ("0:2" before "0:10") and an
    // observation written as text.
    Json older = Json::parse(R"({"data":{
        "dataSets":[{"series":{
            "0:10":{"observations":{"0":[9.0]}},
            "0:2":{"observations":{"0":["1.5",0],"2":[2.5],"7":[8.0],"x":[1.0]}}}}],
        "structure":{"dimensions":{
            "series":[{"id":"A","values":[{"id":"a"}]},{"id":"B","values":[]}],
            "observation":[{"id":"TIME_PERIOD","values":[{"id":"2025-Q4"},{"id":"2026-Q1"},{"id":"2026-Q2"}]}]}}}})");
    // Both keys point past B's empty value list, so neither names a series.
    EXPECT_TRUE(macro::sdmx_points(older).empty());
    // Growing B's value list to eleven entries makes both index 2 and index 10 valid. Only "0:2",
    // the numerically lower key, is read: its text "1.5" is parsed, "7" lies past three periods
    // and "x" is not a position, so 9.0 from "0:10" never appears.
    for (int i = 0; i < 11; ++i) older["data"]["structure"]["dimensions"]["series"][1]["values"].push_back({{"id", "b"}});
    EXPECT_THAT(pairs(macro::sdmx_points(older)), ElementsAre(std::pair<std::string, double>{"2025-Q4", 1.5},
                                                              std::pair<std::string, double>{"2026-Q2", 2.5}));

    // Empty or skeletal documents yield no points rather than throwing.
    for (const char* empty : {R"({})", R"({"data":{"dataSets":[]}})", R"({"data":{"dataSets":[{"series":{}}],"structures":[{}]}})"})
        EXPECT_TRUE(macro::sdmx_points(Json::parse(empty)).empty()) << empty;
}

// A JSON-stat value sits at a flat index built from each dimension's position times its stride.
// The query fixes every dimension but time, and time is walked to build the series.
TEST(MacroReaders, JsonStatJoinsEachValueThroughTheStrides) {
    // Both survey series in one set: the query's indicator picks its half of the cube.
    Json set = fixture("eurostat_ei_bsco_m.json");
    // The fixture holds both indicators; the query's indic value selects one half of the cube.
    EXPECT_THAT(pairs(macro::jsonstat_points(set, "geo=EA21&indic=BS-CSMCI&s_adj=SA&unit=BAL")),
                ElementsAre(std::pair<std::string, double>{"2026-07", -15.5}, std::pair<std::string, double>{"2026-08", -15.2},
                            std::pair<std::string, double>{"2026-09", -14.9}, std::pair<std::string, double>{"2026-10", -14.2},
                            std::pair<std::string, double>{"2026-11", -14.6}));
    // September is missing from the price expectations (status ":"): absent, not zero.
    EXPECT_THAT(pairs(macro::jsonstat_points(set, "geo=EA21&indic=BS-PT-NY&s_adj=SA&unit=BAL")),
                ElementsAre(std::pair<std::string, double>{"2026-07", 24.8}, std::pair<std::string, double>{"2026-08", 25.6},
                            std::pair<std::string, double>{"2026-10", 26.9}, std::pair<std::string, double>{"2026-11", 27.5}));
    // Without a query each dimension is held at its first position.
    EXPECT_EQ(macro::jsonstat_points(set).size(), 5u);
    // A code the set does not hold matches nothing (the aggregate moved).
    EXPECT_TRUE(macro::jsonstat_points(set, "geo=EA20&indic=BS-CSMCI").empty());

    // Time first, a dense value list, the time index as a list of codes.
    Json dense = Json::parse(R"({"id":["time","geo"],"size":[2,2],"value":[1,2,3,null],
        "dimension":{"time":{"category":{"index":["2026-01","2026-02"]}},"geo":{"category":{"index":{"A":0,"B":1}}}}})");
    // With id [time, geo] and size [2, 2], the index is time times 2 plus geo. For geo=B, time 0
    // gives value[1] = 2 and time 1 gives value[3] = null, which is dropped. For geo=A the values
    // are value[0] = 1 and value[2] = 3.
    EXPECT_THAT(pairs(macro::jsonstat_points(dense, "geo=B")), ElementsAre(std::pair<std::string, double>{"2026-01", 2}));
    EXPECT_THAT(pairs(macro::jsonstat_points(dense, "geo=A")),
                ElementsAre(std::pair<std::string, double>{"2026-01", 1}, std::pair<std::string, double>{"2026-02", 3}));

    // Sets lacking ids, a category index, any time positions, or a value list are rejected with
    // ValueError instead of an empty result.
    for (const char* broken : {R"({"value":{}})", R"({"id":["time"],"size":[1],"dimension":{"time":{}},"value":{}})",
                               R"({"id":["time"],"size":[0],"dimension":{"time":{"category":{"index":{}}}},"value":{}})",
                               R"({"id":["time"],"size":[1],"dimension":{"time":{"category":{"index":{"2026":0}}}}})"})
        EXPECT_THROW(macro::jsonstat_points(Json::parse(broken)), ValueError) << broken;
}

// ---- Sources, on a stand-in server ----------------------------------------------------------

const std::string IMF = "/external/datamapper/api/v1/";
// Request paths the fixture server answers. The fetchers must build exactly these paths, or the
// server will not match them.
const std::string ABS = "/rest/data/";
const std::string OECD = "/public/rest/data/OECD.SDD.STES,DSD_STES@DF_CLI,4.1/";
const std::string EUROSTAT = "/eurostat/api/dissemination/statistics/1.0/data/ei_bsco_m";
const std::string DEBT = "/services/api/fiscal_service/v2/accounting/od/debt_to_penny";

// Every fixture answer and the path it answers.
const std::vector<std::pair<std::string, std::string>> ROUTES = {
    {IMF + "NGDP_RPCH/AUS", "imf_NGDP_RPCH.json"},
    {IMF + "PCPIPCH/AUS", "imf_PCPIPCH.json"},
    {IMF + "GGXWDG_NGDP/AUS", "imf_GGXWDG_NGDP.json"},
    {IMF + "LUR/AUS", "imf_LUR.json"},
    {ABS + "WPI/3.THRPEB.7.TOT.20.AUS.Q", "abs_WPI.json"},
    {ABS + "CPI/3.999902.20.50.M", "abs_CPI_999902.json"},
    {ABS + "CPI/3.10001.10.50.M", "abs_CPI_10001.json"},
    {ABS + "LF/M13.3.1599.20.AUS.M", "abs_LF_M13.json"},
    {ABS + "LF/M12.3.1599.20.AUS.M", "abs_LF_M12.json"},
    {OECD + "AUS.M.LI...AA...H", "oecd_AUS.json"},
    {OECD + "USA.M.LI...AA...H", "oecd_USA.json"},
    {OECD + "JPN.M.LI...AA...H", "oecd_JPN.json"},
    {OECD + "CHN.M.LI...AA...H", "oecd_CHN.json"},
    {EUROSTAT, "eurostat_ei_bsco_m.json"},
    {DEBT, "debt_to_penny.json"},
};

// Serves every fixture route before each test and removes the shared workspace cache both before
// and after, so no run reads a cache left by another test.
class MacroSources : public ::testing::Test {
protected:
    void SetUp() override {
        // Routes must be registered before any fetch. Individual tests replace some of them with
        // server.on to inject failures.
        for (const auto& [path, file] : ROUTES) server.file(path, FIXTURES / file, "application/json");
        std::error_code ignored;
        fs::remove(cache(), ignored);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove(cache(), ignored);
    }
    static fs::path cache() { return workspace::DEFAULT().path(macro::CACHE_FILE); }
    // Stores the request list in asked and returns a reference into it. That reference stays valid
    // only until the next call reassigns asked.
    const testing::Request& request_for(const std::string& path) {
        for (const auto& r : (asked = server.requests()))
            if (r.path == path) return r;
        throw std::runtime_error("not asked for " + path);
    }

    FixtureServer server;
    // Declared after server, so server is constructed first and base() already holds its address.
    // Each override points one named service at the fixture server.
    fetch::BaseOverride imf{"imf", server.base()};
    fetch::BaseOverride abs{"abs_data", server.base()};
    fetch::BaseOverride oecd{"oecd", server.base()};
    fetch::BaseOverride eurostat{"eurostat", server.base()};
    fetch::BaseOverride treasury{"fiscal_data", server.base()};
    std::vector<testing::Request> asked;
    // Fixed so the ages are exact. WPI's 2026-Q3 ends 2026-09-30, and 31 + 30 + 17 days make 78.
    // China's 2026-05 ends 2026-05-31, which makes 200 days.
    const Date today = day("2026-12-17");
};

TEST_F(MacroSources, EverySourceAnswers) {
    // With 2026 as the boundary, years up to 2025 read as observed and 2026 onward as projected.
    macro::Imf imf = macro::fetch_imf(2026);
    EXPECT_EQ(imf.boundary, 2026);
    ASSERT_EQ(imf.series.size(), 4u);
    const macro::ImfSeries& gdp = imf.series[0];
    EXPECT_EQ(gdp.id, "gdp");
    EXPECT_EQ(gdp.indicator, "NGDP_RPCH");
    std::vector<std::string> regions;
    for (const auto& [region, points] : gdp.regions) regions.push_back(region);
    // Regions come back in this fixed order, whatever order the answer lists them in.
    EXPECT_THAT(regions, ElementsAre("au", "us", "eu", "jp", "cn"));  // other areas in the answer are not taken
    std::vector<std::string> kinds;
    for (const auto& p : gdp.regions[0].second) kinds.push_back(std::to_string(p.year) + " " + p.kind);
    // The running year is a projection until it has ended.
    EXPECT_THAT(kinds, ElementsAre("2022 observed", "2023 observed", "2024 observed", "2025 observed", "2026 projected",
                                   "2027 projected", "2028 projected"));
    // A null year is omitted rather than stored as zero, so China's series ends at 2027.
    EXPECT_EQ(gdp.regions[4].second.back().year, 2027);  // China's null 2028 is absent
    // A region missing from an answer becomes an error line naming the region and the code asked
    // for, while the rest of the series is kept.
    EXPECT_THAT(imf.errors, ElementsAre("LUR: nothing for cn as 'CHN'"));
    const auto& imf_request = request_for(IMF + "LUR/AUS");
    // The request headers are checked on the IMF request the server recorded.
    EXPECT_EQ(imf_request.headers.at("User-Agent"), "Brelvik/1.0");
    EXPECT_EQ(imf_request.headers.at("Accept"), "application/json");

    macro::Readings abs = macro::fetch_abs(today);
    EXPECT_TRUE(abs.errors.empty());
    ASSERT_EQ(abs.series.size(), 5u);
    const macro::Reading& wpi = abs.series[0];
    EXPECT_EQ(wpi.id, "wpi");
    EXPECT_EQ(wpi.source, "ABS WPI");
    EXPECT_EQ(wpi.value, 3.2);
    EXPECT_EQ(wpi.history.size(), 5u);
    EXPECT_EQ(wpi.verdict.asof, "2026-Q3");
    EXPECT_EQ(wpi.verdict.age_days, 78);
    EXPECT_FALSE(wpi.verdict.stale);
    // The latest period comes from the data even when a month is skipped, and the history still
    // holds five points.
    EXPECT_EQ(abs.series[3].verdict.asof, "2026-11");  // the unemployment answer skips a month
    EXPECT_EQ(abs.series[3].history.size(), 5u);
    // ABS is asked for its last 13 observations in jsondata form.
    EXPECT_EQ(request_for(ABS + "WPI/3.THRPEB.7.TOT.20.AUS.Q").query, "lastNObservations=13&format=jsondata");

    macro::Oecd oecd = macro::fetch_oecd(today);
    EXPECT_TRUE(oecd.errors.empty());
    ASSERT_EQ(oecd.series.size(), 4u);
    EXPECT_EQ(oecd.series[0].region, "au");
    // The value is compared exactly as it was parsed, with no rounding applied.
    EXPECT_EQ(oecd.series[0].value, 100.40);
    // China's answer ends in May: shown, and marked.
    EXPECT_EQ(oecd.series[3].verdict.asof, "2026-05");
    // A stale series is still returned with its value; only its verdict marks it, here 200 days
    // against a budget of 120.
    EXPECT_TRUE(oecd.series[3].verdict.stale);
    EXPECT_EQ(oecd.series[3].verdict.why, "200 days old, budget 120");
    // eu has no OECD route, so it appears under missing (region first) and not among the errors.
    ASSERT_EQ(oecd.missing.size(), 1u);
    EXPECT_EQ(oecd.missing[0].first, "eu");

    macro::Readings eu = macro::fetch_eurostat(today);
    EXPECT_TRUE(eu.errors.empty());
    ASSERT_EQ(eu.series.size(), 2u);
    EXPECT_EQ(eu.series[0].value, -14.6);
    EXPECT_EQ(eu.series[1].value, 27.5);
    EXPECT_EQ(eu.series[1].history.size(), 4u);
    // The updated date and the source text are carried from the Eurostat answer into every
    // reading.
    EXPECT_EQ(eu.series[0].updated, "2026-11-27");
    EXPECT_EQ(eu.series[0].source, "Eurostat ei_bsco_m");
    EXPECT_EQ(eu.series[0].unit, "");
    EXPECT_EQ(request_for(EUROSTAT).query,
              "format=JSON&lang=EN&geo=EA21&indic=BS-CSMCI&s_adj=SA&unit=BAL&lastTimePeriod=13");

    macro::DebtResult debt = macro::fetch_treasury(today);
    ASSERT_TRUE(debt.debt) << debt.error;
    EXPECT_EQ(debt.debt->value, 38412739016421.54);
    // The value in trillions is rounded to two places: 38412739016421.54 divided by 1e12 is 38.41.
    EXPECT_EQ(debt.debt->trillions, 38.41);
    EXPECT_EQ(debt.debt->history.size(), 5u);  // the "null" row is left out
    EXPECT_EQ(debt.debt->change, 62618018560.19);
    EXPECT_EQ(debt.debt->change_from, "2026-12-08");
    EXPECT_EQ(debt.debt->verdict.asof, "2026-12-15");
    EXPECT_EQ(debt.debt->verdict.age_days, 2);
    // The page size is URL-encoded as page%5Bsize%5D in the Fiscal Data query.
    EXPECT_EQ(request_for(DEBT).query,
              "sort=-record_date&format=json&fields=record_date,tot_pub_debt_out_amt&page%5Bsize%5D=400");
}

// Breaks at least one request per source in a different way and checks that a failure in one
// series never stops the others. The run as a whole stays ok.
TEST_F(MacroSources, EachSourceFailsOnItsOwn) {
    server.on(IMF + "NGDP_RPCH/AUS", Answer{503, "Service Unavailable"});
    server.on(IMF + "PCPIPCH/AUS", Answer{200, "<html>maintenance</html>", "text/html"});
    server.on(ABS + "WPI/3.THRPEB.7.TOT.20.AUS.Q", Answer{500, "NoRecordsFound"});
    server.on(ABS + "CPI/3.999902.20.50.M", Answer{200, R"({"data":{"dataSets":[],"structures":[]}})", "application/json"});
    server.on(OECD + "JPN.M.LI...AA...H", Answer{404, "NoResultsFound"});
    server.on(OECD + "USA.M.LI...AA...H", Answer{200, R"({"data":{"dataSets":[{"series":{}}]}})", "application/json"});
    Json moved = fixture("eurostat_ei_bsco_m.json");
    moved["value"] = Json::object();
    server.on(EUROSTAT, Answer{200, moved.dump(), "application/json"});
    server.on(DEBT, Answer{502, "Bad Gateway"});

    // refresh is true so the cache is skipped, and the log sink discards every line.
    macro::Record r = macro::run({true, [](const std::string&) {}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.imf.series.size(), 2u);
    EXPECT_EQ(r.abs.series.size(), 3u);
    EXPECT_EQ(r.oecd.series.size(), 2u);
    EXPECT_TRUE(r.eurostat.series.empty());
    EXPECT_FALSE(r.treasury.has_value());
    // Errors are gathered per source in a fixed order, one line per failed series.
    ASSERT_EQ(r.errors.size(), 10u);
    // IMF, ABS, OECD, Eurostat, then the Treasury.
    EXPECT_EQ(r.errors[0], "NGDP_RPCH: FetchError");
    EXPECT_EQ(r.errors[1], "PCPIPCH: ValueError");
    EXPECT_EQ(r.errors[2], "LUR: nothing for cn as 'CHN'");
    EXPECT_THAT(r.errors[3], StartsWith("WPI: FetchError: "));
    // A long error body is cut so the message is at most 60 characters past its prefix, counted
    // with utf8_length.
    EXPECT_LE(utf8_length(r.errors[3]), std::string("WPI: FetchError: ").size() + 60);
    EXPECT_EQ(r.errors[4], "CPI: no observations in the response");
    EXPECT_EQ(r.errors[5], "OECD CLI USA: no observations - is the reference area code right?");
    EXPECT_EQ(r.errors[6], "OECD CLI JPN: FetchError");
    EXPECT_EQ(r.errors[7], "ei_bsco_m: no values matched geo=EA21&indic=BS-CSMCI&s_adj=SA&unit=BAL - check the "
                           "dimension codes, the euro area aggregate moves");
    EXPECT_THAT(r.errors[9], StartsWith("treasury: FetchError: "));
    // The Treasury error is kept on its own, without the prefix that the combined list adds.
    EXPECT_EQ("treasury: " + r.treasury_error, r.errors[9]);

    // A set without its dimension list, and Fiscal Data with no usable row.
    server.on(EUROSTAT, Answer{200, R"({"version":"2.0","class":"dataset","value":{}})", "application/json"});
    // A row whose amount is the text "null" counts as unusable. With no other row, the fetch
    // reports an error instead of a debt record.
    server.on(DEBT, Answer{200, R"({"data":[{"record_date":"2026-12-15","tot_pub_debt_out_amt":"null"}],"meta":{"count":1}})",
                           "application/json"});
    macro::Readings eu = macro::fetch_eurostat(today);
    // Only the first of the two errors is checked, by its prefix.
    ASSERT_EQ(eu.errors.size(), 2u);
    EXPECT_THAT(eu.errors[0], StartsWith("ei_bsco_m: ValueError: the data set has no dimension list"));
    EXPECT_EQ(macro::fetch_treasury(today).error, "no usable rows");
}

// The cache is used while its stamp is under six hours old and not in the future. The verdicts
// read from it are recomputed against today.
TEST_F(MacroSources, TheCacheServesSixHoursAndIsJudgedAgainWhenRead) {
    std::vector<std::string> log;
    macro::RunOptions options{false, [&](const std::string& line) { log.push_back(line); }};
    macro::Record first = macro::run(options);
    ASSERT_TRUE(first.ok);
    EXPECT_THAT(log, ElementsAre("  IMF DataMapper, with projections ...", "  ABS ...", "  OECD leading indicators ...",
                                 "  Eurostat ...", "  US Treasury ..."));
    const std::size_t full = server.requests().size();
    // The request count of one full fetch. Each later run either leaves the total unchanged (cache
    // used) or adds exactly this many (refetched).
    EXPECT_EQ(full, 16u);
    std::string text = read_file(cache());
    // The cache is written with one-space indentation, and fetched_at is the first member.
    EXPECT_THAT(text, StartsWith("{\n \"fetched_at\": \""));  // indented by one space
    const Json file = Json::parse(text);

    // Rewrites the cache from the first run's file with a new fetched_at and an optional edit to
    // its data. It writes atomically with the same one-space indent.
    auto stamped = [&](const Json& stamp, const std::function<void(Json&)>& change = {}) {
        Json f = file;
        f["fetched_at"] = stamp;
        if (change) change(f["data"]);
        write_file_atomic(cache(), f.dump(1));
    };
    // Gives a local-time ISO stamp a given number of seconds in the past, one of the two stamp
    // forms. The other form is a number of epoch seconds.
    auto local_iso = [](double seconds_ago) {
        auto when = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - static_cast<std::time_t>(seconds_ago);
        return dates::local_time(when, "%Y-%m-%dT%H:%M:%S");
    };
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

    // Five hours old, in either form of stamp: used. Its verdicts are judged again today, so
    // a series that was current when cached and is not now is shown stale.
    stamped(local_iso(5 * 3600), [](Json& data) {
        // Marks the WPI reading as 2020-Q1 and current, and clears the stale list. Reading the
        // cache back must judge it again and rebuild that list.
        data["abs"]["series"][0]["asof"] = "2020-Q1";
        data["abs"]["series"][0]["stale"] = false;
        data["stale"] = Json::array();
    });
    macro::Record cached = macro::run(options);
    EXPECT_EQ(server.requests().size(), full);
    EXPECT_TRUE(cached.abs.series[0].verdict.stale);
    EXPECT_THAT(cached.abs.series[0].verdict.why, HasSubstr("days old, budget 200"));
    EXPECT_EQ(cached.stale.front(), "Wage price index, year-ended");
    stamped(now - 5 * 3600);
    macro::run(options);
    EXPECT_EQ(server.requests().size(), full);

    // Seven hours old, or stamped in the future: fetched again.
    stamped(local_iso(7 * 3600));
    macro::run(options);
    EXPECT_EQ(server.requests().size(), 2 * full);
    // A stamp an hour in the future is treated as unusable, so the cache is refetched rather than
    // trusted.
    stamped(now + 3600);
    macro::run(options);
    EXPECT_EQ(server.requests().size(), 3 * full);
    // A refresh ignores a fresh cache.
    macro::run({true, options.log});
    EXPECT_EQ(server.requests().size(), 4 * full);
}

TEST_F(MacroSources, TheRecordsMapReadsBackWhole) {
    macro::Record r;
    r.ok = true;
    r.imf = macro::fetch_imf(2026);
    r.abs = macro::fetch_abs(today);
    r.oecd = macro::fetch_oecd(today);
    r.eurostat = macro::fetch_eurostat(today);
    r.treasury = macro::fetch_treasury(today).debt;
    // A copy of the first ABS reading with an unparsable period becomes index 5. It checks that an
    // unknown age is written as null and read back as absent.
    r.abs.series.push_back(r.abs.series[0]);
    r.abs.series.back().verdict = macro::judge("Sept 2025", 100, today);  // an unknown age stays unknown
    r.errors = {"LUR: nothing for cn as 'CHN'"};
    r.stale = {"Leading indicator, China"};
    r.generated_iso = "2026-12-17 09:30";

    const Json map = macro::to_json(r);
    EXPECT_TRUE(map["abs"]["series"][5]["age_days"].is_null());
    EXPECT_EQ(map["oecd"]["missing"]["eu"], r.oecd.missing[0].second);
    EXPECT_EQ(map["imf"]["series"]["gdp"]["regions"]["au"][4], (Json{{"year", 2026}, {"value", 2.1}, {"kind", "projected"}}));
    // to_json and record_from must be exact inverses for a full record.
    EXPECT_EQ(macro::to_json(macro::record_from(map)), map);
    macro::Record back = macro::record_from(map);
    EXPECT_EQ(back.eurostat.series[0].updated, "2026-11-27");
    EXPECT_EQ(back.oecd.series[2].region, "jp");
    EXPECT_EQ(back.treasury->change, r.treasury->change);
    EXPECT_FALSE(back.abs.series[5].verdict.age_days.has_value());

    // Without the debt record its error takes its place.
    r.treasury.reset();
    // With no debt record, the treasury member holds only the error object.
    r.treasury_error = "no usable rows";
    const Json failed = macro::to_json(r);
    EXPECT_EQ(failed["treasury"], (Json{{"error", "no usable rows"}}));
    EXPECT_EQ(macro::to_json(macro::record_from(failed)), failed);

    // Missing and mistyped members read as absent, never as a throw or a zero.
    Json odd = Json::parse(R"({"ok":"yes",
        "imf":{"series":{"gdp":{"regions":{"au":"x","us":[{"year":2025}]}}}},
        "abs":{"series":[{"id":"wpi"},5]},
        "treasury":null,
        "stale":[1,"CPI"]})");
    macro::Record o = macro::record_from(odd);
    EXPECT_FALSE(o.ok);
    EXPECT_TRUE(o.abs.series.empty());
    // Index 1 is us, whose only point lacks a value, so its point list is empty.
    EXPECT_TRUE(o.imf.series[0].regions[1].second.empty());
    EXPECT_FALSE(o.treasury.has_value());
    // Non-string stale entries are skipped, and string entries are kept.
    EXPECT_THAT(o.stale, ElementsAre("CPI"));
    EXPECT_NO_THROW(macro::record_from(Json::array()));
}

TEST_F(MacroSources, TheConsoleCommandMarksProjectionsAndStaleSeries) {
    std::map<std::string, std::string> env;
    // The child process takes the service bases from environment variables, one per overridden
    // service, all pointing at the fixture server.
    for (const char* id : {"IMF", "ABS_DATA", "OECD", "EUROSTAT", "FISCAL_DATA"})
        env[std::string("BRELVIK_SERVICE_") + id] = server.base();
    // Only the Japan leading indicator fails in this run, so its error line appears with the IMF
    // LUR one.
    server.on(OECD + "JPN.M.LI...AA...H", Answer{404, "NoResultsFound"});
    auto all = testing::run_brelvik({"macro", "--refresh"}, env);
    EXPECT_EQ(all.status, 0) << all.output;
    EXPECT_THAT(all.output, HasSubstr("IMF, observed and projected"));
    // Which IMF year is observed depends on the year the test runs in; the layout does not.
    EXPECT_THAT(all.output, HasSubstr("  Real GDP growth            AU "));
    EXPECT_THAT(all.output, HasSubstr("forecast years)"));
    EXPECT_THAT(all.output, HasSubstr("\nABS\n  Wage price index, year-ended           3.2%  as at 2026-Q3"));
    EXPECT_THAT(all.output, HasSubstr("  Consumer confidence                  -14.6  as at 2026-11"));
    EXPECT_THAT(all.output, HasSubstr("OECD composite leading indicator (100 = trend)"));
    EXPECT_THAT(all.output, HasSubstr("  Leading indicator, China              99.4  as at 2026-05 STALE"));
    EXPECT_THAT(all.output, HasSubstr("US public debt  $38.41tn  as at 2026-12-15"));
    EXPECT_THAT(all.output, HasSubstr("Could not fetch:\n  LUR: nothing for cn as 'CHN'\n  OECD CLI JPN: FetchError\n"));

    // --stale lists only what is past its budget, from the cache just written.
    auto stale = testing::run_brelvik({"macro", "--stale"}, env);
    // --stale reads the cache the refresh just wrote, so no fetch is needed for it.
    EXPECT_EQ(stale.status, 0) << stale.output;
    EXPECT_THAT(stale.output, HasSubstr("Leading indicator, China"));
    EXPECT_THAT(stale.output, ::testing::Not(HasSubstr("IMF, observed")));
    // Every reading line printed by --stale must carry the STALE mark.
    std::istringstream lines(stale.output);
    for (std::string line; std::getline(lines, line);)
        if (line.find("as at") != std::string::npos) {
            EXPECT_THAT(line, ::testing::EndsWith(" STALE"));
        }
}

}  // namespace
}  // namespace brelvik
