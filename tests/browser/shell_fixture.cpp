// Writes the pages the browser tests open: one built from every shell piece (bar, header, stale
// clock, live key, a chart with its readout, tables either side of the fold threshold, a text
// field), and a page named as the accounts page with the two elements its first-run tour shows.
// The tests put it into the reports folder of a temporary data root and open it through the
// running server, so the product itself carries no page that exists only for tests. Beside them,
// numbers.json holds what the server's fixed and grouped print for values at, beside and away
// from exact halves, for the page formatter to be held to.
#include <chrono>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>

#include <fmt/format.h>

#include "core/files.hpp"
#include "core/numbers.hpp"
#include "present/charts.hpp"
#include "present/webshell.hpp"

using namespace brelvik;

namespace {

std::string table(const std::string& id, int rows) {
    std::string out = fmt::format("<table id=\"{}\"><thead><tr><th>Holding</th><th>Value</th></tr></thead><tbody>", id);
    for (int i = 1; i <= rows; ++i) out += fmt::format("<tr><td>Row {}</td><td class=\"num\">{}.00</td></tr>", i, i * 100);
    return out + "</tbody></table>\n";
}

// Local time `minutes` ago as the stale clock expects it: "YYYY-MM-DD HH:MM".
std::string minutes_ago(int minutes) {
    std::time_t t = std::time(nullptr) - minutes * 60;
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &local);
    return buf;
}

// [value, decimals, fixed, grouped] rows; halves of the last place are where printf and the
// browser's own rounding part ways.
Json number_cases() {
    Json rows = Json::array();
    std::mt19937_64 gen(20251216);
    std::uniform_int_distribution<long> units(-50000000, 50000000);
    std::uniform_int_distribution<int> exponent(-6, 22);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (int dp : {0, 1, 2, 4}) {
        double scale = std::pow(10.0, dp);
        for (int i = 0; i < 400; ++i) {
            double half = (static_cast<double>(units(gen)) + 0.5) / scale;
            double eighth = static_cast<double>(units(gen)) / 8.0;
            for (double x : {half, std::nextafter(half, 1e300), std::nextafter(half, -1e300), eighth,
                             unit(gen) * std::pow(10.0, exponent(gen))})
                rows.push_back(Json::array({x, dp, fixed(x, dp), grouped(x, dp)}));
        }
    }
    return rows;
}

