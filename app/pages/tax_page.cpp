#include "pages/tax_page.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/numbers.hpp"
#include "core/text.hpp"
#include "present/charts.hpp"
#include "present/webshell.hpp"
#include "tax/tax_pack.hpp"
#include "web/embedded.hpp"

namespace brelvik::tax_page {
namespace {

using tax::Pack;
using tax::Year;

using datamap::at;
using datamap::list;
using datamap::num;
using datamap::str;

constexpr std::string_view DOT = " \xC2\xB7 ";

std::string esc(std::string_view text) { return html_escape(text); }

// Absolute value with separators and two decimals, a true minus when negative, "+" when a
// signed column is not negative; an unknown figure is a dash, never 0.
std::string fig(std::optional<double> v, bool sign = false) {
    return figure(v, 2, sign ? Plus::not_negative : Plus::never);
}

// A figure read back from a kept map may be not-a-number: unknown, so shown as unknown.
std::optional<double> known(double v) { return std::isnan(v) ? std::nullopt : std::optional<double>(v); }

std::string cls(std::optional<double> v) {
    if (!v || !std::isfinite(*v) || round2(*v) == 0) return "";
    return *v > 0 ? "cr" : "db";
}

std::string units(std::optional<double> v) {
    if (!v) return std::string(EM_DASH);
    std::string s = grouped_trimmed(*v, 4);
    if (!s.empty() && s[0] == '-') s = std::string(MINUS_SIGN) + s.substr(1);
    return s;
}

std::string td(std::string_view content, std::string_view klass = "") {
    return klass.empty() ? fmt::format("<td>{}</td>", content) : fmt::format("<td class=\"{}\">{}</td>", klass, content);
}

std::string figure_td(std::optional<double> v, bool sign = false) { return td(fig(v, sign), cls(v)); }

std::string thead(const std::vector<std::string_view>& heads) {
    std::string out = "<thead><tr>";
    for (auto h : heads) out += fmt::format("<th>{}</th>", h);
    return out + "</tr></thead>";
}

std::string tick(std::string_view text, bool warn) {
    return fmt::format("<span class=\"tick{}\">{}</span>", warn ? " warn" : "", text);
}

std::string section(std::string_view id, std::string_view heading, const std::string& body) {
    return fmt::format("<section id=\"{}\"><h2>{}</h2>{}</section>\n", id, heading, body);
}

// A year the pack does not hold reads as one whose every figure is unknown.
const Year& year_of(const Pack& g, std::string_view fy) {
    static const Year none = tax::year_from_json(Json());
    const Year* y = g.find(fy);
    return y ? *y : none;
}

// ---- fixed sections ---------------------------------------------------------------------------

std::string header(const Pack& g, std::string_view fy) {
    return webshell::page_header("Tax working papers",
                                 fmt::format("Australian tax working papers{}{}{}prepared {}",
                                             DOT, esc(fy), DOT, esc(g.generated)),
                                 "working papers") +
           "<div class=\"pagekey\"><span>every figure here is computed from your statement and the tax parcel engine "
           "\xE2\x80\x94 nothing on this page is live market data</span></div>\n";
}

std::string recon_strip(const Pack& g) {
    std::string out = "<div class=\"recon\">";
    if (!g.reconciles) out += tick("Nothing to reconcile against", true);
    else out += *g.reconciles ? tick("Reconciles to source statement", false) : tick("Does not reconcile", true);
    out += "<span>computed " + fig(known(g.computed_pnl)) + "</span>";
    // A statement that states no profit is not one that states zero; the PDF says "n/a" too.
    std::optional<double> stated = g.stated_pnl;
    out += "<span>statement " + (stated ? fig(stated) : std::string("n/a")) + "</span>";
    out += "<span>entity " + esc(g.entity) + "</span>";
    out += fmt::format("<span>discount {:.0f}%</span>", known(g.discount).value_or(0.0) * 100.0);
    return out + "</div>\n";
}

// A plain form: each year is its own address (tax.html?fy=FY2024), so the picker works without
// the script, which only saves the click on "Show".
std::string year_picker(const Pack& g, std::string_view shown) {
    if (g.fys.size() < 2) return "";
    std::string out = "<form class=\"fypick\" method=\"get\"><label for=\"fypick\">Financial year</label> "
                      "<select id=\"fypick\" name=\"fy\">";
    for (const std::string& name : g.fys) {
        out += fmt::format("<option value=\"{0}\"{1}>{0}</option>", esc(name), name == shown ? " selected" : "");
    }
    return out + "</select> <button type=\"submit\" class=\"showall\" id=\"fyshow\">Show</button></form>\n";
}

std::string papers_section(std::string_view fy, const Json& pdfs) {
    std::string body =
        "<p class=\"lede\">The working papers for a year are one dated file to hand your tax agent: the capital "
        "gains arithmetic parcel by parcel, the revenue stream kept separate, income and withholding, the open "
        "parcels, and a plain statement of what is assumed.</p>";
    const Json& file = at(pdfs, fy);
    if (file.is_string())
        body += fmt::format("<p><a class=\"btn\" href=\"/reports/{}\" download data-download=\"taxpdf\" "
                            "data-file=\"{}\" data-dl-label=\"Preparing the {} tax working papers\">Download the {} "
                            "tax working papers (PDF)</a></p>",
                            esc(percent_encode(file.get<std::string>())), esc(file.get<std::string>()), esc(fy),
                            esc(fy));
    else
        body += "<p class=\"mute\">The PDF of the working papers is not part of this build yet; everything it will "
                "hold is on this page.</p>";
    body += "<p>The same disposals and open parcels as spreadsheets: <a href=\"/reports/disposals_cgt.csv\">"
            "disposals_cgt.csv</a> and <a href=\"/reports/parcels_open.csv\">parcels_open.csv</a>.</p>";
    std::vector<std::string> others;
    if (pdfs.is_object())
        for (const auto& [year, name] : pdfs.items())
            if (year != fy && name.is_string())
                others.push_back(fmt::format("<li><a href=\"/reports/{}\">{} \xE2\x80\x94 {}</a></li>",
                                             esc(percent_encode(name.get<std::string>())), esc(year),
                                             esc(name.get<std::string>())));
    if (!others.empty()) body += "<p>Other years:</p><ul>" + join(others, "") + "</ul>";
    return section("a-pdf", "The working papers", body);
}

std::string cgt_section(const Pack& g, std::string_view fy) {
    const taxengine::CgtSummary& c = year_of(g, fy).cgt;
    std::string body;
    const Json& basis = at(g.basis, fy);
    if (str(basis, "basis") == "revenue") {
        auto revenue = num(at(g.both, fy), "revenue_net");
        body += fmt::format(
            "<div class=\"alert\"><h3>You recorded revenue account for {0}</h3><p>On that footing this table is not "
            "what is filed: it is the capital-account working, kept for the comparison. The assessable figure on the "
            "basis you recorded is AUD {1}, with no discount at any holding period. See <a href=\"#a-q\">capital or "
            "revenue</a>.</p></div>",
            esc(fy), fig(revenue));
    }
    body += "<p class=\"lede\">Capital account only. CFDs are excluded entirely and reported separately below. "
            "Losses are applied against undiscounted gains before discounted ones \xE2\x80\x94 the "
            "taxpayer-favourable ordering, and the thing most implementations get backwards. The discount "
            "applies to a parcel held for more than 365 days between acquisition and disposal: one bought on 1 March "
            "2024 and sold on 1 March 2025 (365 days) is not eligible, one bought on 1 March 2023 and sold on 1 March "
            "2024 (366 days, across 29 February) is.</p>";
    auto net = known(c.net_capital_gain);
    body += "<table class=\"narrow\">" + std::string(thead({"Item", "AUD"})) + "<tbody>";
    body += "<tr><td>Gross discountable gains</td>" + td(fig(known(c.discountable_gains))) + "</tr>";
    body += "<tr><td>Gross other gains, held under 12 months</td>" + td(fig(known(c.other_gains))) + "</tr>";
    auto losses = known(c.capital_losses);
    auto discount = known(c.discount_applied);
    auto negated = [](std::optional<double> v) { return v ? std::optional<double>(-*v) : std::nullopt; };
    // What the year's gains absorbed; the rest is carried forward (below), so the table adds up.
    auto carried_forward = known(c.loss_carried_forward);
    std::optional<double> applied = losses ? std::optional<double>(round2(*losses - carried_forward.value_or(0.0))) : std::nullopt;
    body += "<tr><td>Capital losses applied</td>" + figure_td(negated(applied)) + "</tr>";
    body += "<tr><td>CGT discount applied</td>" + figure_td(negated(discount)) + "</tr>";
    body += "</tbody><tfoot><tr><td>Net capital gain</td>" + td(fig(net), cls(net)) + "</tr></tfoot></table>";
    auto carried = known(c.loss_carried_forward);
    if (carried && *carried > 0)
        body += fmt::format("<p>Net capital loss carried forward: AUD {}. Carried-forward losses are not applied "
                            "automatically to later years, because which year they are used in is your choice.</p>",
                            fig(carried));
    if (!c.incomplete.empty()) {
        std::vector<std::string> names;
        for (const std::string& s : c.incomplete) names.push_back(esc(s));
        body += "<p class=\"pfwarn\">Sold beyond the units bought, so part of these sales has no cost base and is "
                "left out of the figures above: " +
                join(names, ", ") + ". Add the missing purchases to the account to complete the year.</p>";
    }
    return section("a-cgt", fmt::format("Capital gains, {}", esc(fy)), body);
}

std::string disposals_section(const Pack& g, std::string_view fy) {
    const tax::Disposals& d = year_of(g, fy).disposals;
    const std::size_t n = d.size();
    if (n == 0) return "";
    std::string body = fmt::format(
        "<p class=\"lede\">{} CGT events. Each row is one parcel, so a single sale drawing on several parcels appears "
        "several times \xE2\x80\x94 which is what the legislation requires.</p>",
        grouped(static_cast<double>(n), 0));
    body += "<table>" +
            thead({"Asset", "Acquired", "Disposed", "Days", "Units", "Proceeds AUD", "Cost base AUD", "Gain AUD", "Discount"}) +
            "<tbody>";
    body.reserve(body.size() + n * 420);
    double total = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        auto gain = known(d.gross_gain[i]);
        total += gain.value_or(0.0);
        body += "<tr>" + td(esc(d.symbol[i]), "sym") + td(esc(d.acquired_date[i])) + td(esc(d.disposal_date[i])) +
                td(grouped(static_cast<double>(d.days_held[i]), 0)) + td(units(known(d.quantity[i]))) +
                td(fig(known(d.proceeds[i]))) + td(fig(known(d.cost_base[i]))) + figure_td(gain, true) +
                td(d.discount_eligible[i] ? "yes" : std::string(EM_DASH)) + "</tr>";
    }
    body += "</tbody><tfoot><tr><td>Total</td><td></td><td></td><td></td><td></td><td></td><td></td>" +
            figure_td(total, true) + "<td></td></tr></tfoot></table>";
    return section("a-disp", "Disposals in detail", body);
}

std::string other_section(const Pack& g, std::string_view fy) {
    const Year& y = year_of(g, fy);
    const std::string ccy = esc(g.currency.empty() ? "USD" : g.currency);
    auto cfd = known(y.cfd_profit);
    std::string left = fmt::format(
        "<div><h3 class=\"sub2\">Contracts for difference \xE2\x80\x94 revenue account</h3><table>{}<tbody>"
        "<tr><td>Positions closed in {}</td><td>{}</td></tr><tr><td>Net profit or loss</td>{}</tr></tbody></table>"
        "<p class=\"pfnote\">Ordinary income under TR 2005/15; s 118-20 ITAA 1997 bars them from the CGT provisions. "
        "No discount at any holding period.</p></div>",
        thead({"Item", ccy}), esc(fy), grouped(y.cfd_n, 0), figure_td(cfd, true));
    auto net = known(y.div_net);
    auto wht = y.div_wht;
    std::string wht_cell = wht ? fig(wht) : std::string(EM_DASH) + " <span class=\"mute\">not stated in this account's log</span>";
    std::string gross = wht && net ? fig(*net + *wht) : std::string(EM_DASH);
    std::string right = fmt::format(
        "<div><h3 class=\"sub2\">Dividend income</h3><table>{}<tbody><tr><td>Net received ({} payments)</td><td>{}</td>"
        "</tr><tr><td>Withholding tax at source</td><td>{}</td></tr></tbody><tfoot><tr><td>Gross</td><td>{}</td></tr>"
        "</tfoot></table><p class=\"pfnote\">Withholding may support a foreign income tax offset under Division "
        "770.</p></div>",
        thead({"Item", ccy}), grouped(y.div_n, 0), fig(net), wht_cell, gross);
    std::string body = "<p class=\"lede\">Neither of these is a capital gain, and neither may be mixed into the figures "
                       "above.</p><div class=\"taxcols\">" +
                       left + right + "</div>";
    if (!y.fees.empty()) {
        body += "<h3 class=\"sub2\">Fees and adjustments</h3><table class=\"narrow\">" + thead({"Charge", ccy}) + "<tbody>";
        for (const tax::Charge& f : y.fees) body += "<tr><td>" + esc(f.kind) + "</td>" + figure_td(known(f.amount), true) + "</tr>";
        body += "</tbody><tfoot><tr><td>Total</td>" + figure_td(known(y.fee_total), true) + "</tr></tfoot></table>";
    }
    return section("a-other", "The other two streams", body);
}

// Transfers out the owner has not answered, each with what the figures assume and what either
// answer would do; the answers themselves are given on the Accounts page.
std::string transfers_section(const Pack& g) {
    const Json& pending = g.transfers;
    if (pending.empty()) return "";
    std::string body = fmt::format(
        "<div class=\"alert\"><h3>{} {} between accounts {} your answer</h3><p>A move between your own accounts is "
        "no disposal: the parcels keep their cost base and dates. Only you know whether each was that or a sale. "
        "Answer each on the <a href=\"accounts.html\">Accounts page</a>; until then the figures assume what is "
        "said below.</p></div>",
        grouped(static_cast<double>(pending.size()), 0), pending.size() == 1 ? "transfer" : "transfers",
        pending.size() == 1 ? "needs" : "need");
    body += "<table>" + thead({"Asset", "Units", "Left", "On", "Arrived", "Year", "What is assumed now", "If it was a disposal"}) +
            "<tbody>";
    for (const Json& t : pending) {
        std::string into = str(t, "into").empty() ? std::string(EM_DASH) + " <span class=\"mute\">no account loaded</span>"
                                                  : esc(str(t, "into"));
        body += "<tr>" + td(esc(str(t, "symbol")), "sym") + td(units(num(t, "quantity"))) + td(esc(str(t, "out_of")), "prose") +
                td(esc(str(t, "out_on"))) + td(into, "prose") + td(esc(str(t, "financial_year"))) +
                td(esc(str(t, "assumed")), "prose") + td(esc(str(t, "if_disposal")), "prose") + "</tr>";
    }
    body += "</tbody></table>";
    return section("a-transfers", "Transfers that need your answer", body);
}

std::string open_section(const Pack& g) {
    const Json& parcels = g.parcels;
    std::string body = fmt::format(
        "<p class=\"lede\">{} parcels still held, at cost in AUD. Acquisition dates drive the 12-month discount test on "
        "any future disposal.</p>",
        grouped(static_cast<double>(parcels.size()), 0));
    if (parcels.empty()) return section("a-open", "Open parcels", body);
    body += "<table>" + thead({"Asset", "Acquired", "Units", "Cost per unit AUD", "Cost base AUD"}) + "<tbody>";
    double total = 0.0;
    for (const Json& p : parcels) {
        total += num(p, "cost_base").value_or(0.0);
        auto per_unit = num(p, "cost_base_per_unit");
        body += "<tr>" + td(esc(str(p, "symbol")), "sym") + td(esc(str(p, "acquired_date"))) +
                td(units(num(p, "quantity_left"))) + td(per_unit ? grouped(*per_unit, 4) : std::string(EM_DASH)) +
                td(fig(num(p, "cost_base"))) + "</tr>";
    }
    body += "</tbody><tfoot><tr><td>Total</td><td></td><td></td><td></td>" + td(fig(total)) + "</tr></tfoot></table>";
    return section("a-open", "Open parcels", body);
}

std::string caveats() {
    return "<div class=\"caveat\"><h3 class=\"sub2\">What is not modelled</h3><ul>"
           "<li><b>AMIT cost base net adjustments</b> are applied where they have been entered, and only there. They "
           "come from AMMA statements, which no broker export carries; a cost base without one stays at purchase "
           "price, incomplete rather than wrong, and moves the gain in a direction nobody can predict.</li>"
           "<li><b>Wash sales, off-market buybacks, demergers.</b> Not detected.</li>"
           "<li><b>Division 775 foreign currency gains.</b> Not considered; the account's currency movements are not "
           "treated as gains of their own.</li>"
           "<li><b>Currency translation</b> uses the RBA daily rate on each acquisition and disposal date, per "
           "Subdivision 960-C, not an annual average.</li></ul>"
           "<p>Prepared by a personal record-keeping tool, not by a registered tax agent. Not tax advice. Every figure "
           "should be checked before it is relied upon.</p></div>\n";
}

std::string shell(const std::string& title, const std::vector<std::pair<std::string, std::string>>& index,
                  const std::string& body) {
    std::string css = std::string(webshell::MOOD_CSS()) + std::string(charts::CHART_CSS()) + std::string(web::file("tax.css"));
    std::string scripts = "<script>" + std::string(web::file("tax.js")) + "</script>\n";
    return webshell::page({.title = webshell::titled(title), .css = css, .active = "tax.html", .sections = index,
                           .content = body, .scripts = scripts});
}

}  // namespace

