#include "pages/portfolio_page.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "account/brokers.hpp"
#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "pages/portfolio_page_parts.hpp"
#include "portfolio/portfolio.hpp"
#include "present/charts.hpp"
#include "present/voice.hpp"
#include "present/webshell.hpp"
#include "tax/taxengine.hpp"
#include "web/embedded.hpp"

namespace brelvik::portfolio_page {

using namespace parts;

std::string f2(std::optional<double> value, bool sign, int dp) {
    return figure(value, dp, sign ? Plus::above_zero : Plus::never);
}

std::string cls(std::optional<double> value) {
    if (!value || std::isnan(*value) || *value == 0) return "";
    return *value > 0 ? "cr" : "db";
}

std::string pct_yr(std::optional<double> rate) {
    if (!rate || !std::isfinite(*rate)) return std::string(EM_DASH);
    return f2(*rate * 100.0, true) + "%";
}

std::string spark(const std::vector<double>& values) {
    if (values.size() < 4) return MDASH;
    return charts::sparkline(values, 92, 22);
}

std::string render(const Json& map) {
    const portfolio::Figures figures = portfolio::from_json(map);
    const Account acc(figures);
    const bool look = has_look(figures);
    const auto priced = priced_rows(figures);
    const bool current = !figures.now.rows.empty();

    // Built first: a figure the scripts cannot be handed stops the page before anything is composed.
    Json pf = build_payload(figures, acc, priced, look);
    require_finite(pf);
    std::string data = charts::payload("PF", pf);

    std::vector<std::pair<std::string, std::string>> sections = {{"s-money", "Money in"}};
    const bool history = has_history(figures);
    if (history) sections.emplace_back("s-history", "Over time");
    const bool bench = figures.bench && figures.bench->is_object();
    if (look) sections.emplace_back("s-look", "Look-through");
    if (figures.journal.ok) sections.emplace_back("s-journal", "Decisions");
    if (bench) sections.emplace_back("s-bench", "Benchmark");
    if (!priced.empty()) sections.emplace_back("s-rebal", "Rebalance");
    sections.emplace_back("s-holdings", "Holdings");
    if (current) sections.emplace_back("s-shape", "Shape");
    sections.emplace_back("s-income", "Income & fees");
    sections.emplace_back("s-cgt", "Capital gains");

    std::string css = std::string(charts::CHART_CSS()) + std::string(web::file("portfolio.css"));
    std::string page = header(figures, acc) + recon_strip(figures, acc);
    // The report is made on request, so there is no file to link to until it is asked for: a
    // button, which the shell's download strip answers by building it into the Downloads folder.
    page += "<p class=\"pfreport\"><button type=\"button\" class=\"showall\" data-download=\"report\" "
            "data-dl-label=\"Preparing the analysis report\">Download the analysis report</button> <span "
            "class=\"mute\">one dated PDF of everything on this page that is not a tax question</span></p>\n";
    page += money_section(figures, acc);
    if (history) page += history_section(figures, acc);
    if (look) page += look_section(figures);
    if (figures.journal.ok) page += journal_section(figures);
    if (bench) page += bench_section(figures);
    if (!priced.empty()) page += rebalance_section(priced);
    // Australian tax is the only jurisdiction the page words for now.
    if (figures.threshold.is_array() && !figures.threshold.empty()) page += threshold_section(figures);

    page += "<section id=\"s-holdings\"><h2>Holdings</h2><div class=\"pfviews\"><div class=\"views\" role=\"tablist\">"
            "<button type=\"button\" role=\"tab\" id=\"tab-now\" data-view=\"now\" aria-selected=\"true\">Current "
            "positions</button><button type=\"button\" role=\"tab\" id=\"tab-all\" data-view=\"all\" "
            "aria-selected=\"false\">Full history</button></div><span class=\"hint\" id=\"viewHint\">" +
            esc(hint_of(figures, "now")) + "</span></div>\n";
    page += scope_tiles(figures, "now", acc) + scope_tiles(figures, "all", acc) + "</section>\n";
    page += positions_block(figures, "now", acc) + positions_block(figures, "all", acc);
    if (current) page += shape_section(figures, look);
    for (std::string_view scope : {"now", "all"}) page += deployed_block(figures, scope, acc) + sources_table(figures, scope, acc);
    page += income_section(figures, acc);
    page += cgt_section(figures, acc);
    page += caveats(figures, acc);

    std::string scripts = charts::script_tag() + charts::runtime() + data + "<script>" +
                          std::string(web::file("portfolio.js")) + "</script>\n";
    if (figures.journal.ok) scripts += "<script>" + std::string(web::file("journal.js")) + "</script>\n";
    return webshell::page({.title = webshell::titled("Portfolio"), .css = css, .active = "portfolio.html",
                           .sections = std::move(sections), .content = page, .scripts = scripts});
}

}  // namespace brelvik::portfolio_page