// Prose for the glossary's marker: terms where they must be marked and where they never are.
std::string glossary_sample() {
    return webshell::page_header("Glossary fixture") +
           "<section id=\"g-prose\"><h2>Prose</h2>"
           "<p id=\"g-cap\">Inflation, inflation, inflation, inflation and inflation.</p>"
           "<p id=\"g-long\">The government bond yield rose while the inverted yield curve deepened.</p>"
           "<p id=\"g-words\">Margins were thin and the unrealised loss grew; realised gains did not.</p>"
           "<p id=\"g-case\">Capital gains tax applies, and so does the CGT discount.</p>"
           "<p id=\"g-meta\">The put/call ratio rose as AUD/USD fell; GOLD is a ticker here.</p></section>\n"
           "<section id=\"g-skip\"><h2>Leverage in a heading</h2><h3>Leverage again</h3>"
           "<p><a href=\"#\">leverage in a link</a> <button type=\"button\">leverage</button> "
           "<code>leverage</code> <span class=\"gl\" data-term=\"hedging\">leverage, marked already</span></p>"
           "<p><label>leverage <input value=\"leverage\"></label> <textarea>leverage</textarea> "
           "<select><option>leverage</option></select></p>"
           "<script>var glossaryProbe = \"leverage\";</script>"
           "<svg width=\"200\" height=\"30\"><text x=\"0\" y=\"20\">leverage on a chart</text></svg>"
           "<div class=\"chart\">leverage</div>"
           "<table id=\"g-table\"><thead><tr><th>Dividend</th><th>Cost base</th></tr></thead>"
           "<tbody><tr><td>Dividend paid</td><td>Leverage used</td></tr></tbody></table></section>\n"
           "<div style=\"height:1600px\"></div><p id=\"g-low\">A drawdown near the foot of the page.</p>"
           "<div style=\"height:1200px\"></div>";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: brelvik_shell_fixture <folder>\n";
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    Json data = {{"dates", Json::array()}, {"values", Json::array()}};
    for (int i = 0; i < 24; ++i) {
        data["dates"].push_back(fmt::format("2025-{:02d}-01", i % 12 + 1));
        data["values"].push_back(1000 + i * 37 - (i % 5) * 60);
    }
    std::string page = webshell::page_header("Shell fixture", "Every piece of the page shell", "fixture") +
            "<p>" + webshell::stale_badge(minutes_ago(95)) + " " + webshell::live_key() + "</p>\n";
    page += "<div class=\"ledger\"><div class=\"fig\"><div class=\"lbl\">Value</div><div class=\"val\">12,400.00</div>"
            "<div class=\"note\">at cost 10,000.00</div></div><div class=\"fig\"><div class=\"lbl\">Gain</div>"
            "<div class=\"val cr\">+2,400.00</div></div><div class=\"fig\"><div class=\"lbl\">Fees</div>"
            "<div class=\"val db\">\xE2\x88\x92" "112.40</div></div><div class=\"fig\"><div class=\"lbl\">Price</div>"
            "<div class=\"val lv\">187.20</div></div></div>\n";
    page += "<section id=\"s-chart\"><h2>Chart</h2><p class=\"lede\">A line drawn from the page's data.</p>" +
            charts::readout("ro-value") + charts::div("c-value") +
            "<div id=\"tab-hidden\" hidden>" + charts::div("c-hidden", "chartsm") + "</div></section>\n";
    page += "<section id=\"s-tables\"><h2>Tables</h2>" + table("t10", 10) + table("t11", 11) + "</section>\n";
    page += "<section id=\"s-form\"><h2>Form</h2><p><input id=\"field\" aria-label=\"A text field\"></p>"
            "<p class=\"caveat\">Neither advice nor a forecast.</p></section>\n"
            "<div style=\"height:2400px\"></div>";
    std::string scripts = charts::script_tag() + charts::runtime() + charts::payload("FIX", data);
    scripts += R"(<script>
var c = V.chart("c-value", function (T) {
  return V.merge(V.base(T), {
    xAxis: V.xAxis(T, {data: FIX.dates}), yAxis: V.yAxis(T),
    series: [{type: "line", data: FIX.values, showSymbol: false, lineStyle: {color: T.credit, width: 1.6}}],
    dataZoom: [{type: "inside", start: 0, end: 100}]
  });
});
V.chart("c-hidden", function (T) {
  return V.merge(V.base(T), {xAxis: V.xAxis(T, {data: FIX.dates}), yAxis: V.yAxis(T),
    series: [{type: "bar", data: FIX.values, itemStyle: {color: T.ink3}}]});
});
V.readout(c, document.getElementById("ro-value"), function (i) {
  var k = typeof i === "number" ? i : FIX.dates.indexOf(i);
  document.querySelector("#ro-value .rowhen").textContent = FIX.dates[k];
  document.querySelector("#ro-value .rovals").textContent = V.money(FIX.values[k], 0);
}, FIX.dates.length - 1);
</script>
)";
    // The display levels are not read here: the fold attributes are the ones a sparse level sets.
    write_file_atomic(folder / "shell-fixture.html",
                      webshell::page({.title = webshell::titled("Shell fixture"), .css = charts::CHART_CSS(),
                                      .active = "portfolio.html",
                                      .sections = {{"s-chart", "Chart"}, {"s-tables", "Tables"}, {"s-form", "Form"}},
                                      .content = page, .scripts = scripts,
                                      .body_attrs = " data-fold=\"8\" data-fold-min=\"10\""}));

    std::string accounts = webshell::page_header("Accounts") +
                           "<section id=\"a-upload\"><h2>Upload</h2><div class=\"drop\">Drop a statement here</div>"
                           "</section>\n<section id=\"a-yours\"><h2>What is held about you</h2><p>Nothing yet.</p>"
                           "</section>\n";
    write_file_atomic(folder / "accounts.html",
                      webshell::page({.title = webshell::titled("Accounts"), .active = "accounts.html", .content = accounts}));
    write_file_atomic(folder / "glossary-fixture.html",
                      webshell::page({.title = webshell::titled("Glossary fixture"), .active = "portfolio.html",
                                      .content = glossary_sample(), .body_attrs = ""}));
    write_file_atomic(folder / "numbers.json", number_cases().dump());
    return 0;
}
