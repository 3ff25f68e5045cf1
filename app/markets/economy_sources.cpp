// The statistical sources of the economy record: the US Treasury's par yield curve, the RBA's
// statistical tables, the World Bank, the ECB and the US Bureau of Labor Statistics. Each reader
// fails on its own and never throws: a failure is an error text or an item left out.
#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <tuple>

#include <fmt/format.h>

#include "core/csv.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "feeds/fetch.hpp"
#include "markets/economy.hpp"
#include "markets/economy_parts.hpp"
#include "markets/markets.hpp"
#include "markets/policy.hpp"

namespace brelvik::economy {
namespace {

using datamap::at;
using datamap::list;
using datamap::str;

struct Tenor {
    std::string_view label;
    double years;
};
constexpr std::array<Tenor, 11> US_TENORS = {{{"1 Mo", 1.0 / 12}, {"3 Mo", 0.25}, {"6 Mo", 0.5}, {"1 Yr", 1},
                                              {"2 Yr", 2}, {"3 Yr", 3}, {"5 Yr", 5}, {"7 Yr", 7}, {"10 Yr", 10},
                                              {"20 Yr", 20}, {"30 Yr", 30}}};

struct AuTenor {
    std::string_view label;
    double years;
    std::string_view fragment;  // matched with case: "Indexed bond" must not pass for a tenor
};
constexpr std::array<AuTenor, 4> AU_TENORS = {{{"2 year", 2, "2 year bond"},
                                               {"3 year", 3, "3 year bond"},
                                               {"5 year", 5, "5 year bond"},
                                               {"10 year", 10, "10 year bond"}}};

struct AuSeries {
    std::string_view table;
    std::string_view fragment;  // matched without regard to case
    std::string_view label;
    std::string_view unit;
};
constexpr std::array<AuSeries, 5> AU_SERIES = {{
    {"g1", "Year-ended inflation", "Inflation, year-ended", "%"},
    {"h1", "Year-ended real GDP growth", "Real GDP growth, year-ended", "%"},
    {"h5", "Unemployment rate", "Unemployment rate", "%"},
    {"h5", "Participation rate", "Participation rate", "%"},
    {"h3", "Consumer sentiment", "Consumer sentiment index", ""},
}};

struct EcbItem {
    std::string_view label;
    std::string_view key;
    double years = 0;  // a curve point's tenor
};
constexpr EcbItem ECB_POLICY = {"ECB deposit facility rate", "FM/D.U2.EUR.4F.KR.DFR.LEV"};
constexpr std::array<EcbItem, 4> ECB_CURVE = {{{"2 year", "YC/B.U2.EUR.4F.G_N_A.SV_C_YM.SR_2Y", 2},
                                               {"5 year", "YC/B.U2.EUR.4F.G_N_A.SV_C_YM.SR_5Y", 5},
                                               {"10 year", "YC/B.U2.EUR.4F.G_N_A.SV_C_YM.SR_10Y", 10},
                                               {"30 year", "YC/B.U2.EUR.4F.G_N_A.SV_C_YM.SR_30Y", 30}}};
constexpr std::array<EcbItem, 2> ECB_SERIES = {{{"Inflation, HICP year-ended", "ICP/M.U2.N.000000.4.ANR"},
                                                {"Unemployment rate", "LFSI/M.I9.S.UNEHRT.TOTAL0.15_74.T"}}};

constexpr std::string_view BLS_CPI = "CUUR0000SA0";
constexpr std::string_view BLS_UNEMPLOYMENT = "LNS14000000";

// World Bank answers name the euro area XC although it is asked for as EMU.
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> WORLD_BANK_IDS = {
    {{"AU", "au"}, {"US", "us"}, {"XC", "eu"}, {"JP", "jp"}, {"CN", "cn"}}};

// ---- RBA statistical tables ------------------------------------------------------------------

// The RBA writes a row's date as "31-Oct-2025" in its daily tables and "31/10/2025" in its
// monthly and quarterly ones; older downloads have "Oct-2025" and "31-October-2025". A month
// alone stands for its last day, so it sorts after every daily row of that month.
std::optional<Date> rba_date(std::string_view text) {
    text = trim(text);
    if (auto d = dates::parse_day_first(text)) return d;
    if (auto d = dates::parse_written(text, true)) return d;
    if (std::count_if(text.begin(), text.end(), [](char c) { return c == '-' || c == ' '; }) == 1) {
        if (auto first = dates::parse_written(fmt::format("1-{}", text), true))
            return Date(std::chrono::year_month_day_last(first->year(), std::chrono::month_day_last(first->month())));
    }
    return std::nullopt;
}

struct RbaTable {
    std::vector<std::string> titles;  // by column; the first is the row heading
    std::vector<csv::Row> data;
};

RbaTable read_rba(std::string_view text) {
    std::vector<csv::Row> rows = csv::rows(text);
    RbaTable table;
    std::size_t i = 0;
    bool header_ended = false;
    for (; i < rows.size(); ++i) {
        std::string_view first = rows[i].empty() ? std::string_view() : trim(rows[i][0]);
        if (i == 1 || first == "Title") {
            table.titles.clear();
            for (const std::string& cell : rows[i]) table.titles.emplace_back(trim(cell));
        }
        if (first == "Series ID") {
            header_ended = true;
            break;
        }
    }
    if (!header_ended) throw ValueError("the table has no 'Series ID' row");
    table.data.assign(rows.begin() + static_cast<std::ptrdiff_t>(i) + 1, rows.end());
    return table;
}

struct Latest {
    double value = 0;
    std::string asof;  // the row's date as the table writes it
};

// The value on the latest date the column has one. Rows are not trusted to be in order, and the
// tables carry placeholder rows for dates still to come, which have no value and are passed over.
std::optional<Latest> latest(const RbaTable& table, std::size_t column) {
    std::optional<Latest> best;
    std::optional<Date> best_day;
    for (const csv::Row& row : table.data) {
        if (row.size() <= column) continue;
        auto day = rba_date(row[0]);
        if (!day) continue;
        auto value = read_number(row[column]);
        if (!value) continue;
        if (!best_day || *day >= *best_day) {
            best_day = day;
            best = Latest{*value, std::string(trim(row[0]))};
        }
    }
    return best;
}

std::optional<std::size_t> column_titled(const RbaTable& table, std::string_view fragment, bool with_case) {
    std::string wanted = with_case ? std::string(fragment) : lower(fragment);
    for (std::size_t c = 1; c < table.titles.size(); ++c) {
        std::string title = with_case ? table.titles[c] : lower(table.titles[c]);
        if (title.find(wanted) != std::string::npos) return c;
    }
    return std::nullopt;
}

RbaTable fetch_rba(std::string_view table) {
    return read_rba(fetch::get_text(fetch::address("rba", fmt::format("/statistics/tables/csv/{}-data.csv", table))));
}

// ---- ECB ---------------------------------------------------------------------------------------

struct EcbObservation {
    double value = 0;
    std::string period;
};

// The last observation of one series, or nothing when the request fails or the answer has none.
std::optional<EcbObservation> ecb_last(std::string_view key) {
    try {
        std::string text = fetch::get_text(
            fetch::address("ecb_data", fmt::format("/service/data/{}?lastNObservations=1&format=csvdata", key)));
        std::vector<csv::Row> rows = csv::rows(text);
        if (rows.size() < 2) return std::nullopt;
        const csv::Row& header = rows.front();
        auto column = [&](std::string_view name) -> std::optional<std::size_t> {
            for (std::size_t c = 0; c < header.size(); ++c)
                if (trim(header[c]) == name) return c;
            return std::nullopt;
        };
        auto value_at = column("OBS_VALUE"), period_at = column("TIME_PERIOD");
        if (!value_at || !period_at) return std::nullopt;
        const csv::Row& last = rows.back();
        if (last.size() <= std::max(*value_at, *period_at)) return std::nullopt;
        auto value = read_number(last[*value_at]);
        if (!value) return std::nullopt;
        return EcbObservation{*value, std::string(trim(last[*period_at]))};
    } catch (const std::exception&) {
        // The euro-area figures are extras: one that cannot be had is left off the page.
        return std::nullopt;
    }
}

int asked_year(std::optional<Date> today) {
    return static_cast<int>(today.value_or(dates::today()).year());
}

}  // namespace

Curve fetch_us_curve(std::optional<Date> today) {
    Curve curve;
    try {
        int year = asked_year(today);
        std::string text = fetch::get_text(fetch::address(
            "us_treasury",
            fmt::format("/resource-center/data-chart-center/interest-rates/daily-treasury-rates.csv/{0}/all"
                        "?type=daily_treasury_yield_curve&field_tdr_date_value={0}&page&_format=csv",
                        year)));
        std::vector<csv::Row> rows = csv::rows(text);
        const csv::Row* newest = nullptr;
        std::optional<Date> newest_day;
        for (std::size_t i = 1; i < rows.size(); ++i) {
            if (rows[i].empty()) continue;
            std::string_view cell = trim(rows[i][0]);
            if (cell.find('/') == std::string_view::npos) continue;
            auto day = dates::parse_month_first(cell);
            if (day && (!newest_day || *day > *newest_day)) {
                newest_day = day;
                newest = &rows[i];
            }
        }
        if (!newest) {
            curve.error = "no dated rows in the Treasury file";
            return curve;
        }
        const csv::Row& header = rows.front();
        for (const Tenor& t : US_TENORS) {
            for (std::size_t c = 1; c < header.size() && c < newest->size(); ++c) {
                if (trim(header[c]) != t.label) continue;
                if (auto y = read_number((*newest)[c])) curve.points.push_back({std::string(t.label), t.years, *y, ""});
                break;
            }
        }
        if (curve.points.empty()) {
            curve.error = "no usable tenors";
            return curve;
        }
        curve.asof = dates::iso(*newest_day);
    } catch (const std::exception& e) {
        curve = Curve{};
        curve.error = markets::failure_text(e, 110);
    }
    return curve;
}

Au fetch_au() {
    Au au;
    try {
        RbaTable f21 = fetch_rba("f2.1");
        for (const AuTenor& t : AU_TENORS) {
            auto c = column_titled(f21, t.fragment, true);
            if (!c) {
                au.errors.push_back(fmt::format("F2.1: '{}' not found", t.fragment));
                continue;
            }
            if (auto v = latest(f21, *c)) au.curve.points.push_back({std::string(t.label), t.years, v->value, v->asof});
        }
        if (!au.curve.points.empty()) au.curve.asof = au.curve.points.front().asof;
    } catch (const std::exception& e) {
        au.curve.points.clear();
        au.errors.push_back("F2.1: " + markets::failure_text(e, 80));
    }

    // Each table once, even when two series come from it.
    std::vector<std::string_view> tables;
    for (const AuSeries& s : AU_SERIES)
        if (std::find(tables.begin(), tables.end(), s.table) == tables.end()) tables.push_back(s.table);
    for (std::string_view name : tables) {
        try {
            RbaTable table = fetch_rba(name);
            for (const AuSeries& s : AU_SERIES) {
                if (s.table != name) continue;
                auto c = column_titled(table, s.fragment, false);
                if (!c) {
                    au.errors.push_back(fmt::format("{}: '{}' not found", name, s.fragment));
                    continue;
                }
                if (auto v = latest(table, *c))
                    au.series.push_back({std::string(s.label), v->value, std::string(s.unit), 1, v->asof, upper(name)});
                else
                    au.errors.push_back(fmt::format("{}: no value for '{}'", name, s.fragment));
            }
        } catch (const std::exception& e) {
            au.errors.push_back(fmt::format("{}: {}", name, markets::failure_text(e, 80)));
        }
    }
    return au;
}

CashRate fetch_cash_rate() {
    // The target as the policy watch reads it from the RBA's decisions table (never table F1.1,
    // whose monthly average is no rate the Board set).
    policy::CashRate read = policy::fetch_cash_rate();
    return CashRate{read.value, read.asof, read.error};
}

std::map<std::string, Growth> fetch_growth() {
    std::map<std::string, Growth> out;
    try {
        Json answer = fetch::get_json(fetch::address(
            "world_bank", "/v2/country/AUS;USA;EMU;JPN;CHN/indicator/NY.GDP.MKTP.KD.ZG?format=json&per_page=400&mrnev=1"));
        if (!answer.is_array() || answer.size() < 2 || !answer[1].is_array()) return out;
        for (const Json& row : answer[1]) {
            std::string id = str(at(row, "country"), "id");
            auto region = std::find_if(WORLD_BANK_IDS.begin(), WORLD_BANK_IDS.end(),
                                       [&](const auto& p) { return p.first == id; });
            auto value = datamap::num(row, "value");
            if (region == WORLD_BANK_IDS.end() || !value) continue;
            std::string year = str(row, "date");
            auto& slot = out[std::string(region->second)];
            // One row a country is asked for; should more come, the latest year stands.
            if (slot.year.empty() || year > slot.year) slot = Growth{*value, year};
        }
    } catch (const std::exception&) {
        // Growth is an extra on each region's panel: without the World Bank the panels stand.
        out.clear();
    }
    return out;
}

Eu fetch_eu() {
    Eu eu;
    if (auto o = ecb_last(ECB_POLICY.key)) eu.policy = Policy{std::string(ECB_POLICY.label), o->value, o->period, "ECB"};
    for (const EcbItem& item : ECB_CURVE)
        if (auto o = ecb_last(item.key)) eu.curve.points.push_back({std::string(item.label), item.years, o->value, o->period});
    if (!eu.curve.points.empty()) eu.curve.asof = eu.curve.points.front().asof;
    for (const EcbItem& item : ECB_SERIES)
        if (auto o = ecb_last(item.key)) eu.series.push_back({std::string(item.label), o->value, "%", 1, o->period, "ECB"});
    return eu;
}

std::vector<Series> fetch_us_macro(std::optional<Date> today) {
    std::vector<Series> out;
    try {
        int year = asked_year(today);
        Json body = {{"seriesid", Json::array({std::string(BLS_CPI), std::string(BLS_UNEMPLOYMENT)})},
                     {"startyear", std::to_string(year - 2)},
                     {"endyear", std::to_string(year)}};
        Json answer = fetch::post_json(fetch::address("bls", "/publicAPI/v2/timeseries/data/"), body);
        if (str(answer, "status") != "REQUEST_SUCCEEDED") return out;
        struct Point {
            std::string year, period, name;
            double value;
        };
        std::optional<Series> inflation, unemployment;
        for (const Json& series : list(at(answer, "Results"), "series")) {
            // Monthly points only, newest first as the service lists them; M13 is a year's average.
            std::vector<Point> points;
            for (const Json& p : list(series, "data")) {
                std::string period = str(p, "period");
                if (period.size() < 2 || period[0] != 'M' || period == "M13") continue;
                auto value = read_number(str(p, "value"));
                if (!value) continue;  // "-": a month the survey did not run
                points.push_back({str(p, "year"), period, str(p, "periodName"), *value});
            }
            if (points.empty()) continue;
            const Point& last = points.front();
            std::string asof = last.name + " " + last.year;
            std::string id = str(series, "seriesID");
            if (id == BLS_UNEMPLOYMENT) {
                unemployment = Series{"Unemployment rate", last.value, "%", 1, asof, "BLS"};
            } else if (id == BLS_CPI) {
                auto earlier_year = read_number(last.year);
                if (!earlier_year) continue;
                std::string wanted = fmt::format("{}", static_cast<int>(*earlier_year) - 1);
                // The same month a year before, never the point next in the list.
                auto before = std::find_if(points.begin(), points.end(), [&](const Point& p) {
                    return p.year == wanted && p.period == last.period;
                });
                if (before == points.end() || before->value == 0) continue;
                inflation = Series{"Inflation, CPI year-ended", (last.value / before->value - 1) * 100, "%", 1, asof, "BLS"};
            }
        }
        if (inflation) out.push_back(*inflation);
        if (unemployment) out.push_back(*unemployment);
    } catch (const std::exception&) {
        // The US macro figures are extras beside the curve: without them the panel stands.
        out.clear();
    }
    return out;
}

}  // namespace brelvik::economy
