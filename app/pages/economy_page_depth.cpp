// The economy page's outlook and statistical depth sections: the macro record's two halves, one
// looking forward (and saying so on every projected point), one measured (and saying how old).
#include <algorithm>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/numbers.hpp"
#include "core/text.hpp"
#include "pages/economy_page.hpp"
#include "pages/economy_page_parts.hpp"
#include "present/charts.hpp"

namespace brelvik::economy_page {

namespace {

using namespace parts;

// ---- Outlook ----------------------------------------------------------------------------------

// The last year with a point, and the last year measured, over every series and region.
std::pair<int, int> outlook_years(const macro::Imf& imf) {
    // Both years start at 0, so a series set with no points at all leaves `last` at 0, and one
    // with no point of kind "observed" leaves `measured` at 0, which outlook shows as "Every point
    // here is projected." Taking the maximum means the result does not depend on the order of
    // series, regions or points.
    int last = 0, measured = 0;
    for (const macro::ImfSeries& s : imf.series)
        for (const auto& [region, points] : s.regions)
            for (const macro::ImfPoint& p : points) {
                last = std::max(last, p.year);
                // Only the exact kind string "observed" counts as measured. Any other kind,
                // "projected" included, moves only `last`.
                if (p.kind == "observed") measured = std::max(measured, p.year);
            }
    return {last, measured};
}

// ---- Statistical depth ------------------------------------------------------------------------

struct Row {
    // One line of the depth table. `series` and `value` already hold HTML (escaped text or the
    // muted dash), while `where` and `source` are plain text that depth escapes when it writes the
    // row.
    std::string where;
    std::string series;  // HTML
    std::string value;   // HTML
    std::string source;
    // Points at the verdict inside the macro record passed to depth_rows, so a Row is only good
    // while that record lives unchanged. depth dereferences it without a check, and each push in
    // depth_rows supplies one.
    const macro::Verdict* verdict;
};

std::string reading_series(const macro::Reading& r) {
    // The label, escaped, then the note (if any) on its own muted line; a label "CPI" with note
    // "quarterly" gives "CPI<br><span class=\"mute dnote\">quarterly</span>".
    std::string out = html_escape(r.label);
    if (!r.note.empty()) out += "<br><span class=\"mute dnote\">" + html_escape(r.note) + "</span>";
    return out;
}

std::vector<Row> depth_rows(const macro::Record& macro) {
    // Rows come in a fixed order: ABS, then Eurostat, then OECD, then Treasury, each source's
    // readings in the record's order. An unknown value shows as the muted dash, never 0.
    std::vector<Row> rows;
    for (const macro::Reading& r : macro.abs.series)
        rows.push_back({"Australia", reading_series(r), fig(r.value, r.dp, html_escape(r.unit)), r.source, &r.verdict});
    for (const macro::Reading& r : macro.eurostat.series)
        rows.push_back({"Euro area", reading_series(r), fig(r.value, r.dp, html_escape(r.unit)), r.source, &r.verdict});
    for (const macro::Reading& r : macro.oecd.series)
        rows.push_back({region_label(r.region), "Composite leading indicator", fig(r.value, 1), "OECD CLI", &r.verdict});
    // A Treasury figure that came with an error is left out of the table. Its error appears
    // instead among the "Not fetched" notes that depth_errors collects.
    if (macro.treasury && macro.treasury_error.empty())
        rows.push_back({"United States", "Public debt", fig(macro.treasury->trillions, 2, " tn USD"),
                        macro.treasury->source, &macro.treasury->verdict});
    return rows;
}

std::string measured_cell(const macro::Verdict& v) {
    // An empty as-of date becomes the muted dash rather than an empty cell. A stale verdict
    // appends a "stale" tag whose hover title is the verdict's own reason, or the generic budget
    // wording when it gives none.
    std::string out = v.asof.empty() ? MDASH : html_escape(v.asof);
    if (v.stale) {
        std::string why = v.why.empty() ? "past its staleness budget" : v.why;
        out += fmt::format(" <span class=\"stalemark\" title=\"{}\">stale</span>", html_escape(why));
    }
    return out;
}

std::string stale_sentence(std::size_t n) {
    // The wording follows the count: 0 gives the all-current line, 1 the singular form, and 3
    // gives "3 of these are past their staleness budget".
    if (n == 0) return "<p class=\"lede\">Every series here is inside its staleness budget.</p>";
    if (n == 1)
        return "<p class=\"lede staleline\"><b>1 of these is past its staleness budget</b> and is shown in plain ink "
               "rather than green, with its age on hover.</p>";
    return fmt::format("<p class=\"lede staleline\"><b>{} of these are past their staleness budget</b> and are shown in "
                       "plain ink rather than green, with their age on hover.</p>",
                       n);
}

std::vector<std::string> depth_errors(const macro::Record& macro) {
    std::vector<std::string> errors;
    // The three readers' errors are escaped and kept in reader order (abs, eurostat, oecd) without
    // a prefix. The Treasury error, held separately, is prefixed "treasury: ".
    for (const auto* list : {&macro.abs.errors, &macro.eurostat.errors, &macro.oecd.errors})
        for (const std::string& e : *list) errors.push_back(html_escape(e));
    if (!macro.treasury_error.empty()) errors.push_back("treasury: " + html_escape(macro.treasury_error));
    return errors;
}

}  // namespace

namespace parts {

std::string outlook(const macro::Record& macro) {
    const macro::Imf& imf = macro.imf;
    std::string out = "<h2>Outlook</h2>";
    // With no series the section shows only why. The IMF's own errors are used when it has any,
    // otherwise the whole record's, and "not fetched" when both lists are empty.
    if (imf.series.empty()) {
        // A macro record that failed whole carries its one reason at the top, not under the IMF.
        const std::vector<std::string>& reasons = !imf.errors.empty() ? imf.errors : macro.errors;
        std::vector<std::string> escaped;
        for (const std::string& e : reasons) escaped.push_back(html_escape(e));
        return section("e-outlook", out + "<p class=\"lede unavail\">The IMF projections could not be fetched: " +
                                        (escaped.empty() ? std::string("not fetched") : join(escaped, "; ")) +
                                        ". Nothing else on this page depends on them.</p>");
    }
    // Points running to 2030 with observations to 2024 give "out to 2030" in the lede and
    // "Observed to 2024" in the hint below the chart.
    auto [last, measured] = outlook_years(imf);
    out += fmt::format(
        "<p class=\"lede\">What the IMF expects, out to {}, for the five regions. Everything left of the marked line "
        "was measured; everything right of it is a projection from the World Economic Outlook, and is drawn "
        "differently for that reason: dashed, with hollow points, and tagged &ldquo;proj&rdquo; in the readout.</p>",
        last);
    out += "<div class=\"alert\"><h3>These are forecasts</h3><p>A projection is a different kind of statement from a "
           "measurement: it is the IMF's view of what follows from its own assumptions. It is included because the "
           "shape of an expectation is informative, and checkable later. Nothing on this page trades on it, and "
           "nothing else in Brelvik reads it.</p></div>";
    out += "<div class=\"views imftabs\" role=\"group\" aria-label=\"IMF series\">";
    // One toggle button per series, in the record's order. Only the first starts pressed, and each
    // carries its escaped id in data-series.
    for (std::size_t i = 0; i < imf.series.size(); ++i)
        out += fmt::format("<button type=\"button\" data-series=\"{}\" aria-pressed=\"{}\">{}</button>",
                           html_escape(imf.series[i].id), i == 0 ? "true" : "false", html_escape(imf.series[i].label));
    out += "</div><p id=\"imfnote\" class=\"annnote\"></p>";
    out += charts::readout("imfread", "proj = projected");
    out += charts::div("cIMF", "chart tall");
    // A `measured` of 0 means outlook_years found no observed point.
    std::string observed_to = measured ? fmt::format("Observed to <b>{}</b>, projected after it.", measured)
                                       : std::string("Every point here is projected.");
    out += "<p class=\"hint\">" + observed_to +
           " The line is drawn at the current calendar year rather than at a flag in the data, since the series "
           "does not mark its forecast years: a measured figure published late is shown as a projection, never a "
           "projection as measured.</p>";
    // Errors that arrive alongside some series are listed under the chart rather than replacing
    // it.
    if (!imf.errors.empty()) {
        std::vector<std::string> escaped;
        for (const std::string& e : imf.errors) escaped.push_back(html_escape(e));
        out += "<p class=\"hint\">Not everything in the outlook came back: " + join(escaped, "; ") + ".</p>";
    }
    return section("e-outlook", out);
}

std::string depth(const macro::Record& macro) {
    // When no source gave a row, the empty string is returned, so the page has no depth section at
    // all rather than an empty table.
    std::vector<Row> rows = depth_rows(macro);
    if (rows.empty()) return "";
    std::size_t stale = std::count_if(rows.begin(), rows.end(), [](const Row& r) { return r.verdict->stale; });
    std::string out =
        "<h2>Statistical depth</h2><p class=\"lede\">These series come from the statistical agencies themselves and "
        "carry the date they were measured, not the date they were fetched: every one of these services answers "
        "successfully whether or not its data is current.</p>";
    out += stale_sentence(stale);
    out += "<div class=\"tscroll\"><table class=\"depth\"><thead><tr><th class=\"prose\">Where</th>"
           "<th class=\"prose\">Series</th><th>Value</th><th>Measured</th><th class=\"prose\">Source</th></tr></thead>"
           "<tbody>";
    // A stale row gets the "isstale" class and loses "lv" on its value cell; this matches the
    // lede's "plain ink rather than green".
    for (const Row& r : rows)
        out += fmt::format("<tr{}><td class=\"prose\">{}</td><td class=\"prose\">{}</td><td class=\"num{}\">{}</td>"
                           "<td>{}</td><td class=\"prose\">{}</td></tr>",
                           r.verdict->stale ? " class=\"isstale\"" : "", html_escape(r.where), r.series,
                           r.verdict->stale ? "" : " lv", r.value, measured_cell(*r.verdict), html_escape(r.source));
    out += "</tbody></table></div>\n";
    // Each region the OECD reader could not supply gets a hint. The "eu" entry keeps its reason
    // unprefixed and adds why no member stands in for it, while other regions are prefixed with
    // their label.
    for (const auto& [region, why] : macro.oecd.missing) {
        std::string text = html_escape(why);
        if (region == "eu")
            text += " Germany is not put in its place: substituting the largest member for the currency union would "
                    "be an unofficial aggregate wearing an official label.";
        else
            text = html_escape(region_label(region)) + ": " + text;
        out += "<p class=\"hint\">" + text + "</p>";
    }
    std::vector<std::string> errors = depth_errors(macro);
    if (!errors.empty()) out += "<p class=\"hint\">Not fetched: " + join(errors, "; ") + ".</p>";
    out += "<p class=\"hint\">The Australian unemployment and participation rates here come from the ABS directly, "
           "while the region panel reads the RBA's summary of the same survey, so their agreement checks the parsing: "
           "the ABS keys its observations by position, and a wrong join would misdate every figure while still "
           "looking reasonable.</p>";
    return section("e-depth", out);
}

}  // namespace parts

Json outlook_payload(const macro::Imf& imf) {
    // An outlook with no series gives an empty object, not the serialised empty record, matching
    // the unavailable notice that outlook shows.
    if (imf.series.empty()) return Json::object();
    return macro::to_json(imf);
}

}  // namespace brelvik::economy_page
