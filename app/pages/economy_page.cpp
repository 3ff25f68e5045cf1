#include "pages/economy_page.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/numbers.hpp"
#include "core/text.hpp"
#include "pages/economy_page_parts.hpp"
#include "present/charts.hpp"
#include "present/webshell.hpp"
#include "web/embedded.hpp"

namespace brelvik::economy_page {

namespace parts {

std::string region_label(std::string_view id) {
    for (const economy::RegionInfo& r : economy::REGIONS)
        if (r.id == id) return std::string(r.label);
    return std::string(id);
}

}  // namespace parts

namespace {

using namespace parts;

const economy::Region* region_of(const economy::Record& record, std::string_view id) {
    for (const economy::Region& r : record.regions)
        if (r.id == id) return &r;
    return nullptr;
}

// The 2-to-10-year spread the region record holds, or worked out from the curve when the
// record carries no region for it.
std::optional<double> spread_of(const economy::Record& record, std::string_view id, const economy::Curve& curve) {
    if (const economy::Region* r = region_of(record, id)) return r->spread;
    return economy::spread(curve.points);
}

std::string figure_box(std::string_view label, const std::string& value, std::string_view value_class,
                       const std::string& note) {
    return fmt::format("<div class=\"fig\"><div class=\"lbl\">{}</div><div class=\"val{}{}\">{}</div>"
                       "<div class=\"note\">{}</div></div>",
                       html_escape(label), value_class.empty() ? "" : " ", value_class, value, note);
}

// ---- Header and notice ----------------------------------------------------------------------

std::string speeds_notice() {
    return "<div class=\"alert\"><h3>Not everything here moves at the same speed</h3>"
           "<p>The auto-refresh control at the top reloads this page on a timer. What a reload gets depends on the "
           "row:</p><ul class=\"speeds\">"
           "<li><b>Minutes</b> &mdash; the commodity and currency prices from Yahoo Finance.</li>"
           "<li><b>Daily</b> &mdash; the yield curves, on business days.</li>"
           "<li><b>Monthly or quarterly</b> &mdash; inflation, unemployment, wages and everything in the statistical "
           "depth table, each with the date it was measured.</li>"
           "<li><b>Annual</b> &mdash; the IMF outlook, republished twice a year.</li></ul>"
           "<p>Refreshing every minute will not make a quarterly figure newer. Every number carries its observation "
           "date, and those past their staleness budget say so.</p></div>\n";
}

// ---- Synthesis --------------------------------------------------------------------------------

std::string synthesis(const economy::Record& record) {
    std::string out = "<h2>What the macro picture says</h2><p class=\"lede\">A plain reading of the figures below, "
                      "rule by rule. Nothing here is a forecast, and where a relationship is genuinely uncertain "
                      "&mdash; the yield curve most of all &mdash; that is said.</p><ul class=\"obs\">";
    // The observations are written as HTML by the economy module from its own figures.
    for (const economy::Observation& o : economy::synthesise(record))
        out += fmt::format("<li class=\"k-{}\">{}</li>", html_escape(o.kind), o.text);
    return section("e-synth", out + "</ul>");
}

// ---- Yield curves -----------------------------------------------------------------------------

std::string spread_figure(std::string_view label, const economy::Curve& curve, std::optional<double> bp,
                          std::string_view missing) {
    if (curve.points.empty()) {
        std::string why = curve.error.empty() ? std::string(missing) : "Not read: " + html_escape(curve.error);
        return figure_box(label, MDASH, "", why);
    }
    if (!bp) return figure_box(label, MDASH, "", "The 2- or 10-year yield was not read.");
    std::string note = html_escape(economy::curve_state(bp));
    if (!curve.asof.empty()) note += " &middot; as at " + html_escape(curve.asof);
    return figure_box(label, signed_fig(bp, 0, " bp"), "lv", note);
}

std::string curve_rows(std::string_view market, const economy::Curve& curve) {
    std::string out;
    for (const economy::CurvePoint& p : curve.points)
        out += fmt::format("<tr><td class=\"prose\">{}</td><td>{}</td><td class=\"num lv\">{}</td></tr>", market,
                           html_escape(p.label), fig(p.yield, 2, "%"));
    return out;
}

std::string curves(const economy::Record& record) {
    std::string out =
        "<h2>Yield curves</h2><p class=\"lede\">The government bond curve is the cleanest read on what markets "
        "expect from policy and growth. An inverted curve has preceded most US recessions, with lead times from "
        "months to over two years and with false positives, so it is reported here as a shape and a spread, not as "
        "a call.</p><div class=\"ledger\">";
    out += spread_figure("US 2s10s spread", record.us_curve, spread_of(record, "us", record.us_curve),
                         "The Treasury curve was not read.");
    std::string au_missing = "The RBA's table F2.1 was not read.";
    for (const std::string& e : record.au.errors)
        if (e.rfind("F2.1", 0) == 0) au_missing = "Not read: " + html_escape(e);
    out += spread_figure("Australian 2s10s spread", record.au.curve, spread_of(record, "au", record.au.curve),
                         au_missing);
    out += "</div>\n";
    if (record.us_curve.points.empty() && record.au.curve.points.empty())
        return section("e-curve", out + "<p class=\"lede unavail\">Neither curve could be read, so there is nothing "
                                        "to draw. The figures by region below stand without them.</p>");
    out += charts::readout("curveread", "nearest tenor");
    out += charts::div("cCurve");
    out += "<div class=\"tscroll\"><table class=\"curves\"><thead><tr><th class=\"prose\">Market</th><th>Tenor</th>"
           "<th>Yield</th></tr></thead><tbody>";
    out += curve_rows("United States", record.us_curve) + curve_rows("Australia", record.au.curve);
    return section("e-curve", out + "</tbody></table></div>\n");
}

// ---- By region --------------------------------------------------------------------------------

std::string equity_row(const economy::Region& r) {
    const economy::Equity& e = *r.equity_data;
    auto change = [](std::string_view label, std::optional<double> v) {
        std::string_view cls = ink(v, 1);
        return fmt::format("<span class=\"eqfig\"><span class=\"lbl\">{}</span> <span class=\"num{}{}\">{}</span></span>",
                           label, cls.empty() ? "" : " ", cls, signed_fig(v, 1, "%"));
    };
    // Fewer than three closes draw no line: two points are a slope, not a shape.
    std::string spark = e.spark.size() >= 3 ? charts::sparkline(e.spark, 108, 26, true) : "";
    std::string asof = e.asof.empty() ? "" : " <span class=\"mute\">as at " + html_escape(e.asof) + "</span>";
    return fmt::format("<div class=\"eqrow\"><div><span class=\"lbl\">Equity market</span> <b>{}</b>{}</div>"
                       "<div class=\"eqspark\">{}</div><div class=\"eqfigs\">{}{}{}{}</div></div>",
                       html_escape(r.proxy), asof, spark, change("1m", e.r1m), change("3m", e.r3m),
                       change("12m", e.r12m), change("off high", e.from_high));
}

std::string region_panel(const economy::Region& r, bool first) {
    std::string out = fmt::format("<div class=\"rpanel\" id=\"rp-{0}\" role=\"tabpanel\" aria-labelledby=\"rt-{0}\" "
                                  "data-region=\"{0}\"{1}>",
                                  html_escape(r.id), first ? "" : " hidden");
    out += fmt::format("<p class=\"lede\">{} Central bank: {}.</p>", html_escape(r.note), html_escape(r.bank));
    if (r.series.empty() && !r.policy)
        out += fmt::format("<p class=\"marketonly\"><b>No official macro series are fetched for {}.</b> {} What is "
                           "shown is the equity market only, and it is labelled as such rather than padded out with "
                           "something unofficial.</p>",
                           html_escape(r.label), html_escape(r.note));
    std::string figures;
    if (r.policy) {
        std::string note = html_escape(r.policy->source);
        if (!r.policy->asof.empty()) note += " &middot; as at " + html_escape(r.policy->asof);
        figures += figure_box(r.policy->label, fig(r.policy->value, 2, "%"), "lv", note);
    }
    if (r.spread)
        figures += figure_box("2s10s spread", signed_fig(r.spread, 0, " bp"), "lv", html_escape(economy::curve_state(r.spread)));
    else if (!r.curve.points.empty())
        figures += figure_box("2s10s spread", MDASH, "", "The 2- or 10-year yield was not read.");
    for (const economy::Series& s : r.series) {
        std::string note = html_escape(s.table);
        if (!s.asof.empty()) note += " &middot; as at " + html_escape(s.asof);
        figures += figure_box(s.label, fig(s.value, s.dp, html_escape(s.unit)), "lv", note);
    }
    if (!figures.empty()) out += "<div class=\"ledger\">" + figures + "</div>";
    if (r.equity_data) out += equity_row(r);
    return out + "</div>";
}

std::string regions_section(const economy::Record& record) {
    std::string out = "<h2>By region</h2><p class=\"lede\">Australia, the United States and the euro area each publish "
                      "a policy rate, a government yield curve, inflation and unemployment through their own central "
                      "bank or statistical agency. Japan and China are shown as market data only. The asymmetry is "
                      "real, and it is shown rather than padded.</p><div class=\"views rtabs\" role=\"tablist\" "
                      "aria-label=\"Regions\">";
    for (std::size_t i = 0; i < record.regions.size(); ++i) {
        const economy::Region& r = record.regions[i];
        out += fmt::format("<button type=\"button\" role=\"tab\" id=\"rt-{0}\" aria-controls=\"rp-{0}\" "
                           "data-region=\"{0}\" aria-selected=\"{1}\">{2}</button>",
                           html_escape(r.id), i == 0 ? "true" : "false", html_escape(r.label));
    }
    out += "</div>";
    for (std::size_t i = 0; i < record.regions.size(); ++i) out += region_panel(record.regions[i], i == 0);
    return section("e-regions", out);
}

// ---- Commodities and currencies ---------------------------------------------------------------

std::string change_cell(std::optional<double> v) {
    if (!v) return "<td>" + MDASH + "</td>";
    std::string_view cls = ink(v, 1);
    return fmt::format("<td class=\"num{}{}\">{}</td>", cls.empty() ? "" : " ", cls, signed_fig(v, 1, "%"));
}

std::string markets_section(const economy::Record& record) {
    std::string out = "<h2>Commodities and currencies</h2>";
    if (record.markets.empty())
        return section("e-mkt", out + "<p class=\"lede unavail\">Prices unavailable: " + html_escape(record.markets_error) +
                                    ". The rest of the page does not depend on them.</p>");
    out += "<p class=\"lede\">These prices carry macro conditions into a portfolio with Australian exposure: oil and "
           "copper through costs and earnings, iron ore through the miners, gold through fear. The exchange rate "
           "matters most: for an account held in another currency than its holdings are priced in, it moves every "
           "holding's value with no position having changed.</p><div class=\"tscroll\"><table class=\"mkts\"><thead>"
           "<tr><th class=\"prose\">Instrument</th><th>Price</th><th>1 month</th><th>3 months</th><th>12 months</th>"
           "</tr></thead><tbody>";
    std::string group;
    bool first = true;
    for (const economy::Market& m : record.markets) {
        if (first || m.group != group) {
            group = m.group;
            first = false;
            out += "<tr class=\"grp\"><td colspan=\"5\">" + html_escape(group) + "</td></tr>";
        }
        std::string asof = m.asof.empty() ? "" : fmt::format(" title=\"as at {}\"", html_escape(m.asof));
        out += fmt::format("<tr><td class=\"prose\">{} <span class=\"mute\">{}</span></td><td class=\"num lv\"{}>{}</td>"
                           "{}{}{}</tr>",
                           html_escape(m.label), html_escape(m.ticker), asof, fig(m.price, m.dp), change_cell(m.r1m),
                           change_cell(m.r3m), change_cell(m.r12m));
    }
    out += "</tbody></table></div>\n";
    if (!record.markets_error.empty())
        out += "<p class=\"hint\">Not every price came back: " + html_escape(record.markets_error) + ".</p>";
    return section("e-mkt", out);
}

std::string caveat() {
    return "<div class=\"caveat\"><h3 class=\"sub2\">How to read this page</h3><p>Everything here is an observation, "
           "not a projection, except the IMF outlook, which says so on every projected point. The yield curve is "
           "reported as a spread and a shape. Inflation and growth are official series with their observation dates "
           "shown, because they lag by weeks or months.</p><p>Sources: US Department of the Treasury, Reserve Bank of "
           "Australia statistical tables F1.1, F2.1, G1, H1, H3 and H5, the European Central Bank, the US Bureau of "
           "Labor Statistics, the World Bank, the IMF's World Economic Outlook, the Australian Bureau of Statistics, "
           "the OECD, Eurostat, the US Treasury's debt to the penny, and Yahoo Finance. Not financial advice, and not "
           "a forecast.</p></div>\n";
}

Json curve_points(const economy::Curve& curve) {
    Json x = Json::array(), y = Json::array(), l = Json::array();
    for (const economy::CurvePoint& p : curve.points) {
        x.push_back(p.years);
        y.push_back(p.yield);
        l.push_back(p.label);
    }
    return Json{{"x", std::move(x)}, {"y", std::move(y)}, {"l", std::move(l)}};
}

// Each source that said why it failed, in the order the page would have shown them.
std::string failures(const economy::Record& record) {
    std::vector<std::pair<std::string, std::string>> lines;
    if (!record.us_curve.error.empty()) lines.emplace_back("US Treasury yield curve", record.us_curve.error);
    for (const std::string& e : record.au.errors) lines.emplace_back("RBA statistical tables", e);
    if (!record.markets_error.empty()) lines.emplace_back("Market prices (Yahoo Finance)", record.markets_error);
    for (const std::string& e : record.macro.errors) lines.emplace_back("Statistical agencies", e);
    if (lines.empty()) return "";
    std::string out = "<p>What each source answered:</p><ul class=\"failed\">";
    for (const auto& [source, why] : lines)
        out += fmt::format("<li><b>{}</b>: {}</li>", html_escape(source), html_escape(why));
    return out + "</ul>";
}

}  // namespace

Json curve_payload(const economy::Record& record) {
    Json out = Json::object();
    if (!record.us_curve.points.empty()) out["us"] = curve_points(record.us_curve);
    if (!record.au.curve.points.empty()) out["au"] = curve_points(record.au.curve);
    return out;
}

std::string page(const economy::Record& record) {
    const std::string css = std::string(webshell::MOOD_CSS()) + std::string(charts::CHART_CSS());
    const std::string title = webshell::titled("Economy");
    webshell::Page shell{.title = title, .css = css, .active = "economy.html"};
    if (!record.ok) {
        // Nothing was fetched, so there is nothing to date, to ink as live or to point to but this.
        shell.sections = {{"e-unavailable", "Unavailable"}};
        std::string content = webshell::page_header("Economy", "Yield curves, inflation and growth &middot; nothing "
                                                               "could be fetched", "economy");
        std::string error = record.error.empty() ? "No macro source could be reached." : record.error;
        content += section("e-unavailable",
                           "<h2>Unavailable</h2><p class=\"lede\">" + html_escape(error) +
                               " Nothing on this page is shown until a source answers; it is tried again at the next "
                               "build. If this machine is offline, connect it and reload the page.</p>" +
                               failures(record));
        shell.content = content;
        return webshell::page(shell);
    }

    // Built first: a figure the scripts cannot be handed stops the page before anything is composed.
    std::string scripts = charts::script_tag() + charts::runtime() + charts::payload("EC", curve_payload(record)) +
                          charts::payload("IMF", outlook_payload(record.macro.imf));
    scripts += "<script>" + std::string(web::file("economy.js")) + "</script>\n";

    std::string depth_section = depth(record.macro);
    const bool show_markets = !record.markets.empty() || !record.markets_error.empty();
    shell.sections = {{"e-synth", "Synthesis"}, {"e-curve", "Yield curves"}};
    if (!record.regions.empty()) shell.sections.emplace_back("e-regions", "By region");
    shell.sections.emplace_back("e-outlook", "Outlook");
    if (!depth_section.empty()) shell.sections.emplace_back("e-depth", "Statistical depth");
    if (show_markets) shell.sections.emplace_back("e-mkt", "Commodities & FX");

    std::string out = webshell::page_header(
        "Economy", "Yield curves, inflation and growth &middot; " + webshell::stale_badge(record.generated_iso), "economy");
    out += "<div class=\"pagekey\">" + webshell::live_key("green = fetched live from the source") +
           " <span>US Treasury, RBA statistical tables, Yahoo Finance</span></div>\n";
    out += speeds_notice();
    out += synthesis(record);
    out += curves(record);
    if (!record.regions.empty()) out += regions_section(record);
    out += outlook(record.macro);
    out += depth_section;
    if (show_markets) out += markets_section(record);
    out += caveat();
    shell.content = out;
    shell.scripts = scripts;
    return webshell::page(shell);
}

}  // namespace brelvik::economy_page
