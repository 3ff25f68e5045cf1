// The policy watch's reading of what it fetched: the five press feeds and both banks' calendar
// pages (the RBA's schedule, the FOMC calendar by its panels and by its text), as a build reads
// them after the requests. The page's rendering is measured with the page.
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/files.hpp"
#include "markets/annotations.hpp"
#include "markets/policy.hpp"
#include "markets/releases.hpp"
#include "pages/policy_page.hpp"

namespace {

namespace policy = brelvik::policy;

const std::filesystem::path FIXTURES = BRELVIK_TEST_FIXTURES;

struct Inputs {
    std::vector<std::pair<const policy::Feed*, std::string>> feeds;
    std::string rba_schedule;
    std::string fomc_panels;
    std::string fomc_text;
    std::string abs;
};

const Inputs& inputs() {
    static const Inputs in = [] {
        Inputs out;
        const std::pair<std::string_view, const char*> files[] = {{"RBA", "rba_media_releases.xml"},
                                                                  {"FED", "fed_press_all.xml"},
                                                                  {"ECB", "ecb_press.xml"},
                                                                  {"BOJ", "boj_whatsnew.xml"},
                                                                  {"TSY", "treasury_ministers.xml"}};
        for (const auto& [tag, file] : files)
            for (const policy::Feed& f : policy::FEEDS)
                if (f.tag == tag) out.feeds.emplace_back(&f, brelvik::read_file(FIXTURES / "policy" / file));
        out.rba_schedule = brelvik::read_file(FIXTURES / "policy" / "rba_schedules_events.html");
        out.fomc_panels = brelvik::read_file(FIXTURES / "annotations" / "fomccalendars.htm");
        out.fomc_text = brelvik::read_file(FIXTURES / "policy" / "fomc_text.htm");
        out.abs = brelvik::read_file(FIXTURES / "releases" / "abs_future_releases.html");
        return out;
    }();
    return in;
}

void BM_ReadFeedsAndCalendars(benchmark::State& state) {
    const Inputs& in = inputs();
    for (auto _ : state) {
        std::size_t read = 0;
        for (const auto& [feed, xml] : in.feeds) read += policy::parse_feed(xml, *feed, "https://feed.example/").size();
        read += policy::parse_rba_schedule(in.rba_schedule).size();
        read += brelvik::annotations::parse_fomc_scheduled(in.fomc_panels).size();
        read += policy::parse_fomc_text(in.fomc_text).size();
        benchmark::DoNotOptimize(read);
    }
}
BENCHMARK(BM_ReadFeedsAndCalendars)->Unit(benchmark::kMillisecond);

// A whole build after its requests: every source read, the record assembled with an owner's
// exposure, and the page rendered. The dates are those of the fixtures, so nothing is dropped
// as past.
void BM_ReadAndRenderThePage(benchmark::State& state) {
    const Inputs& in = inputs();
    const brelvik::Date day{std::chrono::year(2026), std::chrono::June, std::chrono::day(20)};
    const std::vector<policy::AreaWeight> exposure = {
        {"Gold", 400, 40}, {"United States", 350, 35}, {"Semiconductors", 250, 25}};
    for (auto _ : state) {
        policy::Record r;
        r.cash_rate.value = 3.60;
        r.cash_rate.asof = "2026-04-01";
        for (const auto& [feed, xml] : in.feeds) {
            auto items = policy::parse_feed(xml, *feed, "https://feed.example/");
            r.feeds.insert(r.feeds.end(), items.begin(), items.end());
        }
        for (const brelvik::Date& d : policy::parse_rba_schedule(in.rba_schedule))
            r.schedule.rba.dates.push_back(brelvik::dates::iso(d));
        for (const brelvik::Date& d : brelvik::annotations::parse_fomc_scheduled(in.fomc_panels))
            r.schedule.fomc.dates.push_back(brelvik::dates::iso(d));
        r.releases.rows = brelvik::releases::in_window(
            brelvik::releases::watched_only(brelvik::releases::parse_abs(in.abs)), day);
        r.releases.ok = !r.releases.rows.empty();
        r.linkage = policy::linkage(exposure, std::string("USD"));
        std::string page = brelvik::policy_page::page(r, day);
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_ReadAndRenderThePage)->Unit(benchmark::kMillisecond);

}  // namespace
