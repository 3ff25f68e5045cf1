/*
 * Checks the economy page renderer against one hand-built economy::Record covering five regions,
 * two yield curves, market rows, an IMF outlook and a depth table of macro readings. `sample`
 * builds that record, and each test renders a changed copy with economy_page::page or reads the
 * JSON from curve_payload and outlook_payload. The helpers between, section and panel cut the
 * rendered HTML so that each assertion matches only inside one section or one region panel. The
 * cases cover which region is shown first, sign and ink classes, staleness marks and counts,
 * failure messages, and escaping of text from the sources.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "markets/economy.hpp"
#include "markets/macro.hpp"
#include "pages/economy_page.hpp"

namespace brelvik {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The page's muted mark for an unknown figure, reused in the expected strings.
const std::string MDASH = "<span class=\"mute\">\xE2\x80\x94</span>";

// The text from `<open` up to the first `close` after it; "" when `open` is not there.
std::string between(const std::string& page, const std::string& open, const std::string& close) {
    // The search for `close` starts after `open`, which lets `panel` use the same text for both
    // ends. When no `close` follows, find returns npos and substr clamps the slice to the end of
    // the page.
    auto start = page.find(open);
    if (start == std::string::npos) return "";
    return page.substr(start, page.find(close, start + open.size()) - start);
}
std::string section(const std::string& page, const std::string& id) {
    return between(page, "<section id=\"" + id + "\"", "</section>");
}
std::string panel(const std::string& page, const std::string& region) {
    // A panel runs to the start of the next panel. The last one, China, has none after it, so its
    // slice runs to the end of the page.
    return between(page, "<div class=\"rpanel\" id=\"rp-" + region + "\"", "<div class=\"rpanel\" id=\"rp-");
}

// Copies the fixed fields of the matching entry in economy::REGIONS into a fresh Region. An
// unknown id gives a default Region.
economy::Region region(std::string_view id) {
    for (const economy::RegionInfo& r : economy::REGIONS)
        if (r.id == id) {
            economy::Region out;
            out.id = r.id;
            out.label = r.label;
            out.currency = r.currency;
            out.bank = r.bank;
            out.proxy = r.proxy;
            out.note = r.note;
            return out;
        }
    return {};
}

// Every reading made here is in percent, from "ABS WPI", and 40 days old. Callers pass its
// staleness and the reason, and may change the source afterwards, as the OECD one does.
macro::Reading reading(std::string label, double value, std::string asof, bool stale, std::string why = "") {
    macro::Reading r;
    r.label = std::move(label);
    r.unit = "%";
    r.value = value;
    r.source = "ABS WPI";
    r.verdict = {.asof = std::move(asof), .age_days = 40, .stale = stale, .why = std::move(why)};
    return r;
}

// Five regions as the gatherer assembles them: three with official series, Japan with market
// data only, China with a World Bank growth figure; the IMF outlook with measured and projected
// years; a depth table of every kind of row.
economy::Record sample() {
    economy::Record r;
    r.generated_iso = "2026-05-02 14:05";
    // Each point is a label, a maturity in years, a yield, and a date that is empty for the US
    // points, so "3 Mo" sits at 0.25.
    r.us_curve.points = {{"3 Mo", 0.25, 4.30, ""}, {"2 Yr", 2, 4.10, ""}, {"10 Yr", 10, 3.95, ""}};
    r.us_curve.asof = "2026-05-01";
    r.au.curve.points = {{"2 year", 2, 3.80, "01-May-2026"}, {"10 year", 10, 4.30, "01-May-2026"}};
    r.au.curve.asof = "01-May-2026";

    economy::Region au = region("au");
    au.curve = r.au.curve;
    // Spreads are set directly rather than worked out from the curves. They still agree with them:
    // AU 4.30 − 3.80 = +50 bp, and US 3.95 − 4.10 = −15 bp. The renderer calls a positive spread
    // upward sloping and a negative one inverted.
    au.spread = 50;
    au.policy = economy::Policy{"RBA cash rate target", 4.35, "2026-04-01", "RBA interest rate decisions"};
    au.series = {{"Inflation, year-ended", 3.1, "%", 1, "Mar-2026", "G1"}};
    // The two changes render as +2.0% and −1.3%. The empty 12-month change becomes the muted mark.
    // The closes 1, 2, 3 rise, so the line is drawn in credit ink.
    au.equity_data = economy::Equity{24.1, 2.04, -1.26, std::nullopt, -4.0, "2026-05-01", {1, 2, 3}};
    economy::Region us = region("us");
    us.curve = r.us_curve;
    us.spread = -15;
    us.series = {{"Unemployment rate", 4.2, "%", 1, "April 2026", "BLS"}};
    economy::Region eu = region("eu");
    eu.policy = economy::Policy{"ECB deposit facility rate", 2.0, "2026-04-30", "ECB"};
    economy::Region jp = region("jp");
    // Only two closes, so Japan gets no line, and it has no series or growth figure, so it shows
    // the market-data-only notice.
    jp.equity_data = economy::Equity{70, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "2026-05-01", {3, 2}};
    economy::Region cn = region("cn");
    cn.series = {{"Real GDP growth", 5.0, "%", 1, "2025", "World Bank"}};
    // This growth figure is what replaces China's notice. Its closes fall from 3 to 1, so its line
    // takes debit ink.
    cn.growth = economy::Growth{5.0, "2025"};
    cn.equity_data = economy::Equity{50, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "", {3, 2, 1}};
    r.regions = {au, us, eu, jp, cn};

    // AUD/USD is shown to 4 places and gold to 2 places with thousands separators (3,312.50).
    // Gold's 0.04 rounds to 0.0% and is printed with no sign or ink. AUD/USD's missing last change
    // becomes the muted mark.
    r.markets = {{"AUD/USD", "AUDUSD=X", "Currencies", 4, 0.6612, 0.5, 3.4, std::nullopt, "2026-05-01"},
                 {"Gold", "GC=F", "Commodities", 2, 3312.5, -1.0, 0.04, 12.0, "2026-05-01"}};

    r.macro.ok = true;
    macro::ImfSeries gdp{"gdp", "Real GDP growth", "%", 1, "NGDP_RPCH", {}};
    // With the boundary at 2026, Australia is observed through 2025 and projected for 2026 and
    // 2031. That gives the outlook's "out to 2031" and "Observed to 2025".
    gdp.regions = {{"au", {{2024, 1.1, "observed"}, {2025, 1.8, "observed"}, {2026, 2.2, "projected"},
                           {2031, 2.3, "projected"}}},
                   {"us", {{2025, 2.0, "observed"}, {2026, 1.7, "projected"}}}};
    macro::ImfSeries unemp{"unemp", "Unemployment rate", "%", 1, "LUR", {}};
    unemp.regions = {{"au", {{2025, 4.1, "observed"}}}};
    r.macro.imf = {.series = {gdp, unemp}, .errors = {}, .boundary = 2026};
    r.macro.abs.series = {reading("Wage price index, year-ended", 3.4, "2026-Q1", false)};
    r.macro.eurostat.series = {reading("Consumer confidence", -14.9, "2026-04", false)};
    // The one reading that starts stale. Its region is Japan, and its reason becomes the hover
    // title of the stale mark.
    macro::Reading cli = reading("Composite leading indicator", 100.4, "2025-12", true, "122 days old, budget 120");
    cli.region = "jp";
    cli.source = "OECD CLI";
    r.macro.oecd.series = {cli};
    // The euro area has no OECD figure. The page prints this reason and adds that no member
    // country stands in.
    r.macro.oecd.missing = {{"eu", "The OECD publishes no euro-area aggregate for this indicator, only its member "
                                   "countries."}};
    macro::Debt debt;
    debt.value = 37123456789012.34;
    // The page prints the rounded trillions, shown as 37.12 tn USD, not the full value.
    debt.trillions = 37.12;
    debt.verdict = {.asof = "2026-04-30", .age_days = 2, .stale = false, .why = ""};
    r.macro.treasury = debt;
    return r;
}

TEST(EconomyPage, FiveRegionsShareOnePanelShapeAndJapanSaysItIsMarketDataOnly) {
    std::string page = economy_page::page(sample());
    std::string tabs = between(page, "<div class=\"views rtabs\"", "</div>");
    for (const char* id : {"au", "us", "eu", "jp", "cn"}) {
        SCOPED_TRACE(id);
        EXPECT_THAT(tabs, HasSubstr(std::string("data-region=\"") + id + "\""));
        EXPECT_THAT(page, HasSubstr(std::string("<div class=\"rpanel\" id=\"rp-") + id + "\""));
    }
    // The first region in the record is the selected tab and the only panel without the hidden
    // attribute.
    EXPECT_THAT(tabs, HasSubstr("data-region=\"au\" aria-selected=\"true\">Australia</button>"));
    EXPECT_THAT(tabs, HasSubstr("data-region=\"jp\" aria-selected=\"false\">Japan</button>"));
    EXPECT_THAT(page, HasSubstr("data-region=\"au\">"));  // the first panel is shown
    EXPECT_THAT(page, HasSubstr("data-region=\"us\" hidden>"));

    std::string au = panel(page, "au");
    EXPECT_THAT(au, HasSubstr("Central bank: Reserve Bank of Australia.</p>"));
    EXPECT_THAT(au, HasSubstr("<div class=\"lbl\">RBA cash rate target</div><div class=\"val lv\">4.35%</div>"
                              "<div class=\"note\">RBA interest rate decisions &middot; as at 2026-04-01</div>"));
    EXPECT_THAT(au, HasSubstr("<div class=\"val lv\">+50 bp</div><div class=\"note\">upward sloping</div>"));
    EXPECT_THAT(au, HasSubstr("<div class=\"val lv\">3.1%</div><div class=\"note\">G1 &middot; as at Mar-2026</div>"));
    EXPECT_THAT(au, HasSubstr("<b>EWA</b>"));
    EXPECT_THAT(au, HasSubstr("<span class=\"num cr\">+2.0%</span>"));
    EXPECT_THAT(au, HasSubstr("<span class=\"num db\">\xE2\x88\x92" "1.3%</span>"));
    EXPECT_THAT(au, Not(HasSubstr("No official macro series")));
    EXPECT_THAT(panel(page, "us"), HasSubstr("<div class=\"val lv\">\xE2\x88\x92" "15 bp</div><div class=\"note\">inverted</div>"));

    // Japan: the notice and its equity row; two closes are a slope, not a shape, so no line.
    std::string jp = panel(page, "jp");
    EXPECT_THAT(jp, HasSubstr("<b>No official macro series are fetched for Japan.</b>"));
    EXPECT_THAT(jp, HasSubstr("<b>EWJ</b>"));
    EXPECT_THAT(jp, Not(HasSubstr("<svg")));
    // China's World Bank growth figure replaces the notice.
    std::string cn = panel(page, "cn");
    EXPECT_THAT(cn, Not(HasSubstr("No official macro series")));
    EXPECT_THAT(cn, HasSubstr("<div class=\"lbl\">Real GDP growth</div><div class=\"val lv\">5.0%</div>"
                              "<div class=\"note\">World Bank &middot; as at 2025</div>"));

    // The equity line: shape only, stretched to its box, inked by its direction.
    EXPECT_THAT(au, HasSubstr("viewBox=\"0 0 108 26\" preserveAspectRatio=\"none\" aria-hidden=\"true\">"));
    EXPECT_THAT(au, HasSubstr("style=\"stroke:var(--credit)\""));
    // Three closes over a 108-wide box land at x = 0, 54 and 108. The lowest close maps to y 24
    // and the highest to y 2, so the middle close falls at 13.
    EXPECT_THAT(au, HasSubstr("points=\"0.0,24.0 54.0,13.0 108.0,2.0\""));
    EXPECT_THAT(cn, HasSubstr("style=\"stroke:var(--debit)\""));
}

TEST(EconomyPage, CurvesAreDrawnFromTheRecordAndListedPointByPoint) {
    economy::Record r = sample();
    std::string page = economy_page::page(r);
    std::string curve = section(page, "e-curve");
    EXPECT_THAT(curve, HasSubstr("<div class=\"lbl\">US 2s10s spread</div><div class=\"val lv\">\xE2\x88\x92" "15 bp</div>"
                                 "<div class=\"note\">inverted &middot; as at 2026-05-01</div>"));
    EXPECT_THAT(curve, HasSubstr("<div class=\"val lv\">+50 bp</div><div class=\"note\">upward sloping &middot; as at "
                                 "01-May-2026</div>"));
    EXPECT_THAT(curve, HasSubstr("id=\"curveread\""));
    EXPECT_THAT(curve, HasSubstr("<div id=\"cCurve\" class=\"chart\"></div>"));
    EXPECT_THAT(curve, HasSubstr("<tr><td class=\"prose\">United States</td><td>3 Mo</td><td class=\"num lv\">4.30%</td></tr>"));
    EXPECT_THAT(curve, HasSubstr("<tr><td class=\"prose\">Australia</td><td>10 year</td><td class=\"num lv\">4.30%</td></tr>"));

    // The payload keeps each curve's maturities as x, its yields as y and its labels as l, keyed
    // by region.
    Json ec = economy_page::curve_payload(r);
    EXPECT_EQ(ec["us"]["x"], Json::parse("[0.25, 2, 10]"));
    EXPECT_EQ(ec["us"]["y"], Json::parse("[4.3, 4.1, 3.95]"));
    EXPECT_EQ(ec["au"]["l"], Json::parse(R"(["2 year", "10 year"])"));
    EXPECT_THAT(page, HasSubstr("<script>window.EC="));

    // A Treasury file with no dated rows: no US curve, its figure says why, Australia still draws.
    r.us_curve = economy::Curve{{}, "", "no dated rows in the Treasury file"};
    // Region 1 is the US. Its curve and spread are cleared too, so its panel agrees with the
    // unread curve.
    r.regions[1].curve = {};
    r.regions[1].spread = std::nullopt;
    page = economy_page::page(r);
    EXPECT_FALSE(economy_page::curve_payload(r).contains("us"));
    EXPECT_THAT(section(page, "e-curve"), HasSubstr("<div class=\"lbl\">US 2s10s spread</div><div class=\"val\">" + MDASH +
                                                    "</div><div class=\"note\">Not read: no dated rows in the Treasury "
                                                    "file</div>"));
    EXPECT_THAT(section(page, "e-curve"), HasSubstr("id=\"cCurve\""));
}

TEST(EconomyPage, TheStaleCountCoversEveryRowOfTheDepthTable) {
    // Each case marks a chosen set of the depth table's four rows as stale: ABS, Eurostat, OECD
    // and Treasury debt. The expected sentence gives the count, singular for one and plural for
    // more. The OECD row is overwritten here, so the sample's own stale flag does not leak into
    // the count.
    struct Case {
        bool abs, eurostat, oecd, debt;
        const char* sentence;
    };
    const std::vector<Case> cases = {
        {false, false, false, false, "<p class=\"lede\">Every series here is inside its staleness budget.</p>"},
        {false, false, false, true, "<b>1 of these is past its staleness budget</b> and is shown in plain ink rather "
                                    "than green, with its age on hover."},
        {false, false, true, true, "<b>2 of these are past their staleness budget</b> and are shown in plain ink "
                                   "rather than green, with their age on hover."},
        {true, true, true, true, "<b>4 of these are past their staleness budget</b>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        economy::Record r = sample();
        r.macro.abs.series[0].verdict.stale = c.abs;
        r.macro.eurostat.series[0].verdict.stale = c.eurostat;
        r.macro.oecd.series[0].verdict.stale = c.oecd;
        r.macro.treasury->verdict = {.asof = "2026-03-31", .age_days = 32, .stale = c.debt, .why = "32 days old, budget 14"};
        std::string depth = section(economy_page::page(r), "e-depth");
        EXPECT_THAT(depth, HasSubstr(c.sentence));
        // The debt row is cut out by its label cell. When stale, it loses the lv class and gains a
        // stale mark whose title is the verdict's reason.
        std::string debt_row = between(depth, "<td class=\"prose\">Public debt</td>", "</tr>");
        if (c.debt) {
            EXPECT_THAT(debt_row, HasSubstr("<td class=\"num\">37.12 tn USD</td>"));
            EXPECT_THAT(debt_row, HasSubstr("2026-03-31 <span class=\"stalemark\" title=\"32 days old, budget 14\">stale</span>"));
        } else {
            EXPECT_THAT(debt_row, HasSubstr("<td class=\"num lv\">37.12 tn USD</td>"));
            EXPECT_THAT(debt_row, Not(HasSubstr("stalemark")));
        }
    }
    // The untouched sample: the Japanese OECD reading keeps its own stale mark and reason.
    std::string depth = section(economy_page::page(sample()), "e-depth");
    EXPECT_THAT(depth, HasSubstr("<td class=\"prose\">Japan</td><td class=\"prose\">Composite leading indicator</td>"
                                 "<td class=\"num\">100.4</td><td>2025-12 <span class=\"stalemark\" title=\"122 days old, "
                                 "budget 120\">stale</span></td><td class=\"prose\">OECD CLI</td>"));
    EXPECT_THAT(depth, HasSubstr("only its member countries. Germany is not put in its place"));
}

TEST(EconomyPage, EveryProjectedPointIsMarkedAsProjected) {
    economy::Record r = sample();
    // The payload carries the boundary year, each point's kind as given, and the indicator code,
    // so the chart can mark projected years on its own.
    Json imf = economy_page::outlook_payload(r.macro.imf);
    EXPECT_EQ(imf["boundary"], 2026);
    const Json& au = imf["series"]["gdp"]["regions"]["au"];
    ASSERT_EQ(au.size(), 4u);
    EXPECT_EQ(au[1], Json::parse(R"({"year": 2025, "value": 1.8, "kind": "observed"})"));
    EXPECT_EQ(au[2]["kind"], "projected");
    EXPECT_EQ(au[3]["kind"], "projected");
    EXPECT_EQ(imf["series"]["gdp"]["indicator"], "NGDP_RPCH");

    std::string outlook = section(economy_page::page(r), "e-outlook");
    EXPECT_THAT(outlook, HasSubstr("What the IMF expects, out to 2031, for the five regions."));
    EXPECT_THAT(outlook, HasSubstr("<h3>These are forecasts</h3>"));
    EXPECT_THAT(outlook, HasSubstr("<button type=\"button\" data-series=\"gdp\" aria-pressed=\"true\">Real GDP growth</button>"));
    EXPECT_THAT(outlook, HasSubstr("<button type=\"button\" data-series=\"unemp\" aria-pressed=\"false\">"));
    EXPECT_THAT(outlook, HasSubstr("<p id=\"imfnote\" class=\"annnote\"></p>"));
    EXPECT_THAT(outlook, HasSubstr("id=\"imfread\""));
    EXPECT_THAT(outlook, HasSubstr("<div id=\"cIMF\" class=\"chart tall\"></div>"));
    EXPECT_THAT(outlook, HasSubstr("Observed to <b>2025</b>, projected after it."));
}

TEST(EconomyPage, AMissingOutlookSaysWhyAndAnEmptyDepthTableIsLeftOut) {
    economy::Record r = sample();
    // There are no series, and both errors are joined with "; ". The second error's markup is
    // escaped. No IMF chart is drawn, and the script receives an empty object.
    r.macro.imf = {.series = {}, .errors = {"NGDP_RPCH: FetchError", "LUR: <b>late</b>"}, .boundary = 2026};
    std::string page = economy_page::page(r);
    EXPECT_THAT(section(page, "e-outlook"),
                HasSubstr("The IMF projections could not be fetched: NGDP_RPCH: FetchError; LUR: &lt;b&gt;late&lt;/b&gt;. "
                          "Nothing else on this page depends on them."));
    EXPECT_THAT(page, Not(HasSubstr("id=\"cIMF\"")));
    EXPECT_THAT(page, HasSubstr("<script>window.IMF={};</script>"));

    // The macro record failed whole: its one reason, and no depth table or link to one.
    economy::Record failed = sample();
    // The whole macro record is left at its defaults with one error. The depth table and its link
    // go, while the outlook stays and states the error.
    failed.macro = macro::Record{};
    failed.macro.errors = {"TimeoutError: the IMF did not answer"};
    page = economy_page::page(failed);
    EXPECT_THAT(section(page, "e-outlook"), HasSubstr("could not be fetched: TimeoutError: the IMF did not answer."));
    EXPECT_THAT(page, Not(HasSubstr("id=\"e-depth\"")));
    EXPECT_THAT(page, Not(HasSubstr("href=\"#e-depth\"")));
    EXPECT_THAT(page, HasSubstr("href=\"#e-outlook\""));

    // With no error text, the message falls back to "not fetched".
    failed.macro.errors.clear();
    EXPECT_THAT(economy_page::page(failed), HasSubstr("could not be fetched: not fetched."));
}

TEST(EconomyPage, ARecordThatReachedNoSourceShowsOnlyUnavailable) {
    economy::Record r = sample();
    // With the record marked as failed, only the Unavailable section and the back-to-top link
    // remain. The listed sections, scripts, chart library and reading guide are all gone.
    r.ok = false;
    r.error = "No macro source could be reached.";
    std::string page = economy_page::page(r);
    EXPECT_THAT(section(page, "e-unavailable"), HasSubstr("<h2>Unavailable</h2><p class=\"lede\">No macro source could "
                                                          "be reached."));
    for (const char* absent : {"id=\"e-synth\"", "id=\"e-curve\"", "id=\"e-regions\"", "id=\"e-outlook\"", "id=\"e-depth\"",
                               "id=\"e-mkt\"", "window.EC", "window.IMF", "echarts.min.js", "How to read this page",
                               "class=\"livekey\""})
        EXPECT_THAT(page, Not(HasSubstr(absent))) << absent;
    EXPECT_THAT(page, HasSubstr("id=\"totop\""));
}

TEST(EconomyPage, UnknownFiguresAreMutedDashesAndTheLedeClaimsNoAccountCurrency) {
    std::string page = economy_page::page(sample());
    std::string mkt = section(page, "e-mkt");
    EXPECT_THAT(mkt, HasSubstr("<tr class=\"grp\"><td colspan=\"5\">Currencies</td></tr>"));
    EXPECT_THAT(mkt, HasSubstr("AUD/USD <span class=\"mute\">AUDUSD=X</span></td><td class=\"num lv\" title=\"as at "
                               "2026-05-01\">0.6612</td><td class=\"num cr\">+0.5%</td><td class=\"num cr\">+3.4%</td>"
                               "<td>" + MDASH + "</td></tr>"));
    // A change that rounds to nothing carries no sign and no ink.
    EXPECT_THAT(mkt, HasSubstr("<td class=\"num lv\" title=\"as at 2026-05-01\">3,312.50</td><td class=\"num db\">"
                               "\xE2\x88\x92" "1.0%</td><td class=\"num\">0.0%</td><td class=\"num cr\">+12.0%</td>"));
    // The lede speaks of an account held in another currency and never says the figures are in US
    // dollars.
    EXPECT_THAT(mkt, HasSubstr("for an account held in another currency"));
    EXPECT_THAT(page, Not(HasSubstr("denominated in US dollars")));
    EXPECT_THAT(page, Not(HasSubstr("denominated in USD")));
    // The Australian equity row's missing 12-month change.
    EXPECT_THAT(panel(page, "au"), HasSubstr("<span class=\"lbl\">12m</span> <span class=\"num\">" + MDASH + "</span>"));
}

TEST(EconomyPage, TextFromTheSourcesIsEscaped) {
    // The same markup string is placed in every kind of text field a source supplies. The page
    // must never contain it raw, and three spots are checked for the escaped form.
    const std::string hostile = "<img src=x onerror=alert(1)>";
    const std::string shown = "&lt;img src=x onerror=alert(1)&gt;";
    economy::Record r = sample();
    r.generated_iso = hostile;
    r.us_curve.points[0].label = hostile;
    r.regions[0].series[0].label = hostile;
    r.regions[0].series[0].asof = hostile;
    r.regions[0].policy->source = hostile;
    // Region 3 is Japan, so its note shows in Japan's panel.
    r.regions[3].note = hostile;
    r.markets[0].label = hostile;
    r.markets[1].ticker = hostile;
    r.macro.abs.series[0].note = hostile;
    r.macro.abs.series[0].verdict = {.asof = hostile, .age_days = 300, .stale = true, .why = hostile};
    r.macro.oecd.missing.emplace_back("cn", hostile);
    r.macro.eurostat.errors = {hostile};
    r.macro.imf.series[0].label = hostile;
    // Replaces the region key of the first IMF series' first entry.
    r.macro.imf.series[0].regions[0].first = hostile;
    std::string page = economy_page::page(r);
    EXPECT_THAT(page, Not(HasSubstr("<img")));
    EXPECT_THAT(section(page, "e-depth"), HasSubstr("title=\"" + shown + "\">stale</span>"));
    EXPECT_THAT(section(page, "e-depth"), HasSubstr("Not fetched: " + shown));
    EXPECT_THAT(panel(page, "jp"), HasSubstr(shown));

    // Even a default record that only failed has its error text escaped.
    economy::Record failed;
    failed.ok = false;
    failed.error = hostile;
    EXPECT_THAT(economy_page::page(failed), HasSubstr(shown));
}

}  // namespace
}  // namespace brelvik
