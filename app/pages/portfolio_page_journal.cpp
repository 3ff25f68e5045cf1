// The portfolio page's Decisions section: what the owner recorded before the outcome was known,
// what has come due for review, and the two forms that record a decision and review one. The
// forms post to /api/journal and /api/journal/review (record_routes), which check every answer
// in the journal's own writers, as the console's questions do.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/dates.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "pages/portfolio_page.hpp"
#include "pages/portfolio_page_parts.hpp"
#include "tax/journal.hpp"

namespace brelvik::portfolio_page::parts {

namespace {

// "BUY NVDA"; a whole-portfolio decision may carry no symbol at all.
std::string decision_name(const std::string& action, const std::optional<std::string>& symbol) {
    return std::string(trim(action + " " + symbol.value_or("")));
}

std::string made_on(const std::string& created_at) { return created_at.substr(0, 10); }

std::string whole_or_dash(std::optional<double> v) {
    if (!v || !std::isfinite(*v)) return MDASH;
    return fmt::format("{}", std::llround(*v));
}

std::string falsifier_cell(const std::optional<journal::ReviewRow>& review) {
    if (!review || !review->falsifier_triggered) return MDASH;
    return *review->falsifier_triggered ? "triggered" : "no";
}

std::string process_cell(const std::optional<journal::ReviewRow>& review) {
    if (!review || !review->process_score) return MDASH;
    return fmt::format("{}/10", *review->process_score);
}

std::string decisions_table(const journal::Summary& s) {
    std::string out = "<table class=\"jtable\">" +
                      th_row({"Decision", "Made", "Conf", "Outcome", "Falsifier", "Process", "Wrong if"}) + "<tbody>";
    for (const journal::DecisionRow& d : s.rows) {
        const auto& review = d.review;
        std::optional<double> outcome = review ? review->outcome_return_pct : std::nullopt;
        out += fmt::format("<tr data-decision=\"{}\">", d.id) + td(esc(decision_name(d.action, d.symbol)), "sym") +
               td(esc(made_on(d.created_at))) + td(whole_or_dash(d.confidence)) + td(pct(outcome), cls(outcome)) +
               td(falsifier_cell(review)) + td(process_cell(review)) +
               td(esc(truncate_utf8(d.falsifier, 90)), "prose") + "</tr>";
    }
    return out + "</tbody></table>\n";
}

std::string due_alert(const journal::Summary& s) {
    std::string out = fmt::format(
        "<div class=\"alert\" id=\"j-due\"><h3>{} due for review</h3><p>Review it against what you wrote at the time, "
        "not against the price now. Use the review form below, or in a terminal "
        "<code>brelvik journal review &lt;number&gt;</code> with the number in brackets.</p><ul class=\"jdue\">",
        n0(static_cast<long>(s.due.size())));
    for (const journal::DueRow& r : s.due)
        out += fmt::format("<li>[{}] {} <b>{}</b> \xE2\x80\x94 {} <span class=\"mute\">{} days overdue</span></li>",
                           r.decision.id, esc(dates::iso(r.due)), esc(decision_name(r.decision.action, r.decision.symbol)),
                           esc(truncate_utf8(r.decision.falsifier, 110)), n0(r.overdue));
    return out + "</ul></div>\n";
}

std::string field(std::string_view id, std::string_view label, std::string_view control) {
    return fmt::format("<label for=\"{}\">{}</label>{}", id, label, control);
}

// The console's questions, in its order and words. The browser's own checks only save a round
// trip; the route refuses what the console refuses.
std::string record_form() {
    std::string actions = "<option value=\"\">choose</option>";
    for (std::string_view a : journal::ACTIONS)
        if (a != "AVOID") actions += fmt::format("<option>{}</option>", a);
    std::string out = "<details class=\"jform\" id=\"j-record\"><summary>Record a decision</summary>"
                      "<form id=\"jr-form\" class=\"thesis\" novalidate>";
    out += field("jr-symbol", "Symbol, or a label for a whole-portfolio decision:",
                 "<input id=\"jr-symbol\" name=\"symbol\" maxlength=\"40\" autocomplete=\"off\" required>");
    out += field("jr-action", "Action - BUY, SELL, HOLD, TRIM, ADD:",
                 "<select id=\"jr-action\" name=\"action\" required>" + actions + "</select>");
    out += field("jr-thesis", "Thesis. What do you believe, and why now?",
                 "<textarea id=\"jr-thesis\" name=\"thesis\" rows=\"3\" required></textarea>");
    out += "<p class=\"pfnote\">The falsifier is the point of this. What specific, observable thing would tell you "
           "this was wrong? Not 'the price falls' - something you could check and would act on.</p>";
    out += field("jr-falsifier", "Falsifier:",
                 "<textarea id=\"jr-falsifier\" name=\"falsifier\" rows=\"3\" required></textarea>");
    out += field("jr-horizon", "Horizon in months, when you want to review this:",
                 "<input id=\"jr-horizon\" name=\"horizon_months\" type=\"number\" min=\"0\" step=\"1\" "
                 "inputmode=\"numeric\" required>");
    out += field("jr-confidence", "Confidence 1-10:",
                 "<input id=\"jr-confidence\" name=\"confidence\" type=\"number\" min=\"1\" max=\"10\" step=\"1\" "
                 "inputmode=\"numeric\" required>");
    out += field("jr-expected", "Expected return over that horizon, in percent:",
                 "<input id=\"jr-expected\" name=\"expected_return_pct\" type=\"number\" step=\"any\">");
    out += field("jr-price", "Price now, if relevant:",
                 "<input id=\"jr-price\" name=\"price_at_decision\" type=\"number\" step=\"any\" min=\"0\">");
    out += field("jr-prompted", "What prompted this? (a page, a headline, a conversation)",
                 "<input id=\"jr-prompted\" name=\"triggered_by\" maxlength=\"200\" autocomplete=\"off\">");
    out += "<div><button type=\"submit\" class=\"showall\">Record it</button></div>"
           "<div id=\"jr-msg\" role=\"status\"></div></form></details>\n";
    return out;
}

// The review form offers every decision listed, the due ones first: a reviewed decision may be
// reviewed again.
std::string review_form(const journal::Summary& s) {
    std::string options;
    auto option = [&](std::int64_t id, const std::string& name, const std::string& made, const std::string& thesis,
                      const std::string& falsifier) {
        options += fmt::format("<option value=\"{}\" data-thesis=\"{}\" data-falsifier=\"{}\">[{}] {}, made {}</option>",
                               id, esc(thesis), esc(falsifier), id, esc(name), esc(made));
    };
    std::vector<std::int64_t> listed;
    for (const journal::DueRow& r : s.due) {
        // The due list carries no thesis; the table's row for the same decision does, when listed.
        std::string thesis;
        for (const journal::DecisionRow& d : s.rows)
            if (d.id == r.decision.id) thesis = d.thesis;
        option(r.decision.id, decision_name(r.decision.action, r.decision.symbol), dates::iso(r.recorded), thesis,
               r.decision.falsifier);
        listed.push_back(r.decision.id);
    }
    for (const journal::DecisionRow& d : s.rows)
        if (std::find(listed.begin(), listed.end(), d.id) == listed.end())
            option(d.id, decision_name(d.action, d.symbol), made_on(d.created_at), d.thesis, d.falsifier);

    std::string out = "<details class=\"jform\" id=\"j-review\"><summary>Review a decision</summary>"
                      "<form id=\"jv-form\" class=\"thesis\" novalidate>";
    out += field("jv-id", "Decision", "<select id=\"jv-id\" name=\"id\">" + options + "</select>");
    out += "<div class=\"jsaid\" id=\"jv-said\"><p><span class=\"mute\">You said:</span> <span id=\"jv-thesis\"></span>"
           "</p><p><span class=\"mute\">Wrong if:</span> <span id=\"jv-falsifier\"></span></p></div>";
    out += "<fieldset class=\"jyesno\"><legend>Did the falsifier trigger? yes/no:</legend>"
           "<label><input type=\"radio\" name=\"triggered\" value=\"yes\"> yes</label>"
           "<label><input type=\"radio\" name=\"triggered\" value=\"no\"> no</label></fieldset>";
    out += field("jv-outcome", "Actual return over the period, percent:",
                 "<input id=\"jv-outcome\" name=\"outcome_return_pct\" type=\"number\" step=\"any\">");
    out += "<p class=\"pfnote\">Process score is about the DECISION, not the outcome. A good decision can lose money "
           "and a bad one can make it. Score how well you reasoned, given what you knew at the time.</p>";
    out += field("jv-score", "Process score 1-10:",
                 "<input id=\"jv-score\" name=\"process_score\" type=\"number\" min=\"1\" max=\"10\" step=\"1\" "
                 "inputmode=\"numeric\" required>");
    out += field("jv-lesson", "What would you do differently?",
                 "<textarea id=\"jv-lesson\" name=\"lesson\" rows=\"2\"></textarea>");
    out += "<div><button type=\"submit\" class=\"showall\">Record the review</button></div>"
           "<div id=\"jv-msg\" role=\"status\"></div></form></details>\n";
    return out;
}

}  // namespace

std::string journal_section(const Figures& f) {
    const journal::Summary& s = f.journal;
    std::string out = "<section id=\"s-journal\"><h2>Decisions</h2>\n";
    if (s.total == 0) {
        out += "<p class=\"lede\">Nothing recorded yet. The benchmark above shows five years of active decisions "
               "returning less than sitting still would have \xE2\x80\x94 this is the only part of this software "
               "that could change that number rather than describe it, and only if you use it <i>before</i> you know "
               "the outcome.</p>\n<div class=\"caveat\"><h3>How it works</h3><p>Every decision needs a "
               "<b>falsifier</b>: a specific, observable thing that would tell you it was wrong. \xE2\x80\x9CNVIDIA "
               "will do well\xE2\x80\x9D cannot be wrong. \xE2\x80\x9CNVIDIA will do well, and I am wrong if "
               "datacentre revenue growth falls below 20% for two quarters\xE2\x80\x9D can be, and is the only kind "
               "you can learn from.</p><p>Record one with the form below, or in a terminal with <code>brelvik journal "
               "add</code>. Reviews come due on the horizon you set.</p></div>\n";
        return out + record_form() + "</section>\n";
    }
    out += fmt::format("<p class=\"lede\">{} recorded, {} still open. Each carries the falsifier you wrote before the "
                       "outcome was known.</p>\n",
                       n0(s.total), n0(s.open));
    if (!s.due.empty()) out += due_alert(s);
    out += decisions_table(s);
    if (s.avg_process)
        out += fmt::format("<p class=\"pfnote\">Average process score across {} reviewed decisions: <b>{}/10</b>. {} "
                           "had their falsifier trigger. Process is scored on the reasoning available at the time, not "
                           "the outcome \xE2\x80\x94 a good decision can lose money and a bad one can make it.</p>\n",
                           n0(s.reviewed), fixed(*s.avg_process, 1), n0(s.triggered));
    return out + record_form() + review_form(s) + "</section>\n";
}

}  // namespace brelvik::portfolio_page::parts
