/*
 * Renders the markets page as one HTML string from a market-mood JSON record, section by section.
 * page checks the record's "ok" flag first. Without it, only an unavailable section is built. With
 * it, the synthesis, sentiment, heatmap, positioning, your-areas and all-areas sections are
 * appended in that order, then a caveat and the inlined page script. Each section helper reads
 * only its own keys through the datamap accessors and shows a dash or a sentence where a figure or
 * part is absent. tone, tile and heatmap_section sit outside the anonymous namespace, so other
 * code can call them.
 */
#include "pages/markets_page.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/numbers.hpp"
#include "core/text.hpp"
#include "markets/markets.hpp"
#include "markets/markets_format.hpp"
#include "present/webshell.hpp"
#include "web/embedded.hpp"

namespace brelvik::markets {
namespace {

using datamap::at;
using datamap::list;
using datamap::num;
using datamap::str;
using format::ink;
using format::shortest;
using format::signed_fixed;

// DASH is already markup, so it goes straight into cells and format arguments and must never pass
// through html_escape, which would print its tags as text.
const std::string DASH = "<span class=\"mute\">\xE2\x80\x94</span>";

// Reads a string field of a fetched object and escapes it in one step; most fetched labels,
// ratings and reasons on the page go through here.
std::string esc(const Json& j, std::string_view key) { return html_escape(str(j, key)); }


// A signed per cent inked by sign, or a muted dash.
std::string signed_cell(std::optional<double> v) {
    // An absent figure gets a bare cell with no "num" or ink class, so it is neither aligned nor
    // coloured as a number.
    if (!v) return "<td>" + DASH + "</td>";
    // The class comes from ink on the raw value and the text from signed_fixed, so sign colour and
    // printed sign are derived separately from the same number.
    return fmt::format("<td class=\"num {}\">{}%</td>", ink(*v), signed_fixed(*v));
}

// Off the high: a credit at or above -5%, a debit below.
std::string high_cell(std::optional<double> v) {
    // The cut-off matches the trend rule's "within 5% of the 52-week high": -5.0 is inked "cr" and
    // -5.1 is inked "db". A value above zero also counts as a credit.
    if (!v) return "<td>" + DASH + "</td>";
    return fmt::format("<td class=\"num {}\">{}%</td>", *v >= -5 ? "cr" : "db", signed_fixed(*v));
}

// The id is the anchor the page index points at, so it must match an id listed in page's index
// pairs.
std::string section(const char* id, const std::string& body) {
    return fmt::format("<section id=\"{}\">{}</section>\n", id, body);
}

// A part carried over from an earlier fetch because this one failed says so, with when and why.
std::string held_note(const Json& record, const char* part) {
    // Looks up record["held"][part]. Only an object counts as a held note; a missing or non-object
    // entry gives "", so an up-to-date part adds nothing.
    const Json& h = at(at(record, "held"), part);
    if (!h.is_object()) return "";
    return fmt::format("<p class=\"hint held\">Not refreshed: {}. Showing the figures fetched {}.</p>", esc(h, "why"),
                       esc(h, "fetched"));
}

// Dereferences the score without checking it, so callers call this only after scored(feed) has
// passed. The printed number is the raw score, but the bar marker's left offset is clamped to
// 0..100. A score of 104 prints 104 and puts the marker at 100%.
std::string dial(const std::string& title, const Json& feed, const std::string& note) {
    double score = *num(feed, "score");
    double position = std::clamp(score, 0.0, 100.0);
    return fmt::format(
        "<div class=\"gauge\"><div class=\"glbl\">{}</div><div class=\"gval\"><span class=\"lv\">{}</span>"
        "<span class=\"grate {}\">{}</span></div><div class=\"gbar\"><i style=\"left:{}%\"></i></div>"
        "<div class=\"gscale\"><span>0 fear</span><span>50</span><span>100 greed</span></div>"
        "<div class=\"gnote\">{}</div></div>",
        title, shortest(score), tone(score), esc(feed, "rating"), fixed(position, 1), note);
}

std::string dial_unavailable(const std::string& title, const Json& feed) {
    // The reason is taken from "error" only when the feed is an object that has that key; any
    // other shape gets the fixed phrase.
    std::string why = feed.is_object() && feed.contains("error") ? esc(feed, "error") : "nothing was read";
    return fmt::format("<div class=\"gauge gone\"><div class=\"glbl\">{}</div><p class=\"gnote\">Unavailable: {}. "
                       "The rest of the page stands without it.</p></div>",
                       title, why);
}

// Rounds to whole numbers. When absent, it uses the same character DASH wraps but without its
// span, because it sits inside running note text rather than in a cell.
std::string whole_figure(std::optional<double> v) { return v ? fixed(*v, 0) : std::string("\xE2\x80\x94"); }

// Held notes come first, then the two dials, each either drawn or replaced by its unavailable
// panel, so one failed feed never hides the other.
std::string sentiment(const Json& record) {
    const Json& cnn = at(record, "cnn");
    const Json& crypto = at(record, "crypto");
    std::string out = "<h2>What investors are feeling</h2><p class=\"lede\">Surveys, option prices and positioning "
                      "&mdash; opinions, not outcomes. Both scales run 0 (fear) to 100 (greed).</p>";
    out += held_note(record, "cnn") + held_note(record, "crypto");
    out += "<div class=\"gauges\">";
    const std::string cnn_title = "US equities &middot; CNN Fear &amp; Greed";
    const std::string crypto_title = "Crypto &middot; Fear &amp; Greed";
    if (scored(cnn))
        out += dial(cnn_title, cnn,
                    fmt::format("week ago {} &middot; month ago {} &middot; year ago {}", whole_figure(num(cnn, "prev_week")),
                                whole_figure(num(cnn, "prev_month")), whole_figure(num(cnn, "prev_year"))));
    else
        out += dial_unavailable(cnn_title, cnn);
    if (scored(crypto)) {
        // When the crypto feed has a week-ago figure, history is shown, and a missing month-ago
        // figure then prints a dash. Without a week-ago figure, the note falls back to the feed's
        // as-at date.
        std::string note = num(crypto, "prev_week")
                               ? fmt::format("week ago {} &middot; month ago {}", whole_figure(num(crypto, "prev_week")),
                                             whole_figure(num(crypto, "prev_month")))
                               : "as at " + esc(crypto, "asof");
        out += dial(crypto_title, crypto, note);
    } else {
        out += dial_unavailable(crypto_title, crypto);
    }
    out += "</div>\n";
    const Json& inputs = list(cnn, "components");
    // The component table needs a scored CNN feed as well as components, so inputs left over from
    // an unscored feed are not shown beside an unavailable dial.
    if (scored(cnn) && !inputs.empty()) {
        out += "<p class=\"lede\">The composite is built from these seven, each measured against its own history. They "
               "disagree often, which is worth seeing.</p><div class=\"tscroll\"><table class=\"cnnin\"><thead><tr>"
               "<th class=\"prose\">Input</th><th>Score</th><th class=\"prose\">Reading</th></tr></thead><tbody>";
        for (const Json& c : inputs) {
            // Each component's score is optional on its own; one missing score prints DASH in its
            // row and does not drop the row.
            auto s = num(c, "score");
            out += fmt::format("<tr><td class=\"prose\">{}</td><td class=\"num lv\">{}</td><td class=\"prose\">{}</td></tr>",
                               esc(c, "label"), s ? fixed(*s, 1) : DASH, esc(c, "rating"));
        }
        out += "</tbody></table></div>\n";
    }
    return out;
}

// Each pair is the record key read from every area and the tab's label. The key also becomes the
// data-period attribute that pairs a tab button with its panel. Index 0 is the tab selected and
// the panel shown at first.
const char* PERIODS[3][2] = {{"r1m", "1 month"}, {"r3m", "3 months"}, {"r12m", "12 months"}};

// Builds two ledger figures. Each falls back to a dash with a sentence naming what was missing, so
// the ledger always holds both.
std::string positioning(const Json& record) {
    const Json& gauges = at(record, "gauges");
    std::string out = "<h2>Positioning</h2><p class=\"lede\">Two measures of how the market is leaning that don't come "
                      "from a survey.</p><div class=\"ledger\">";
    const Json& vix = at(gauges, "vix");
    // Both VIX readings must be present; if either is absent, the fallback figure is shown rather
    // than half a comparison.
    if (auto spot = num(vix, "spot"), three = num(vix, "three_month"); spot && three)
        out += fmt::format("<div class=\"fig\"><div class=\"lbl\">Volatility term structure</div><div class=\"val lv\">"
                           "{} / {}</div><div class=\"note\">VIX spot vs three-month &mdash; {}</div></div>",
                           fixed(*spot, 1), fixed(*three, 1), esc(vix, "state"));
    else
        out += "<div class=\"fig\"><div class=\"lbl\">Volatility term structure</div><div class=\"val\">" + DASH +
               "</div><div class=\"note\">VIX spot or three-month did not come back.</div></div>";
    const Json& breadth = at(gauges, "breadth");
    if (auto change = num(breadth, "change_3m"))
        out += fmt::format("<div class=\"fig\"><div class=\"lbl\">Market breadth</div><div class=\"val {}\">{}%</div>"
                           "<div class=\"note\">Equal-weight vs cap-weight over 3 months &mdash; {}</div></div>",
                           ink(*change), signed_fixed(*change), esc(breadth, "state"));
    else
        out += "<div class=\"fig\"><div class=\"lbl\">Market breadth</div><div class=\"val\">" + DASH +
               "</div><div class=\"note\">The equal-weight or cap-weight series did not reach back three months."
               "</div></div>";
    return out + "</div>\n";
}

// Linear search by label that returns the first match, or nullptr. The pointer refers into record
// and is valid only while record is.
const Json* area_named(const Json& record, const std::string& label) {
    for (const Json& a : list(record, "areas"))
        if (str(a, "label") == label) return &a;
    return nullptr;
}

// Exposure rows come from the owner's positions and are matched to tracked areas by their label
// text alone.
std::string your_areas(const Json& record) {
    std::string out = "<h2>The areas you are actually in</h2>";
    const Json& exposure = at(record, "exposure");
    // A non-array exposure is treated as empty, so a malformed field reads as "no open positions"
    // rather than failing.
    if (!exposure.is_array() || exposure.empty())
        return out + "<p class=\"lede\">No weights by area: there are no open positions on file. They come from the "
                     "tax database built when a statement is loaded on the <a href=\"/accounts.html\">Accounts</a> "
                     "page; everything else on this page stands without it.</p>";
    out += "<p class=\"lede\">Your open positions grouped by market area at their cost base, against how each area has "
           "moved. Anything that fits no area is listed as unmapped rather than folded into a bucket.</p>"
           "<div class=\"tscroll\"><table class=\"yours\"><thead><tr><th class=\"prose\">Area</th><th>Weight</th>"
           "<th>Cost base AUD</th><th>1 month</th><th>3 months</th><th>Off 52w high</th><th class=\"prose\">Trend</th>"
           "</tr></thead><tbody>";
    for (const Json& e : exposure) {
        std::string label = str(e, "area");
        auto pct = num(e, "pct");
        auto value = num(e, "value");
        out += fmt::format("<tr><td class=\"prose\">{}</td><td class=\"num\">{}</td><td class=\"num\">{}</td>",
                           html_escape(label), pct ? fixed(*pct, 1) + "%" : DASH, value ? grouped(*value, 2) : DASH);
        const Json* a = area_named(record, label);
        // Figures are shown only when the area exists and has a one-month return; the other
        // columns may still be absent and print DASH. Otherwise the trend cell says "no figures"
        // for a tracked area without data and "not tracked" when no area has that label.
        if (a && num(*a, "r1m"))
            out += signed_cell(num(*a, "r1m")) + signed_cell(num(*a, "r3m")) + high_cell(num(*a, "from_high")) +
                   "<td class=\"prose\">" + esc(*a, "trend") + "</td></tr>";
        else
            out += "<td>" + DASH + "</td><td>" + DASH + "</td><td>" + DASH + "</td><td class=\"prose mute\">" +
                   (a ? "no figures" : "not tracked") + "</td></tr>";
    }
    return out + "</tbody></table></div>\n";
}

std::string all_areas(const Json& record) {
    std::string out = "<h2>What has already happened</h2>";
    // A recorded areas error replaces the whole table and the missing-prices list with one
    // sentence.
    if (record.contains("areas_error"))
        return out + "<p class=\"lede unavail\">Price statistics unavailable: " + esc(record, "areas_error") +
               " The sentiment gauges above do not depend on them.</p>";
    out += held_note(record, "areas");
    out += "<p class=\"lede\">Price statistics, not sentiment. These are outcomes, and calling them mood would be "
           "hand-waving. Volatility is 30-day realised, annualised.</p><div class=\"tscroll\"><table class=\"allareas\">"
           "<thead><tr><th class=\"prose\">Area</th><th>1 month</th><th>3 months</th><th>12 months</th>"
           "<th>Off 52w high</th><th>Volatility</th><th class=\"prose\">Trend</th></tr></thead><tbody>";
    // A group header row is emitted whenever the group differs from the previous row's, so areas
    // must arrive grouped together. Interleaved groups would repeat headers. Because group starts
    // empty, leading areas with an empty group get no header.
    std::string group;
    for (const Json& a : list(record, "areas")) {
        if (str(a, "group") != group) {
            group = str(a, "group");
            out += "<tr class=\"grp\"><td colspan=\"7\">" + html_escape(group) + "</td></tr>";
        }
        auto vol = num(a, "vol30");
        out += fmt::format("<tr><td class=\"prose\">{} <span class=\"mute\">{}</span></td>{}{}{}{}<td class=\"num\">{}</td>"
                           "<td class=\"prose\">{}</td></tr>",
                           esc(a, "label"), esc(a, "ticker"), signed_cell(num(a, "r1m")), signed_cell(num(a, "r3m")),
                           signed_cell(num(a, "r12m")), signed_cell(num(a, "from_high")),
                           vol ? fixed(*vol, 0) + "%" : DASH, esc(a, "trend"));
    }
    out += "</tbody></table></div>\n";
    // Areas that returned no prices are listed by label and reason below the table rather than as
    // empty rows.
    const Json& missing = list(record, "areas_missing");
    if (!missing.empty()) {
        std::vector<std::string> names;
        for (const Json& m : missing) names.push_back(esc(m, "label") + " (" + esc(m, "why") + ")");
        out += "<p class=\"hint\">No prices came back for " + join(names, "; ") + ".</p>";
    }
    out += "<p class=\"hint\"><b>Trend</b> is mechanical, so you can check it: +1 for trading above the 200-day average, "
           "+1 for a positive three months, +1 for sitting within 5% of the 52-week high, &minus;1 for being more than "
           "20% below it. Nothing is weighted and nothing is judged.</p>";
    return out;
}

std::string caveat() {
    return "<div class=\"caveat\"><h3 class=\"sub2\">Read this as context, not as a trigger</h3><p>Sentiment gauges are "
           "weak predictors. The defensible reading of the evidence is that they occasionally mean something at "
           "genuine extremes, in a contrarian direction, and mean very little the rest of the time.</p><p>The "
           "benchmark on the Portfolio page compares your own decisions with buying an index fund with the same money "
           "on the same dates. A live mood feed makes acting feel informed, which is exactly when it costs most. "
           "Sources: CNN Business Fear &amp; Greed, the Crypto Fear &amp; Greed Index of Alternative.me, and Yahoo "
           "Finance. Not financial advice, and not a forecast.</p></div>\n";
}

}  // namespace

// Clamps, then bands symmetrically around 50. For example, 20 and 80 give "x", 30 and 60 give "m",
// 50 gives "n", and -10 clamps to 0 and gives "x". The boundaries 25, 45, 55 and 75 belong to the
// outer band.
std::string tone(double score) {
    double p = std::clamp(score, 0.0, 100.0);
    if (p <= 25 || p >= 75) return "x";
    if (p <= 45 || p >= 55) return "m";
    return "n";
}

std::string tile(const std::string& label, std::optional<double> v) {
    if (!v) return "<div class=\"tile none\"><span class=\"tl\">" + html_escape(label) + "</span><span class=\"tv\">" +
                   DASH + "</span></div>";
    // Magnitude is scaled so that 20% saturates. A value of -6 gives a = 0.3, band 2 and the class
    // "tile dn2". A value of 25 gives a = 1 and band 5. A value of 0 gives "up1", since zero
    // counts as up.
    double a = std::min(std::fabs(*v) / 20.0, 1.0);
    int band = a < 0.15 ? 1 : a < 0.35 ? 2 : a < 0.6 ? 3 : a < 0.85 ? 4 : 5;
    std::string value = signed_fixed(*v) + "%";
    // Direction and band are joined with no space into one class such as "up3". The label and
    // value appear twice, once as the tooltip and once as visible text.
    return fmt::format("<div class=\"tile {}{}\" title=\"{} {}\"><span class=\"tl\">{}</span><span class=\"tv\">{}</span>"
                       "</div>",
                       *v >= 0 ? "up" : "dn", band, html_escape(label), value, html_escape(label), value);
}

// Writes one tab button and one panel per entry in PERIODS, each panel holding every group's tiles
// for that period.
std::string heatmap_section(const Json& record) {
    const Json& areas = list(record, "areas");
    if (areas.empty()) return "";
    std::string out = "<section id=\"m-heat\"><h2>Everything at once</h2><p class=\"lede\">Every area tracked here, "
                      "grouped and sorted, so the spread is visible at a glance. Colour shows direction, and five bands "
                      "show rough magnitude. The exact figure is on each tile.</p>"
                      "<div class=\"views htabs\" role=\"tablist\">";
    for (int i = 0; i < 3; ++i)
        out += fmt::format("<button type=\"button\" role=\"tab\" data-period=\"{}\" aria-selected=\"{}\">{}</button>",
                           PERIODS[i][0], i == 0 ? "true" : "false", PERIODS[i][1]);
    out += "</div>";
    for (int i = 0; i < 3; ++i) {
        const char* key = PERIODS[i][0];
        out += fmt::format("<div class=\"heatpanel\" data-period=\"{}\"{}>", key, i == 0 ? "" : " hidden");
        // Groups appear in GROUPS order. An area whose group is not in GROUPS gets no tile in the
        // heatmap.
        for (std::string_view group : GROUPS) {
            std::vector<const Json*> members;
            for (const Json& a : areas)
                if (str(a, "group") == group) members.push_back(&a);
            if (members.empty()) continue;
            // Sorts by the period's figure, highest first. Areas with no figure sort after those
            // with one, and two missing figures compare equal, so stable_sort keeps their record
            // order.
            std::stable_sort(members.begin(), members.end(), [&](const Json* x, const Json* y) {
                auto vx = num(*x, key), vy = num(*y, key);
                if (vx && vy) return *vx > *vy;
                return vx.has_value() && !vy.has_value();
            });
            out += fmt::format("<h3 class=\"sub2\">{}</h3><div class=\"tiles\">", group);
            for (const Json* a : members) out += tile(str(*a, "label"), num(*a, key));
            out += "</div>";
        }
        out += "</div>";
    }
    return out + "</section>\n";
}

// Assembles the whole page. The header, key and index depend on "ok", and the failure branch
// returns before any section is read.
std::string page(const Json& record) {
    std::string css = std::string(webshell::MOOD_CSS());
    const bool ok = datamap::yes(record, "ok");
    // A build that reached no source has nothing fetched to date or to ink as live, and only the
    // one section the index may point to.
    std::vector<std::pair<std::string, std::string>> index =
        ok ? std::vector<std::pair<std::string, std::string>>{{"m-synth", "Synthesis"}, {"m-gauges", "Sentiment"},
                                                             {"m-heat", "Heatmap"},    {"m-pos", "Positioning"},
                                                             {"m-yours", "Your areas"}, {"m-all", "All areas"}}
           : std::vector<std::pair<std::string, std::string>>{{"m-unavailable", "Unavailable"}};
    // The stale badge is built from generated_iso only when the build succeeded. A failed build
    // has nothing fetched whose age could be shown.
    std::string out = webshell::page_header(
        "Markets", "What other investors are doing, across the areas you hold &middot; " +
                       (ok ? webshell::stale_badge(str(record, "generated_iso")) : std::string("nothing could be fetched")),
        "markets");
    if (ok)
        out += "<div class=\"pagekey\">" + webshell::live_key("green = fetched live") +
               " <span>every figure on this page is live; nothing here is from your statement except your own weights"
               "</span></div>\n";
    const std::string title = webshell::titled("Markets");
    webshell::Page page{.title = title, .css = css, .active = "markets.html", .sections = index};
    // This early return leaves page.scripts unset, so the unavailable page carries no script.
    if (!ok) {
        out += section("m-unavailable",
                       "<h2>Unavailable</h2><p class=\"lede\">" + esc(record, "error") +
                           " Nothing on this page is shown until a source answers; it is tried again at the next "
                           "build. Run <code>brelvik markets --refresh --text</code> in a terminal for the full reason "
                           "of each source.</p>");
        page.content = out;
        return webshell::page(page);
    }

    std::string obs = "<h2>What this adds up to</h2><p class=\"lede\">A plain reading of the figures below, rule by "
                      "rule. Where the measures disagree, the disagreement is stated rather than averaged away.</p>"
                      "<ul class=\"obs\">";
    // Each observation's kind becomes its list item's class suffix. The text is inserted without
    // escaping, as the synthesis returns it.
    for (const Json& o : synthesise(record))
        obs += fmt::format("<li class=\"k-{}\">{}</li>", esc(o, "kind"), str(o, "text"));
    out += section("m-synth", obs + "</ul>");
    out += section("m-gauges", sentiment(record));
    out += heatmap_section(record);
    // Positioning is left out entirely when the record has no gauges object. This matches the
    // index, which still lists m-pos.
    if (!at(record, "gauges").empty()) out += section("m-pos", positioning(record));
    out += section("m-yours", your_areas(record));
    out += section("m-all", all_areas(record));
    out += caveat();
    // The script is inlined from the embedded files rather than linked.
    std::string scripts = "<script>" + std::string(web::file("markets.js")) + "</script>\n";
    page.content = out;
    page.scripts = scripts;
    return webshell::page(page);
}

}  // namespace brelvik::markets
