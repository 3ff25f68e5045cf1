#include "pages/costs_page.hpp"

#include <fmt/format.h>

#include "core/numbers.hpp"
#include "core/text.hpp"
#include "portfolio/costs.hpp"
#include "present/webshell.hpp"

namespace brelvik::costs_page {

namespace {

using datamap::at;
using datamap::list;
using datamap::num;
using datamap::str;

const std::string MDASH = "<span class=\"mute\">\xE2\x80\x94</span>";

std::string esc(const Json& j, std::string_view key) { return html_escape(str(j, key)); }

std::string count(const Json& j, std::string_view key) { return grouped(num(j, key).value_or(0.0), 0); }

std::string pct(std::optional<double> v, int dp) { return v ? html_escape(grouped(*v, dp)) + "%" : MDASH; }

std::string tile(std::string_view label, const std::string& value, std::string_view klass, const std::string& note) {
    return fmt::format("<div class=\"fig\"><div class=\"lbl\">{}</div><div class=\"val{}{}\">{}</div><div "
                       "class=\"note\">{}</div></div>",
                       label, klass.empty() ? "" : " ", klass, value, note);
}

std::string strip(const Json& c, const std::string& currency) {
    double total = num(c, "total").value_or(0.0);
    double n = num(c, "n_fees").value_or(0.0);
    std::string out = "<div class=\"ledger\">";
    out += tile("Total paid", html_escape(costs::money(total, currency)), total > 0 ? "db" : "",
                "across " + grouped(n, 0) + (n == 1 ? " charge" : " charges"));

    std::string deposited;
    if (num(c, "paid_in_n").value_or(0.0) > 0) {
        deposited = "of " + html_escape(costs::money(num(c, "paid_in").value_or(0.0), currency, 0)) + " deposited";
        double withdrawn = num(c, "withdrawn").value_or(0.0);
        if (withdrawn > 0) deposited += " &middot; " + html_escape(costs::money(withdrawn, currency, 0)) + " withdrawn";
    } else {
        deposited = "the loaded account records no deposits";
    }
    out += tile("Share of deposits", pct(num(c, "pct_of_paid_in"), 2), "", deposited);
    out += tile("Per year", pct(num(c, "per_year_pct"), 2), "",
                "index fund fee is near " + html_escape(fixed(num(c, "index_mer").value_or(costs::INDEX_MER), 2)) +
                    "% a year, on balance not contributions");
    return out + "</div>\n";
}

// "Charged from Mar 2024 to Nov 2025.", "Charged in Mar 2024.", or nothing without dated rows.
std::string period(const Json& line) {
    std::string first = str(line, "first"), last = str(line, "last");
    if (first.empty()) return "";
    if (first == last) return "Charged in " + html_escape(first) + ".";
    return "Charged from " + html_escape(first) + " to " + html_escape(last) + ".";
}

std::string lines_section(const Json& data, const std::string& currency) {
    std::string out = "<section id=\"c-lines\"><h2>Where it went</h2>\n";
    const Json& lines = list(data, "lines");
    if (lines.empty()) return out + "<p>The loaded account records no charges.</p>\n</section>\n";
    out += "<div class=\"tscroll\"><table><thead><tr><th>Category</th><th>Charges</th><th>Total</th><th>Share</th>"
           "<th class=\"prose\">What it is</th></tr></thead><tbody>";
    for (const Json& line : lines) {
        std::string placing = str(line, "placing");
        std::string title = placing.empty() ? "" : " title=\"" + html_escape(placing) + "\"";
        std::string what = esc(line, "note");
        std::string when = period(line);
        if (!when.empty()) what += (what.empty() ? "" : " ") + when;
        out += fmt::format("<tr><td class=\"sym\">{}</td><td>{}</td><td class=\"db\"{}>{}</td><td>{}</td><td "
                           "class=\"prose mute\">{}</td></tr>",
                           esc(line, "label"), count(line, "n"), title,
                           html_escape(costs::money(num(line, "total").value_or(0.0), currency)),
                           pct(num(line, "share"), 1), what);
    }
    const Json& c = at(data, "costs");
    out += fmt::format("</tbody><tfoot><tr><td>Total</td><td>{}</td><td class=\"db\">{}</td><td></td><td></td></tr>"
                       "</tfoot></table></div>\n",
                       count(c, "n_fees"), html_escape(costs::money(num(c, "total").value_or(0.0), currency)));
    return out + "</section>\n";
}

}  // namespace

Json data(const Json& record) {
    Json sentences = Json::array();
    for (std::string& s : costs::observations(record)) sentences.push_back(std::move(s));
    return Json{{"costs", record}, {"lines", costs::placed(record)}, {"observations", std::move(sentences)}};
}

std::string render(const Json& data) {
    const Json& c = at(data, "costs");
    std::string currency = str(c, "currency");
    double n = num(c, "n_fees").value_or(0.0);
    double years = num(c, "years").value_or(0.0);

    std::string page = webshell::page_header("Costs", "Every charge this account has paid that was not a trade.", "costs");
    std::string how_many = n == 0   ? ". The loaded account records none"
                           : n == 1 ? " \xE2\x80\x94 one of them"
                                    : " \xE2\x80\x94 " + grouped(n, 0) + " of them";
    if (n > 0 && years > 0) how_many += " over " + html_escape(grouped_trimmed(years, 2)) + " years";
    page += "<p class=\"lede\">Every charge this account has paid that was not a trade" + how_many +
            ". Losing trades are not here: a loss is a result, a fee is a cost, and adding them together would make "
            "both meaningless.</p>\n";
    page += strip(c, currency);
    page += lines_section(data, currency);
    page += "<section id=\"c-obs\"><h2>What that says</h2>\n<ul class=\"obs\">";
    for (const Json& s : list(data, "observations")) page += "<li>" + html_escape(str(s)) + "</li>";
    page += "</ul>\n</section>\n";
    return webshell::page(
        {.title = webshell::titled("Costs"), .css = webshell::MOOD_CSS(), .active = "costs.html", .content = page});
}

std::string page() { return render(data(costs::gather())); }

}  // namespace brelvik::costs_page
