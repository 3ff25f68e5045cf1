#include "pages/policy_page.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/numbers.hpp"
#include "core/text.hpp"
#include "feeds/fetch.hpp"
#include "markets/annotations.hpp"
#include "present/charts.hpp"
#include "present/webshell.hpp"

namespace brelvik::policy_page {
namespace {

const std::string MUTED_DASH = "<span class=\"mute\">\xE2\x80\x94</span>";

std::string policy_section(std::string_view id, const std::string& body) {
    return fmt::format("<section id=\"{}\">{}</section>\n", id, body);
}

// A link to an outside page that opens on its own, the address escaped.
std::string outside_link(std::string_view url, std::string_view text_html) {
    return fmt::format("<a href=\"{}\" target=\"_blank\" rel=\"noopener noreferrer\">{}</a>", html_escape(url), text_html);
}

// The banks' own pages, on the hosts the services are configured with.
std::string rba_schedule_page() { return fetch::address("rba", policy::RBA_SCHEDULE_PATH); }
std::string fomc_calendar_page() { return fetch::address("fed", policy::FOMC_CALENDAR_PATH); }

std::string policy_figure(std::string_view label_class, std::string_view label, const std::string& value,
                          std::string_view value_class, const std::string& note) {
    return fmt::format("<div class=\"fig\"><div class=\"lbl{}{}\">{}</div><div class=\"val{}{}\">{}</div>"
                       "<div class=\"note\">{}</div></div>",
                       label_class.empty() ? "" : " ", label_class, html_escape(label), value_class.empty() ? "" : " ",
                       value_class, value, note);
}

// ---- Rates ------------------------------------------------------------------------------------

std::string cash_rate_figure(const policy::CashRate& rate) {
    if (!rate.value) {
        std::string why = rate.error.empty() ? "the decisions table gave no rate" : rate.error;
        return policy_figure("mute", "RBA cash rate target", MUTED_DASH, "", "Not fetched: " + html_escape(why));
    }
    // The row's own statement when it is a web address, else the decisions table it was read from.
    std::string source = is_web_address(rate.url) ? rate.url : fetch::address("rba", annotations::RBA_PATH);
    std::string note = outside_link(source, "RBA interest rate decisions");
    if (!rate.asof.empty()) note += " &middot; set " + html_escape(rate.asof);
    if (rate.since && *rate.since != rate.asof) note += " &middot; unchanged since " + html_escape(*rate.since);
    return policy_figure("", "RBA cash rate target", figure(rate.value, 2) + "%", "lv", note);
}

std::string linked_figure(std::string_view label, std::string_view service, std::string_view path, std::string_view title) {
    return policy_figure("", label, "<span class=\"mute\">see source</span>", "",
                         outside_link(fetch::address(service, path), html_escape(title)));
}

std::string rates_section(const policy::Record& record) {
    std::string out =
        "<h2>Policy rates</h2><p class=\"lede\">Only the Australian cash rate is fetched here, because it is the one "
        "that can be retrieved from a primary table and verified. The others are linked rather than reproduced: a "
        "stale policy rate stated confidently is worse than one you click through to.</p><div class=\"ledger\">";
    out += cash_rate_figure(record.cash_rate);
    out += linked_figure("US federal funds", "fed", "/monetarypolicy/openmarket.htm", "Federal Reserve, open market operations");
    out += linked_figure("ECB key rates", "ecb", "/stats/policy_and_exchange_rates/key_ecb_interest_rates/html/index.en.html",
                         "European Central Bank");
    out += linked_figure("Bank of Japan", "boj", "/en/mopo/mpmdeci/index.htm", "Bank of Japan, policy decisions");
    return policy_section("p-rates", out + "</div>\n");
}

// ---- Scheduled decisions ----------------------------------------------------------------------

struct Dated {
    std::string iso;
    std::string label;
};

std::string scheduled_section(const policy::Record& record, const Date& today) {
    const std::string from = dates::iso(today);
    struct Bank {
        const policy::BankSchedule* schedule;
        std::string_view label;
        std::string page;
    };
    const Bank banks[] = {{&record.schedule.rba, "RBA monetary policy decision", rba_schedule_page()},
                          {&record.schedule.fomc, "FOMC meeting", fomc_calendar_page()}};
    std::vector<Dated> lines;
    for (const Bank& bank : banks)
        for (const std::string& d : bank.schedule->dates)
            // A cached schedule can hold a date that has passed since; it is no longer scheduled.
            if (dates::parse_iso(d) && d >= from) lines.push_back({d, std::string(bank.label)});
    std::stable_sort(lines.begin(), lines.end(), [](const Dated& a, const Dated& b) { return a.iso < b.iso; });

    std::string out = "<h2>Scheduled decisions</h2><p class=\"lede\">Read from the banks' own calendar pages each time "
                      "this page is built. If a date can't be parsed it says so and links out, rather than guessing at "
                      "a date.</p><ul class=\"feed\">";
    for (const Dated& line : lines)
        out += fmt::format("<li><span class=\"when\">{}</span><span class=\"what\">{}</span></li>",
                           dates::short_date(*dates::parse_iso(line.iso)), html_escape(line.label));
    for (const Bank& bank : banks) {
        if (!bank.schedule->dates.empty()) continue;
        std::string why = bank.schedule->error.empty() ? "" : fmt::format(" title=\"{}\"", html_escape(bank.schedule->error));
        out += fmt::format("<li{}><span class=\"when\">{}</span><span class=\"what\">{} dates could not be read from the "
                           "calendar page. {}</span></li>",
                           why, MUTED_DASH, html_escape(bank.label), outside_link(bank.page, "Open it directly"));
    }
    out += "</ul><p class=\"hint\">Verify at " + outside_link(rba_schedule_page(), "the RBA's schedule of events") +
           " &middot; " + outside_link(fomc_calendar_page(), "the Federal Reserve's FOMC calendar") + "</p>";
    return policy_section("p-sched", out);
}

// ---- What is due ------------------------------------------------------------------------------

std::string moving_from(const releases::Record& record, const releases::Row& row) {
    std::string boxes;
    for (const std::string& id : row.moves) {
        auto found = record.last.find(id);
        if (found == record.last.end()) continue;
        const releases::LastReading& r = found->second;
        std::string stale = r.stale ? " <span class=\"stalemark\" title=\"Past its staleness budget\">stale</span>" : "";
        boxes += fmt::format("<span class=\"movefrom\">{} {}{} as at {}{}</span>", html_escape(r.label),
                             figure(r.value, r.dp), html_escape(r.unit), html_escape(r.asof), stale);
    }
    return boxes.empty() ? "" : "<div class=\"movegrid\">" + boxes + "</div>";
}

std::string due_row(const releases::Record& record, const releases::Row& row, const Date& day, long days) {
    std::string when = fmt::format("{} {:02} {}", dates::weekday_name(day), static_cast<unsigned>(day.day()),
                                   dates::month_name(static_cast<unsigned>(day.month())));
    std::string ahead = days == 0 ? "today" : days == 1 ? "in 1 day" : fmt::format("in {} days", days);
    std::string what = "<b>" + html_escape(row.label) + "</b>";
    if (!row.period.empty()) what += " &middot; " + html_escape(row.period);
    what += "<span class=\"src\">" + html_escape(row.source) + "</span>";
    if (!row.why.empty()) what += "<div class=\"why\">" + html_escape(row.why) + "</div>";
    what += moving_from(record, row);
    return fmt::format("<li{}><span class=\"when\">{}<br><span class=\"ahead\">{}</span></span><span class=\"what\">{}</span></li>",
                       days <= NEAR_DAYS ? " class=\"k-diverge\"" : "", when, ahead, what);
}

// ---- Your exposure ----------------------------------------------------------------------------

std::string exposure_section(const policy::Record& record) {
    std::string out = "<h2>What this actually touches</h2>";
    const bool weighted = std::any_of(record.linkage.begin(), record.linkage.end(),
                                      [](const policy::LinkageEntry& e) { return e.pct > 0; });
    if (!weighted)
        return policy_section(
            "p-exposure",
            out + "<p class=\"lede\">No open positions found. Load a statement on the <a href=\"/accounts\">Accounts "
                  "page</a>, then rebuild this page and each policy domain will be weighted against your actual "
                  "holdings.</p>");
    out += "<p class=\"lede\">Hand-written rules connecting each policy domain to the part of your portfolio it "
           "mechanically reaches, weighted from your own open positions. Each states its channel so you can dispute "
           "it. Nothing here forecasts a direction or says buy or sell.</p>";
    // The weights come from the tax database's cost bases; the record names no currency for them,
    // so the heading names none rather than assume one.
    out += "<div class=\"tscroll\"><table class=\"exposure\"><thead><tr><th class=\"prose\">Policy domain</th>"
           "<th>Weight</th><th>Cost base</th><th class=\"prose\">What to watch</th></tr></thead><tbody>";
    for (const policy::LinkageEntry& e : record.linkage)
        out += fmt::format("<tr><td class=\"prose\">{}</td><td class=\"num\">{}%</td><td class=\"num\">{}</td>"
                           "<td class=\"prose\">{}</td></tr>",
                           html_escape(e.name), figure(e.pct, 1), figure(e.value, 2), html_escape(e.watch));
    out += "</tbody></table></div><h3 class=\"sub2\">Why each one reaches you</h3><ul class=\"obs\">";
    for (const policy::LinkageEntry& e : record.linkage)
        if (e.pct > 0)
            out += fmt::format("<li class=\"k-exposure\"><b>{} \xE2\x80\x94 {}% of the portfolio.</b> {}</li>",
                               html_escape(e.name), figure(e.pct, 0), html_escape(e.channel));
    return policy_section("p-exposure", out + "</ul>");
}

// ---- Latest releases --------------------------------------------------------------------------

std::string feed_section(const policy::Record& record) {
    std::string out = "<h2>Latest from the source</h2><p class=\"lede\">Central-bank and Treasury releases, unedited "
                      "and unsummarised, each linked to the source document. Nothing here is filtered through an "
                      "aggregator or interpreted.</p><ul class=\"feed\">";
    for (const policy::FeedItem& item : record.feeds) {
        // A feed is outside text: its link is followed only when it is a web address.
        std::string title = is_web_address(item.url) ? outside_link(item.url, html_escape(item.title)) : html_escape(item.title);
        std::string when = item.when.empty() ? MUTED_DASH : html_escape(item.when);
        out += fmt::format("<li><span class=\"when\">{}</span><span class=\"what\">{}<span class=\"src\">{}</span></span></li>",
                           when, title, html_escape(item.src));
    }
    return policy_section("p-feed", out + "</ul>");
}

std::string caveat() {
    return "<div class=\"caveat\"><h3 class=\"sub2\">What this page cannot do</h3><p>It cannot tell you what a policy "
           "decision will do to a price: that relationship is not computable and not stable over time. What it gives "
           "is what is scheduled, what was actually said, and which part of your portfolio each domain mechanically "
           "touches. The linkage rules are hand-written and visible above, a starting point for questions, not "
           "conclusions.</p><p>Sources: RBA, US Federal Reserve, ECB, Bank of Japan, Australian Treasury. Not "
           "financial or tax advice.</p></div>\n";
}

}  // namespace

std::string calendar_section(const releases::Record& record, const Date& today) {
    std::vector<std::pair<const releases::Row*, std::pair<Date, long>>> due;
    for (const releases::Row& row : record.rows) {
        auto day = dates::parse_iso(row.date);
        if (!day) continue;
        const long days = dates::days_between(today, *day);
        if (days < 0) continue;  // gone by since the calendar was read
        due.push_back({&row, {*day, days}});
    }
    std::string out = "<h2>What is due</h2>";
    if (due.empty() && !record.rows.empty())
        // Read before every row came due: nothing failed, and the next build reads it again.
        return policy_section("p-cal", out + "<p class=\"lede\">Everything the release calendar listed has come due "
                                           "since it was read; it is read again at the next build.</p>");
    if (due.empty()) {
        std::string why = record.errors.empty() ? "" : ": " + html_escape(join(record.errors, "; "));
        return policy_section("p-cal", out + "<p class=\"lede unavail\">The release calendar could not be fetched" + why +
                                           ". Nothing else on this page depends on it.</p>");
    }
    const std::string& no_consensus = record.no_consensus.empty() ? std::string(releases::NO_CONSENSUS) : record.no_consensus;
    out += "<p class=\"lede\">The statistical releases and policy decisions ahead, from each agency's own calendar, with "
           "the figure currently on file for whatever each will move. The reference period matters as much as the "
           "date: a CPI published in August is the July figure.</p>";
    out += "<div class=\"alert\"><h3>There is no \"expected\" column, on purpose</h3><p>" + html_escape(no_consensus) +
           "</p><p>What is shown instead is what the number is moving from, which is sourced and dated. Whether a "
           "reading is a surprise is then yours to judge against your own expectation rather than against one this "
           "software made up.</p></div>";
    out += "<ul class=\"feed due\">";
    for (const auto& [row, when] : due) out += due_row(record, *row, when.first, when.second);
    return policy_section("p-cal", out + "</ul>");
}

std::string page(const policy::Record& record, const Date& today) {
    const std::string css = std::string(webshell::MOOD_CSS()) + std::string(charts::CHART_CSS());
    const std::string title = webshell::titled("Policy");
    webshell::Page shell{.title = title, .css = css, .active = "policy.html"};

    std::string out = webshell::page_header(
        "Policy watch", "Rates, scheduled decisions and what they mechanically touch &middot; " + webshell::stale_badge(record.generated_iso),
        "policy");
    out += "<div class=\"pagekey\">" + webshell::live_key("green = fetched live from the source") +
           " <span>grey means linked rather than reproduced, so you read it at source</span></div>\n";
    if (!record.ok) {
        // No source answered: nothing to date, link or weigh, so nothing but why.
        shell.sections = {{"p-unavailable", "Unavailable"}};
        std::string error = record.error.empty() ? "No policy source could be reached." : record.error;
        out += policy_section("p-unavailable", "<h2>Unavailable</h2><p class=\"lede\">" + html_escape(error) +
                                                   " It is tried again at the next build; if this machine is offline, "
                                                   "connect it and reload the page.</p>");
        shell.content = out;
        return webshell::page(shell);
    }

    shell.sections = {{"p-rates", "Rates"}, {"p-sched", "Scheduled"}, {"p-cal", "What is due"}, {"p-exposure", "Your exposure"}};
    if (!record.feeds.empty()) shell.sections.emplace_back("p-feed", "Releases");
    out += rates_section(record);
    out += scheduled_section(record, today);
    out += calendar_section(record.releases, today);
    out += exposure_section(record);
    if (!record.feeds.empty()) out += feed_section(record);
    out += caveat();
    shell.content = out;
    return webshell::page(shell);
}

std::string page(const policy::Record& record) { return page(record, dates::today()); }

}  // namespace brelvik::policy_page