std::string unrealised_section(const Pack& g) {
    const Json& u = g.unrealised;
    const std::string heading = "Unrealised position today";
    if (u.value("ok", false) != true) return section("a-unreal", heading, "<p>" + esc(str(u, "why")) + "</p>");
    const Json& t = at(u, "totals");
    std::string body =
        "<p class=\"lede\">Every open parcel valued at today's price and exchange rate, split by whether it has passed "
        "the 12-month line. The three buckets stay separate, and nothing here enters the financial-year figures: "
        "losses meet gains only in a real disposal.</p>";
    body += "<div class=\"recon\"><span>cost base " + fig(num(t, "cost")) + "</span><span>value today " +
            fig(num(t, "mkt")) + "</span><span>gains past 12 months " + fig(num(t, "gain_disc")) +
            "</span><span>gains short of it " + fig(num(t, "gain_no")) + "</span><span>losses " + fig(num(t, "loss")) +
            "</span></div>";
    auto bucket = [](std::optional<double> v, std::string_view ink) {
        bool zero = !v || round2(*v) == 0;
        return td(fig(v), zero ? "mute" : ink);
    };
    body += "<table>" +
            thead({"Holding", "Parcels", "Cost base AUD", "Value AUD", "Gain, discount-eligible", "Gain, not yet", "Loss"}) +
            "<tbody>";
    for (const Json& r : list(u, "rows"))
        body += "<tr>" + td(esc(str(r, "symbol")), "sym") + td(grouped(num(r, "parcels").value_or(0.0), 0)) +
                td(fig(num(r, "cost"))) + td(fig(num(r, "mkt"))) + bucket(num(r, "gain_disc"), "cr") +
                bucket(num(r, "gain_no"), "cr") + bucket(num(r, "loss"), "db") + "</tr>";
    body += "</tbody><tfoot><tr><td>Total</td><td>" + grouped(num(u, "n_parcels").value_or(0.0), 0) + "</td>" +
            td(fig(num(t, "cost"))) + td(fig(num(t, "mkt"))) + bucket(num(t, "gain_disc"), "cr") +
            bucket(num(t, "gain_no"), "cr") + bucket(num(t, "loss"), "db") + "</tr></tfoot></table>";
    std::vector<std::string> unpriced;
    for (const Json& s : list(u, "unpriced")) unpriced.push_back(esc(str(s)));
    if (!unpriced.empty()) body += "<p>Unpriced and excluded, never zeroed: " + join(unpriced, ", ") + ".</p>";
    body += fmt::format(
        "<p class=\"pfnote\">On capital account the discount-eligible gains would come to AUD {} after the {:.0f}% "
        "discount, before any losses. On revenue account no discount applies at any holding period. The prices are "
        "indicative and the rate is today's. As of {}.</p>",
        fig(num(t, "after_discount")), num(u, "discount").value_or(0.0) * 100.0, esc(str(u, "asof")));
    return section("a-unreal", heading, body);
}

