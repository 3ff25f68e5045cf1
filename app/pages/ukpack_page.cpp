#include "pages/ukpack_page.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/numbers.hpp"
#include "core/text.hpp"
#include "present/webshell.hpp"
#include "tax/ukpack.hpp"
#include "web/embedded.hpp"

namespace brelvik::ukpack {
namespace {

using datamap::at;
using datamap::list;
using datamap::num;
using datamap::str;

std::string esc(std::string_view text) { return html_escape(text); }

// Two decimals with separators, a true minus when negative, "+" when a signed column is not.
std::string fig(std::optional<double> v, bool sign = false) {
    return figure(v, 2, sign ? Plus::not_negative : Plus::never);
}

std::string pct(std::optional<double> v) { return v ? fmt::format("{:.0f}%", *v) : std::string(EM_DASH); }

// Columns before `first_figure` hold words and dates, aligned as text; the rest are figures.
std::string thead(const std::vector<std::string>& heads, std::size_t first_figure = 1) {
    std::string out = "<thead><tr>";
    for (std::size_t i = 0; i < heads.size(); ++i)
        out += (i > 0 && i < first_figure ? "<th class=\"prose\">" : "<th>") + heads[i] + "</th>";
    return out + "</tr></thead>";
}

std::string section(std::string_view id, std::string_view heading, const std::string& body) {
    return fmt::format("<section id=\"{}\"><h2>{}</h2>{}</section>\n", id, heading, body);
}

std::string tile(std::string_view label, const std::string& value, const std::string& note) {
    return fmt::format("<div class=\"fig\"><div class=\"lbl\">{}</div><div class=\"val\">{}</div><div class=\"note\">{}</div></div>",
                       label, value, note);
}

std::string summary_section(const Json& g) {
    const std::string ccy = esc(str(g, "currency"));
    const Json& latest = at(g, "latest_complete");
    if (!latest.is_string())
        return section("uk-summary", "The year",
                       "<p class=\"lede\">No UK tax year in this account has ended yet.</p><p>A UK tax year runs to "
                       "5 April, and a year still running has figures that can still move, so none is reported as "
                       "settled. The matching below is complete for every disposal so far.</p>");
    const std::string year = str(latest);
    const Json& s = at(at(g, "summaries"), year);
    auto n = num(s, "disposals").value_or(0.0);
    std::string body = fmt::format(
        "<p class=\"lede\">The latest UK tax year that has ended: {}, running 6 April to 5 April. {} {}.</p>", esc(year),
        grouped(n, 0), n == 1 ? "disposal" : "disposals");
    body += "<div class=\"ledger\">";
    body += tile("Gains", fig(num(s, "gains")), ccy + " before losses");
    body += tile("Losses", fig(num(s, "losses")), ccy + " set off in full, this year");
    body += tile("Net", fig(num(s, "net_before_exempt")), ccy + " before the exempt amount");
    auto bf = num(s, "brought_forward").value_or(0.0);
    if (bf > 0)
        body += tile("Losses brought forward, used", fig(num(s, "brought_forward_used")),
                     fmt::format("{} of {} brought forward from earlier years", ccy, fig(bf)));
    body += tile("Annual exempt amount", fig(num(s, "exempt_used")),
                 fmt::format("{} of {} available", ccy, grouped(num(s, "exempt_amount").value_or(0.0), 0)));
    body += tile("Taxable", fig(num(s, "taxable")), ccy + " the figure a rate applies to");
    auto carried = num(s, "loss_carried_forward").value_or(0.0) + num(s, "brought_forward_left").value_or(0.0);
    body += tile("Carried forward", fig(carried), ccy + " unrelieved losses");
    body += "</div>";

    body += "<h3 class=\"sub2\">What that would be taxed at</h3>";
    body += "<p>Which rate applies depends on where the gain sits against your income for the year, which this "
            "software neither knows nor asks, so both are shown.</p>";
    const Json& parts = list(s, "parts");
    const std::string taxable = fig(num(s, "taxable"));
    if (parts.empty()) {
        body += fmt::format("<p class=\"mute\">No rates for shares are held for {}, so no tax figure is given; the "
                            "taxable {} {} above is what a rate would apply to.</p>",
                            esc(year), ccy, taxable);
    } else if (parts.size() == 1) {
        body += "<table class=\"narrow\">" + thead({"Band", "Rate", fmt::format("Tax on {} {}", ccy, taxable)}) + "<tbody>";
        body += "<tr><td>Within the basic rate band</td><td>" + pct(num(s, "rate_basic")) + "</td><td>" +
                fig(num(s, "tax_if_basic")) + "</td></tr>";
        body += "<tr><td>Above it</td><td>" + pct(num(s, "rate_higher")) + "</td><td>" + fig(num(s, "tax_if_higher")) +
                "</td></tr></tbody></table>";
    } else {
        body += "<p>The rates changed during this year, so each part of the taxable gain is shown at the rates of the "
                "day its disposals were made. Losses and the exempt amount are set against the gains taxed at the "
                "higher rates first.</p>";
        body += "<table>" + thead({"Band", "Disposals made", "Taxable " + ccy, "Rate", "Tax " + ccy}, 2) + "<tbody>";
        for (const char* band : {"basic", "higher"}) {
            bool basic = std::string_view(band) == "basic";
            for (const Json& p : parts)
                body += fmt::format("<tr><td>{}</td><td class=\"prose\">{}</td><td>{}</td><td>{}</td><td>{}</td></tr>",
                                    basic ? "Within the basic rate band" : "Above it", stretch(p), fig(num(p, "taxable")),
                                    pct(num(p, basic ? "rate_basic" : "rate_higher")),
                                    fig(num(p, basic ? "tax_if_basic" : "tax_if_higher")));
        }
        body += "</tbody><tfoot><tr><td>Within the basic rate band, the year</td><td></td><td>" + taxable +
                "</td><td></td><td>" + fig(num(s, "tax_if_basic")) + "</td></tr><tr><td>Above it, the year</td><td></td><td>" +
                taxable + "</td><td></td><td>" + fig(num(s, "tax_if_higher")) + "</td></tr></tfoot></table>";
    }
    if (!str(s, "note").empty()) body += "<p class=\"pfnote\">" + esc(str(s, "note")) + "</p>";
    body += "<p class=\"pfnote\">Losses of the same year come off the gains in full, even where that uses up part of "
            "the exempt amount. Losses brought forward from earlier years are used only down to the exempt amount, and "
            "what is left of them carries on.</p>";
    return section("uk-summary", "The year", body);
}

std::string matching_section(const Json& g) {
    const std::string ccy = esc(str(g, "currency"));
    std::string body = "<p class=\"lede\">HMRC identifies the shares a disposal came from in a fixed order: shares "
                       "acquired the same day, then shares acquired in the 30 days after it, then the Section 104 pool. "
                       "A sale drawing on more than one source appears once per source.</p>";
    const Json& rows = list(g, "rows");
    if (rows.empty())
        return section("uk-matching", "How each disposal matched",
                       body + "<p>No disposals in this account yet, so there is nothing to match. The pools below are "
                              "what you hold.</p>");
    const Json& uncovered = list(g, "uncovered");
    if (!uncovered.empty())
        body += "<div class=\"alert\"><h3>Sold more than the file shows held</h3><p>" + uncovered_words(uncovered, false) +
                "</p></div>";
    body += "<table>" +
            thead({"Holding", "Disposed", "Matched under", "Shares", "Proceeds " + ccy, "Cost " + ccy, "Gain " + ccy}, 3) +
            "<tbody>";
    for (const Json& r : rows) {
        bool first = true;
        for (const Json& m : list(r, "matches")) {
            auto gain = num(m, "gain");
            body += fmt::format(
                "<tr><td class=\"sym\">{}</td><td class=\"prose\">{}</td><td class=\"prose\">{}</td><td>{}</td><td>{}</td><td>{}</td>"
                "<td class=\"{}\">{}</td></tr>",
                first ? esc(str(r, "symbol")) : "", first ? esc(str(r, "date")) : "", rule_label(str(m, "rule")),
                grouped(num(m, "quantity").value_or(0.0), 4), fig(num(m, "proceeds")), fig(num(m, "cost")),
                gain && round2(*gain) < 0 ? "db" : "cr", fig(gain, true));
            first = false;
        }
    }
    body += "</tbody></table><p class=\"pfnote\">Proceeds are apportioned across the slices by share count, not by "
            "cost, which is how HMRC works its own example.</p>";
    return section("uk-matching", "How each disposal matched", body);
}

std::string pools_section(const Json& g) {
    const std::string ccy = esc(str(g, "currency"));
    std::string body = "<p class=\"lede\">One pool per holding, with one average cost. Acquisition dates are gone "
                       "from it because no UK rule turns on how long shares were held.</p>";
    const Json& pools = list(g, "pools");
    if (pools.empty()) return section("uk-pools", "Your Section 104 pools", body + "<p>No pools: everything acquired has been disposed of.</p>");
    body += "<table class=\"narrow\">" + thead({"Holding", "Shares", "Pooled cost " + ccy, "Cost per share " + ccy}) + "<tbody>";
    for (const Json& p : pools)
        body += fmt::format("<tr><td class=\"sym\">{}</td><td>{}</td><td>{}</td><td>{}</td></tr>", esc(str(p, "symbol")),
                            grouped(num(p, "quantity").value_or(0.0), 4), fig(num(p, "cost")),
                            grouped(num(p, "per_share").value_or(0.0), 4));
    body += "</tbody></table>";
    return section("uk-pools", "Your Section 104 pools", body);
}

std::string notes_section(const Json& g) {
    std::string earliest = str(g, "earliest").empty() ? "unknown" : esc(str(g, "earliest"));
    std::string body = "<div class=\"caveat\"><ul>";
    body += fmt::format(
        "<li><b>The pool is only as complete as the export.</b> A Section 104 holding is built from every acquisition "
        "ever made in that security. The earliest transaction in this file is {}; if anything here was held before "
        "then, the pooled cost is understated and every gain computed from it overstated. No export says whether it "
        "reaches back far enough: only you can.</li>",
        earliest);
    body += "<li><b>Not modelled:</b> share reorganisations and rights issues; the same-day and 30-day rules across "
            "spouses or an ISA; disposals of anything that is not a share of a single class; and the non-resident "
            "exclusion from the 30-day rule.</li>";
    std::string currency = "<li><b>Currency.</b> A UK computation is made in sterling, at each transaction's own "
                           "date's rate.";
    if (!str(g, "converted").empty()) currency += " " + esc(str(g, "converted"));
    else if (str(g, "account_currency") == "GBP") currency += " This account is kept in pounds, so nothing was converted.";
    body += currency + "</li></ul>";
    body += fmt::format("<p>Working papers, not tax advice, and not a tax return. Prepared {} from your own export, on "
                        "this machine.</p></div>",
                        esc(str(g, "generated")));
    return section("uk-notes", "What is not modelled, and what to check", body);
}

std::string shell(const std::vector<std::pair<std::string, std::string>>& index, const std::string& body) {
    std::string css = std::string(webshell::MOOD_CSS()) + std::string(web::file("tax.css"));
    return webshell::page({.title = webshell::titled("Tax"), .css = css, .active = "tax.html", .sections = index,
                           .content = body});
}

const char* SUBTITLE =
    "United Kingdom \xE2\x80\x94 Section 104 pooling, the same-day and 30-day matching rules, and the annual exempt amount.";

}  // namespace

std::string page(const Json& g, bool pdf_ready) {
    std::string body = webshell::page_header("Your tax position", SUBTITLE, "tax");
    std::string account = esc(str(g, "account_currency"));
    if (g.value("ok", false) != true) {
        body += "<div class=\"alert\" id=\"uk-refused\"><h3>These figures cannot be put in pounds</h3><p>" +
                esc(str(g, "why")) + "</p></div>\n";
        return shell({}, body);
    }
    if (str(g, "account_currency") != "GBP")
        body += fmt::format(
            "<div class=\"alert\" id=\"uk-currency\"><h3>This account is not in pounds</h3><p>The export reports it in "
            "{}. A UK computation is made in sterling at each transaction's own date's rate, so every figure below has "
            "been converted that way. {} These are working figures for the matching and the pooling, to be checked "
            "against the rates HMRC accepts before anything is filed.</p></div>\n",
            account, esc(str(g, "converted")));
    body += summary_section(g) + matching_section(g) + pools_section(g) + notes_section(g);
    std::string name = file_name(g);
    body += "<section class=\"ukpdf\">";
    if (pdf_ready)
        body += fmt::format(
            "<p><a class=\"btn\" href=\"/reports/{}\" download data-download=\"taxpdf\" data-file=\"{}\" "
            "data-dl-label=\"Preparing the UK working papers\">Download the working papers (PDF)</a></p><p "
            "class=\"mute\">The same figures as this page, as one dated document.</p>",
            esc(percent_encode(name)), esc(name));
    else
        body += "<p class=\"mute\">The working papers could not be written to the reports folder this time; every "
                "figure they hold is on this page, and the reason is in the log.</p>";
    body += "</section>\n";
    return shell({{"uk-summary", "The year"}, {"uk-matching", "How it matched"}, {"uk-pools", "Your pools"},
                  {"uk-notes", "What is not modelled"}},
                 body);
}

}  // namespace brelvik::ukpack
