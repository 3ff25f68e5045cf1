/*
 * Builds the Behaviour page from a behaviour record. data() keeps the record whole and, for each
 * section, passes its groups through behaviour::placed and then behaviour::shown, then adds the
 * record's observation sentences. render() reads only that result: one table per section, a
 * holding-period note under the holds table, and the observations list, all inside the shell.
 * page() runs gather, data and render on every call. SECTIONS fixes both the order of the sections
 * and the key each one is read from.
 */
#include "pages/behaviour_page.hpp"

#include <cmath>

#include <fmt/format.h>

#include "core/numbers.hpp"
#include "core/text.hpp"
#include "portfolio/behaviour.hpp"
#include "portfolio/costs.hpp"
#include "present/webshell.hpp"
#include "web/embedded.hpp"

namespace brelvik::behaviour_page {

namespace {

using datamap::at;
using datamap::list;
using datamap::num;
using datamap::str;

// The muted dash shown in place of a missing return, win rate or percentage.
const std::string MDASH = "<span class=\"mute\">\xE2\x80\x94</span>";

// `key` names both the part of the record data() reads and the key render() lists, so the two stay
// in step; `id` is the section's anchor.
struct Section {
    const char* id;
    const char* key;
    const char* heading;
    const char* first_column;
};

constexpr Section SECTIONS[] = {
    {"b-own", "groups", "Your own trades, and the ones you copied", "Source"},
    {"b-lev", "leverage", "Leverage", "Leverage"},
    {"b-hold", "holds", "How long you held", "Held for"},
    {"b-rep", "repeats", "Names you went back to", "Pattern"},
};

// Returns no class for a missing or zero value, "cr" above zero and "db" below, so -3 is inked
// "db".
std::string ink(std::optional<double> v) {
    if (!v || *v == 0) return "";
    return *v > 0 ? " class=\"cr\"" : " class=\"db\"";
}

// "+US$1,234", "−US$1,234", "US$0": the sign carries the direction, and so does the ink.
std::string signed_money(double v, const std::string& currency) {
    // The sign is tested after rounding, so -0.4 becomes a zero and shows as an unsigned "US$0"
    // rather than a signed zero.
    double r = round_to(v, 0);
    std::string body = costs::money(std::fabs(r), currency, 0);
    return r > 0 ? "+" + body : r < 0 ? std::string(MINUS_SIGN) + body : body;
}

std::string signed_pct(std::optional<double> v) {
    if (!v) return MDASH;
    return figure(v, 2, Plus::above_zero) + "%";
}

// Missing count, stake or net read as 0, while a missing return or win rate shows the dash; a
// group's placing, when present, becomes the hover title on its Return cell.
std::string table(const Json& rows, const Section& s, const std::string& currency) {
    std::string out = fmt::format("<div class=\"tscroll\"><table class=\"groups\"><thead><tr><th>{}</th><th>Positions</th><th>Staked</th>"
                                  "<th>Net</th><th>Return</th><th>Wins</th></tr></thead><tbody>",
                                  s.first_column);
    for (const Json& g : rows) {
        auto net = num(g, "net");
        auto ret = num(g, "return_pct");
        auto wins = num(g, "win_rate");
        std::string placing = str(g, "placing");
        std::string title = placing.empty() ? "" : " title=\"" + html_escape(placing) + "\"";
        out += fmt::format("<tr><td class=\"sym\">{}</td><td>{}</td><td>{}</td><td{}>{}</td><td{}{}>{}</td><td>{}</td></tr>",
                           html_escape(str(g, "label")), grouped(num(g, "n").value_or(0.0), 0),
                           html_escape(costs::money(num(g, "staked").value_or(0.0), currency, 0)), ink(net),
                           html_escape(signed_money(net.value_or(0.0), currency)), ink(ret), title, signed_pct(ret),
                           wins ? grouped(*wins, 1) + "%" : MDASH);
    }
    return out + "</tbody></table></div>\n";
}

// The sentence about undated positions is added only when a median exists; with undated 1 it reads
// "1 closed position has no readable holding period and is left out of this table."
std::string hold_note(const Json& b) {
    std::string out = "<p class=\"mute\">";
    if (auto median = num(b, "median_days"))
        out += "Median holding period " + html_escape(grouped(*median, 1)) +
               " days. The one-year boundary is kept as its own band because the capital gains discount turns on it.";
    else
        out += "No closed position has a readable holding period, so there is no median.";
    double undated = num(b, "undated").value_or(0.0);
    if (undated > 0 && num(b, "median_days"))
        out += fmt::format(" {} closed {} no readable holding period and {} left out of this table.",
                           grouped(undated, 0), undated == 1 ? "position has" : "positions have",
                           undated == 1 ? "is" : "are");
    return out + "</p>\n";
}

}  // namespace

Json data(const Json& record) {
    Json out = Json{{"behaviour", record}};
    for (const Section& s : SECTIONS) out[s.key] = behaviour::shown(behaviour::placed(at(record, s.key)));
    Json sentences = Json::array();
    for (std::string& s : behaviour::observations(record)) sentences.push_back(std::move(s));
    out["observations"] = std::move(sentences);
    return out;
}

std::string render(const Json& data) {
    const Json& b = at(data, "behaviour");
    std::string currency = str(b, "currency");
    double closed = num(b, "closed").value_or(0.0);

    std::string page = webshell::page_header("Behaviour", "What you keep doing, grouped by habit rather than by holding.",
                                  "behaviour");
    // A single closed position takes "of it", any other count "of them".
    if (closed > 0)
        page += "<p class=\"lede\">Not what you hold \xE2\x80\x94 what you keep doing. Every closed position, " +
                grouped(closed, 0) +
                (closed == 1 ? " of it" : " of them") +
                ", sorted by habit rather than by holding. Return is measured against what each group actually staked, "
                "so a group of many small positions is comparable with a group of few large ones.</p>\n";
    else
        page += "<p class=\"lede\">Not what you hold \xE2\x80\x94 what you keep doing. The loaded account has no closed "
                "positions yet, so there is nothing to group.</p>\n";

    for (const Section& s : SECTIONS) {
        page += fmt::format("<section id=\"{}\"><h2>{}</h2>\n", s.id, s.heading);
        const Json& rows = list(data, s.key);
        // Once there are closed positions, an empty section is put down to unreadable holding
        // periods rather than to a lack of positions.
        if (rows.empty())
            page += std::string("<p class=\"mute\">") +
                    (closed > 0 ? "No closed position has a readable holding period." : "No closed positions to group.") +
                    "</p>\n";
        else
            page += table(rows, s, currency);
        // The median note goes only under the holds table, and only when that table has rows.
        if (std::string_view(s.id) == "b-hold" && !rows.empty()) page += hold_note(b);
        page += "</section>\n";
    }
    page += "<section id=\"b-obs\"><h2>What that says</h2>\n<ul class=\"obs\">";
    for (const Json& s : list(data, "observations")) page += "<li>" + html_escape(str(s)) + "</li>";
    page += "</ul>\n</section>\n";
    std::string css = std::string(webshell::MOOD_CSS()) + std::string(web::file("habits.css"));
    return webshell::page({.title = webshell::titled("Behaviour"), .css = css, .active = "behaviour.html", .content = page});
}

// Gathered on each call, so every request sees the account as it is now.
std::string page() { return render(data(behaviour::gather())); }

}  // namespace brelvik::behaviour_page