bool has_year(const Pack& g, std::string_view year) { return g.find(year) != nullptr; }

std::string page(const Pack& g, std::string_view year, const Json& pdfs) {
    std::vector<std::pair<std::string, std::string>> index = {{"a-pdf", "Download"}};
    if (!g.transfers.empty()) index.emplace_back("a-transfers", "Transfers");
    index.emplace_back("a-cgt", "Capital gains");
    if (year_of(g, year).disposals.size() > 0) index.emplace_back("a-disp", "Disposals");
    index.emplace_back("a-other", "Other streams");
    index.emplace_back("a-open", "Open parcels");
    index.emplace_back("a-unreal", "Unrealised today");

    std::string body = header(g, year) + recon_strip(g) + year_picker(g, year) + papers_section(year, pdfs);
    body += transfers_section(g) + cgt_section(g, year) + disposals_section(g, year) + other_section(g, year);
    body += open_section(g) + unrealised_section(g) + caveats();
    return shell("Tax", index, body);
}

std::string no_disposals_page(const Pack& g) {
    std::size_t n = g.parcels.size();
    std::string body = webshell::page_header("Your Tax Position",
                                             "Nothing has been sold yet, so there are no capital gains to report.",
                                             "tax position");
    body += section(
        "a-none", "No disposals yet",
        fmt::format("<p>This account holds {} open parcels and has not sold any of them. A capital gains report begins "
                    "with the first sale, and nothing is invented until then. The parcels are being tracked, with "
                    "their acquisition dates and their cost bases in AUD at each day's rate, so the first disposal "
                    "lands on a complete record.</p>",
                    grouped(static_cast<double>(n), 0)));
    body += transfers_section(g) + unrealised_section(g);
    std::vector<std::pair<std::string, std::string>> index = {{"a-none", "No disposals"}};
    if (!g.transfers.empty()) index.emplace_back("a-transfers", "Transfers");
    index.emplace_back("a-unreal", "Unrealised today");
    return shell("Tax", index, body);
}

}  // namespace brelvik::tax_page
