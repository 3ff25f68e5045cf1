// The five services behind the macro record. Each request fails on its own: its reason becomes
// a text in the part's `errors` and the other requests go on.
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "markets/macro.hpp"
#include "markets/markets.hpp"

namespace brelvik::macro {
namespace {

using datamap::at;

// Seconds each service is given: the statistical services are slow to assemble an answer.
constexpr int IMF_LIMIT = 50;
// Each limit is passed as the timeout of its service's fetch::get_json calls; the statistical
// services get the longer ones.
constexpr int ABS_LIMIT = 60;
constexpr int OECD_LIMIT = 60;
constexpr int EUROSTAT_LIMIT = 50;
constexpr int TREASURY_LIMIT = 60;

// One IMF request: id and label go into the record, and indicator is used twice, as the path
// segment of the request and as the key under the answer's "values".
struct ImfInfo {
    std::string_view id, indicator, label;
};
// Each entry is a separate request, so one that fails drops only its own series and leaves an
// error naming its indicator.
constexpr std::array<ImfInfo, 4> IMF_SERIES = {{
    {"gdp", "NGDP_RPCH", "Real GDP growth"},
    {"inflation", "PCPIPCH", "Inflation, average"},
    {"govdebt", "GGXWDG_NGDP", "Government debt to GDP"},
    {"unemp", "LUR", "Unemployment rate"},
}};
// Region id and the IMF's area code, in the order the record keeps them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> IMF_AREAS = {{
    {"au", "AUS"}, {"us", "USA"}, {"eu", "EURO"}, {"jp", "JPN"}, {"cn", "CHN"},
}};

// flow and key are joined into the request path /rest/data/{flow}/{key}; budget is handed to judge
// with the newest period, and note is copied onto the reading unchanged.
struct AbsInfo {
    std::string_view id, flow, key, label;
    int budget;
    std::string_view note;
};
// Readings come out in this order. The error prefix is only the flow, so the two CPI entries, and
// likewise the two LF entries, produce errors with the same prefix.
constexpr std::array<AbsInfo, 5> ABS_SERIES = {{
    {"wpi", "WPI", "3.THRPEB.7.TOT.20.AUS.Q", "Wage price index, year-ended", 200,
     "Total hourly rates excluding bonuses, all sectors, seasonally adjusted. Wage growth is central to RBA policy "
     "and appears in none of the RBA tables this software already reads."},
    {"trimmed", "CPI", "3.999902.20.50.M", "Trimmed mean inflation, year-ended", 130,
     "The RBA's own target measure, which strips the largest price moves in both directions. The headline rate is "
     "what gets reported; this is what the Board is actually looking at."},
    {"cpi", "CPI", "3.10001.10.50.M", "CPI, all groups, year-ended", 130,
     "The headline rate, from the ABS original rather than the RBA's summary of it - so the two can be compared."},
    {"unemp", "LF", "M13.3.1599.20.AUS.M", "Unemployment rate", 100,
     "Seasonally adjusted, from the source the RBA table summarises. It should agree with the RBA figure, and that it "
     "does is a check on this parsing rather than a duplication."},
    {"partic", "LF", "M12.3.1599.20.AUS.M", "Participation rate", 100,
     "Share of the working-age population in the labour force."},
}};

// region is the record's region id, area is the code placed in the request key and in error texts,
// and name goes into the reading's label.
struct OecdInfo {
    std::string_view region, area, name;
};
// There is no euro-area entry; fetch_oecd reports that gap through its missing list instead.
constexpr std::array<OecdInfo, 4> OECD_AREAS = {{
    {"au", "AUS", "Australia"}, {"us", "USA", "United States"}, {"jp", "JPN", "Japan"}, {"cn", "CHN", "China"},
}};
// One budget serves every area's reading, since all of them are the same indicator.
constexpr int OECD_BUDGET = 120;
constexpr std::string_view OECD_NO_EURO =
    "The OECD publishes no euro-area aggregate for this indicator, only its member countries.";

// The dataset code is used three ways: in the request path, in each reading's source text and as
// the prefix of every Eurostat error.
constexpr std::string_view EUROSTAT_SET = "ei_bsco_m";
constexpr int EUROSTAT_BUDGET = 100;
// query is appended to the request's query string and also passed to jsonstat_points, which uses
// it to pick the matching values out of the answer.
struct EurostatInfo {
    std::string_view id, label, query, note;
};
constexpr std::array<EurostatInfo, 2> EUROSTAT_SERIES = {{
    {"eu_conf", "Consumer confidence", "geo=EA21&indic=BS-CSMCI&s_adj=SA&unit=BAL",
     "A balance of responses, so it is negative far more often than not; zero is the long-run average rather than "
     "neutral."},
    {"eu_prices_next", "Consumers' price expectations, next 12 months", "geo=EA21&indic=BS-PT-NY&s_adj=SA&unit=BAL",
     "What households expect prices to do. Not a forecast of inflation - a survey balance of what people think."},
}};

// The budget judge gets for the debt's newest record_date. It is not used for any other series.
constexpr int DEBT_BUDGET = 14;

// Numbers are kept as they are and text goes through read_number; anything else, such as null,
// gives nothing, and that row is then skipped.
std::optional<double> amount_of(const Json& v) {
    if (auto n = datamap::num(v)) return n;
    if (v.is_string()) return read_number(v.get_ref<const std::string&>());
    return std::nullopt;
}

// Accepts one to six ASCII digits and nothing else, so std::stoi in fetch_imf cannot throw on the
// key. "2024" passes, while "2024Q1" and "" do not.
bool year_text(std::string_view s) {
    return !s.empty() && s.size() <= 6 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A reading from the last of its points, judged against its budget.
Reading latest_reading(std::vector<Point> points, int budget, const Date& today) {
    // Defaults suit a percentage series; fetch_oecd and fetch_eurostat clear the unit afterwards.
    // points.back() needs a non-empty vector, and every caller tests for empty before calling.
    Reading r;
    r.unit = "%";
    r.dp = 1;
    r.value = points.back().value;
    r.budget = budget;
    // Freshness is judged from the newest point's own period, not from when it was fetched.
    r.verdict = judge(points.back().period, budget, today);
    r.history = std::move(points);
    return r;
}

}  // namespace

// The boundary year divides observed points from projected ones. A caller may pass a year to pin
// it; otherwise it is the current year. Each indicator is one request, and its values object is
// then searched for every area in IMF_AREAS.
Imf fetch_imf(std::optional<int> year) {
    Imf out;
    // With a boundary of 2025, the year 2024 is marked observed and 2025 onward is marked
    // projected.
    out.boundary = year.value_or(static_cast<int>(dates::today().year()));
    for (const ImfInfo& info : IMF_SERIES) {
        const std::string indicator(info.indicator);
        Json values;
        try {
            Json answer = fetch::get_json(fetch::address("imf", "/external/datamapper/api/v1/" + indicator + "/AUS"), PLAIN(),
                                          IMF_LIMIT);
            // Whatever lies here, if it is not an object, is turned into a thrown ValueError, so
            // the catch below records it like any fetch failure.
            values = at(at(answer, "values"), indicator);
            if (!values.is_object()) throw ValueError("the answer holds no values for " + indicator);
        } catch (const std::exception& e) {
            // Only the exception's kind is kept, not its message; the loop then moves on to the
            // next indicator.
            out.errors.push_back(indicator + ": " + kind_of(e));
            continue;
        }
        ImfSeries series{std::string(info.id), std::string(info.label), "%", 1, indicator, {}};
        for (const auto& [region, area] : IMF_AREAS) {
            std::vector<ImfPoint> points;
            // An area that is absent or not an object yields no points. That adds an error naming
            // the region and area code, while the series keeps its other regions.
            const Json& years = at(values, area);
            if (years.is_object()) {
                for (const auto& [key, v] : years.items()) {
                    auto value = datamap::num(v);
                    // Keys that are not years and values that are not numbers are skipped without
                    // an error.
                    if (!year_text(key) || !value) continue;
                    int y = std::stoi(key);
                    // Only a year that has ended has been measured; the running year is still a
                    // projection, whatever the outlook calls it.
                    points.push_back({y, *value, y < out.boundary ? "observed" : "projected"});
                }
            }
            if (points.empty()) {
                out.errors.push_back(fmt::format("{}: nothing for {} as '{}'", indicator, region, area));
                continue;
            }
            // Points are sorted by year so the history runs oldest first, whatever key order the
            // JSON object had.
            std::sort(points.begin(), points.end(), [](const ImfPoint& a, const ImfPoint& b) { return a.year < b.year; });
            series.regions.emplace_back(std::string(region), std::move(points));
        }
        // A series left with no region is dropped; its per-area errors already explain why.
        if (!series.regions.empty()) out.series.push_back(std::move(series));
    }
    return out;
}

// today replaces the current date only for judging freshness. Each series is a separate request
// for its last 13 observations, which become the reading's history.
Readings fetch_abs(std::optional<Date> today) {
    const Date day = today.value_or(dates::today());
    Readings out;
    for (const AbsInfo& info : ABS_SERIES) {
        const std::string flow(info.flow);
        std::vector<Point> points;
        try {
            Json answer = fetch::get_json(
                fetch::address("abs_data", fmt::format("/rest/data/{}/{}?lastNObservations=13&format=jsondata", flow, info.key)),
                PLAIN(), ABS_LIMIT);
            points = sdmx_points(answer);
        } catch (const std::exception& e) {
            // failure_text cuts the exception's message to 60 bytes with truncate_utf8, after its
            // kind.
            out.errors.push_back(flow + ": " + markets::failure_text(e, 60));
            continue;
        }
        // An answer that parsed but held no observations gets its own error, separate from a
        // failed fetch.
        if (points.empty()) {
            out.errors.push_back(flow + ": no observations in the response");
            continue;
        }
        // latest_reading fills the value, budget, verdict and history; the fields set after it
        // come from the table entry.
        Reading r = latest_reading(std::move(points), info.budget, day);
        r.id = info.id;
        r.label = info.label;
        r.note = info.note;
        r.source = "ABS " + flow;
        out.series.push_back(std::move(r));
    }
    return out;
}

// One request per area, with the area code substituted into the SDMX key; the euro-area gap is
// added after the loop.
Oecd fetch_oecd(std::optional<Date> today) {
    const Date day = today.value_or(dates::today());
    Oecd out;
    for (const OecdInfo& info : OECD_AREAS) {
        std::vector<Point> points;
        try {
            Json answer = fetch::get_json(
                fetch::address("oecd", fmt::format("/public/rest/data/OECD.SDD.STES,DSD_STES@DF_CLI,4.1/{}.M.LI...AA...H"
                                                   "?format=jsondata&lastNObservations=13",
                                                   info.area)),
                PLAIN(), OECD_LIMIT);
            points = sdmx_points(answer);
        } catch (const std::exception& e) {
            // As with the IMF, the error keeps the exception's kind and not its message.
            out.errors.push_back(fmt::format("OECD CLI {}: {}", info.area, kind_of(e)));
            continue;
        }
        if (points.empty()) {
            out.errors.push_back(fmt::format("OECD CLI {}: no observations - is the reference area code right?", info.area));
            continue;
        }
        Reading r = latest_reading(std::move(points), OECD_BUDGET, day);
        r.region = info.region;
        r.label = fmt::format("Leading indicator, {}", info.name);
        // The indicator is an index rather than a percentage, so the unit set by latest_reading is
        // cleared.
        r.unit = "";
        r.note = "Amplitude-adjusted around 100, where 100 is trend.";
        r.source = "OECD CLI";
        out.series.push_back(std::move(r));
    }
    // This entry is added on every call, whatever happened to the requests.
    out.missing.emplace_back("eu", std::string(OECD_NO_EURO));
    return out;
}

// Both series come from the same dataset, each with its own dimension query and its own request.
Readings fetch_eurostat(std::optional<Date> today) {
    const Date day = today.value_or(dates::today());
    const std::string set(EUROSTAT_SET);
    Readings out;
    for (const EurostatInfo& info : EUROSTAT_SERIES) {
        std::vector<Point> points;
        std::string updated;
        try {
            Json answer = fetch::get_json(
                fetch::address("eurostat", fmt::format("/eurostat/api/dissemination/statistics/1.0/data/{}"
                                                       "?format=JSON&lang=EN&{}&lastTimePeriod=13",
                                                       set, info.query)),
                PLAIN(), EUROSTAT_LIMIT);
            points = jsonstat_points(answer, info.query);
            // The first ten characters of the answer's "updated" text are kept; substr leaves a
            // shorter text whole. Because this sits inside the try, a throw here discards that
            // series' points too.
            updated = datamap::str(answer, "updated").substr(0, 10);
        } catch (const std::exception& e) {
            out.errors.push_back(set + ": " + markets::failure_text(e, 60));
            continue;
        }
        if (points.empty()) {
            out.errors.push_back(fmt::format("{}: no values matched {} - check the dimension codes, the euro area aggregate moves",
                                             set, info.query));
            continue;
        }
        Reading r = latest_reading(std::move(points), EUROSTAT_BUDGET, day);
        r.id = info.id;
        r.label = info.label;
        r.unit = "";
        r.note = info.note;
        r.source = "Eurostat " + set;
        r.updated = std::move(updated);
        out.series.push_back(std::move(r));
    }
    return out;
}

// A single request: any failure, or an answer with no usable rows, returns a result carrying only
// an error and no debt.
DebtResult fetch_treasury(std::optional<Date> today) {
    const Date day = today.value_or(dates::today());
    DebtResult out;
    std::vector<Point> points;
    try {
        // The query asks for records newest first, 400 per page (page%5Bsize%5D is page[size]
        // percent-encoded), so history covers at most the newest 400 records.
        Json answer = fetch::get_json(
            fetch::address("fiscal_data", "/services/api/fiscal_service/v2/accounting/od/debt_to_penny"
                                          "?sort=-record_date&format=json&fields=record_date,tot_pub_debt_out_amt"
                                          "&page%5Bsize%5D=400"),
            PLAIN(), TREASURY_LIMIT);
        const Json& rows = at(answer, "data");
        if (!rows.is_array()) throw ValueError("the answer holds no data list");
        for (const Json& row : rows) {
            auto date = datamap::kept_text(row, "record_date");
            auto amount = amount_of(at(row, "tot_pub_debt_out_amt"));
            // Rows without a record_date, with an empty one, or with an unreadable amount are left
            // out.
            if (date && !date->empty() && amount) points.push_back({*date, *amount});
        }
    } catch (const std::exception& e) {
        out.error = markets::failure_text(e, 90);
        return out;
    }
    if (points.empty()) {
        out.error = "no usable rows";
        return out;
    }
    // Re-sorted oldest first, because the request asked for newest first; stable_sort keeps rows
    // with equal dates in their response order.
    std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.period < b.period; });
    Debt d;
    d.value = points.back().value;
    // Example: a value of 36,215,000,000,000 gives 36.22 trillions.
    d.trillions = round_to(d.value / 1e12, 2);
    // A change needs at least two points. It runs from the oldest fetched record to the newest, so
    // its span depends on how many rows came back.
    if (points.size() > 1) {
        d.change = round2(points.back().value - points.front().value);
        d.change_from = points.front().period;
    }
    d.budget = DEBT_BUDGET;
    d.verdict = judge(points.back().period, DEBT_BUDGET, day);
    d.history = std::move(points);
    out.debt = std::move(d);
    return out;
}

}  // namespace brelvik::macro
