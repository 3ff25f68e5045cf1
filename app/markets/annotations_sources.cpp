// The three outside records behind the policy marks: the RBA's decisions table, the FOMC
// calendar and the New York Fed's target ranges, and the bank records made from them.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "feeds/fetch.hpp"
#include "markets/annotations.hpp"
#include "markets/markets.hpp"
#include "markets/markup.hpp"

namespace brelvik::annotations {
namespace {

using markup::all_digits;
using markup::attribute;
using markup::decode_entities;
using markup::digits_value;
using markup::element_at;
using markup::Element;
using markup::elements;
using markup::has_class;
using markup::make_date;
using markup::month_number;
using markup::next_open_tag;
using markup::text_of;

// "18 Feb 2026" or "8 Mar 2017": a one- or two-digit day, a month word and a four-digit year as
// the whole text; nothing for anything else ("Effective Date").
std::optional<Date> decision_date(std::string_view text) {
    std::size_t first = text.find(' ');
    std::size_t last = text.rfind(' ');
    if (first == std::string_view::npos || first == last) return std::nullopt;
    std::string_view day = text.substr(0, first);
    std::string_view month = text.substr(first + 1, last - first - 1);
    std::string_view year = text.substr(last + 1);
    if (!all_digits(day) || day.size() > 2 || !all_digits(year) || year.size() != 4) return std::nullopt;
    if (month.empty() || !std::all_of(month.begin(), month.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    auto m = month_number(month);
    if (!m) return std::nullopt;
    return make_date(digits_value(year), *m, digits_value(day));
}

// A change or target cell: a true minus or an en dash read as a hyphen, empty as nothing here
// (the caller decides what empty means).
std::optional<double> cell_number(std::string text) {
    for (std::string_view sign : {std::string_view("\xE2\x88\x92"), std::string_view("\xE2\x80\x93")})
        for (std::size_t at = text.find(sign); at != std::string::npos; at = text.find(sign))
            text.replace(at, sign.size(), "-");
    return read_number(text);
}

// An outside link made absolute on `service`'s site; nothing unless it is http or https in the
// end (a script or mail address is never linked).
std::optional<std::string> absolute_link(std::string href, std::string_view service, std::string_view page_path) {
    href = std::string(trim(decode_entities(href)));
    if (is_web_address(href)) return href;
    if (href.rfind("//", 0) == 0) return "https:" + href;
    if (href.empty() || href.find(':') < href.find_first_of("/?#")) return std::nullopt;  // another scheme
    std::string path;
    if (href[0] == '/') {
        path = href;
    } else {
        // Relative to the page's own folder, with "." and ".." segments folded.
        std::string joined = std::string(page_path.substr(0, page_path.rfind('/') + 1)) + href;
        std::vector<std::string> parts;
        std::size_t start = 1;
        while (start <= joined.size()) {
            std::size_t end = joined.find('/', start);
            std::string part = joined.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (part == "..") {
                if (!parts.empty()) parts.pop_back();
            } else if (part != ".") {
                parts.push_back(part);
            }
            if (end == std::string::npos) break;
            start = end + 1;
        }
        path = "/" + join(parts, "/");
    }
    return fetch::address(service, path);
}


// ---- Labels ------------------------------------------------------------------------------------

constexpr std::string_view EN_DASH = "\xE2\x80\x93";

std::string signed_move(long move) {
    return fmt::format("{}{}bp", move < 0 ? std::string(MINUS_SIGN) : std::string("+"), std::labs(move));
}

long basis_points(double points) { return std::lround(points * 100.0); }

PolicyEvent rba_event(const RbaRow& row) {
    PolicyEvent e;
    e.date = dates::iso(row.date);
    e.bank = "RBA";
    e.rate = row.rate;
    e.move = basis_points(row.change);
    e.held = e.move == 0;
    e.url = row.url;
    e.label = e.held ? fmt::format("RBA held at {}%", fixed(row.rate, 2))
                     : fmt::format("RBA {} to {}%", signed_move(e.move), fixed(row.rate, 2));
    return e;
}

PolicyEvent fed_event(const Date& meeting, const TargetRange& range, long move) {
    PolicyEvent e;
    e.date = dates::iso(meeting);
    e.bank = "Fed";
    e.rate = range.upper;
    e.move = move;
    e.held = move == 0;
    std::string compact = e.date;
    compact.erase(std::remove(compact.begin(), compact.end(), '-'), compact.end());
    e.url = fetch::address("fed", "/newsevents/pressreleases/monetary" + compact + "a.htm");
    std::string bounds = fixed(range.lower, 2) + std::string(EN_DASH) + fixed(range.upper, 2);
    e.label = e.held ? fmt::format("Fed held at {}%", bounds) : fmt::format("Fed {} to {}%", signed_move(move), bounds);
    return e;
}

std::optional<double> bound_of(const Json& v) {
    if (auto n = datamap::num(v)) return n;
    if (v.is_string()) return read_number(v.get_ref<const std::string&>());
    return std::nullopt;
}

}  // namespace

// ---- Readers -----------------------------------------------------------------------------------

std::vector<RbaRow> parse_rba(std::string_view html) {
    const std::string page = fetch::address("rba", RBA_PATH);
    std::vector<RbaRow> rows;
    for (const Element& tr : elements(html, "tr")) {
        std::optional<Date> day;
        for (const Element& th : elements(tr.inner, "th")) {
            if ((day = decision_date(text_of(th.inner)))) break;
        }
        std::vector<Element> cells = elements(tr.inner, "td");
        // Some copies of the table put the date in an ordinary cell.
        if (!day && !cells.empty() && (day = decision_date(text_of(cells.front().inner)))) cells.erase(cells.begin());
        if (!day || cells.size() < 2) continue;
        std::string change_text = text_of(cells[0].inner);
        change_text.erase(std::remove(change_text.begin(), change_text.end(), '+'), change_text.end());
        std::optional<double> change = change_text.empty() ? std::optional<double>(0.0) : cell_number(change_text);
        std::optional<double> rate = cell_number(text_of(cells[1].inner));
        if (!change || !rate) continue;
        RbaRow row{*day, *change, *rate, page};
        for (const Element& a : elements(tr.inner, "a")) {
            auto href = attribute(a.attributes, "href");
            if (!href || href->find("media-releases") == std::string::npos) continue;
            if (auto link = absolute_link(*href, "rba", RBA_PATH)) row.url = *link;
            break;
        }
        rows.push_back(std::move(row));
    }
    std::stable_sort(rows.begin(), rows.end(), [](const RbaRow& a, const RbaRow& b) { return a.date < b.date; });
    return rows;
}

std::vector<Date> parse_fomc_past(std::string_view html) {
    constexpr std::string_view PREFIX = "/newsevents/pressreleases/monetary";
    std::vector<Date> out;
    for (std::size_t at = html.find(PREFIX); at != std::string_view::npos; at = html.find(PREFIX, at + 1)) {
        std::string_view rest = html.substr(at + PREFIX.size());
        if (rest.size() < 13 || !all_digits(rest.substr(0, 8)) || rest.substr(8, 5) != "a.htm") continue;
        auto d = make_date(digits_value(rest.substr(0, 4)), static_cast<unsigned>(digits_value(rest.substr(4, 2))),
                           digits_value(rest.substr(6, 2)));
        if (d) out.push_back(*d);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<Date> parse_fomc_scheduled(std::string_view html) {
    // The page's year panels: each div whose class is exactly "panel panel-default" starts one.
    std::vector<std::size_t> starts;
    for (std::size_t at = next_open_tag(html, "div", 0); at != std::string_view::npos; at = next_open_tag(html, "div", at + 1)) {
        std::size_t gt = html.find('>', at);
        if (gt == std::string_view::npos) break;
        auto cls = attribute(html.substr(at + 4, gt - at - 4), "class");
        if (cls && trim(*cls) == "panel panel-default") starts.push_back(at);
    }
    std::vector<Date> out;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        std::string_view panel = html.substr(starts[i], (i + 1 < starts.size() ? starts[i + 1] : html.size()) - starts[i]);
        std::optional<int> year;
        for (const char* h : {"h1", "h2", "h3", "h4", "h5", "h6"}) {
            for (const Element& heading : elements(panel, h)) {
                std::string text = text_of(heading.inner);
                if (text.size() == 18 && all_digits(std::string_view(text).substr(0, 4)) && text.substr(4) == " FOMC Meetings") {
                    year = digits_value(std::string_view(text).substr(0, 4));
                    break;
                }
            }
            if (year) break;
        }
        if (!year) continue;
        // Month and date divs sit inside row divs, so every div opening is looked at on its own.
        std::vector<std::string> months, days;
        for (std::size_t at = next_open_tag(panel, "div", 0); at != std::string_view::npos; at = next_open_tag(panel, "div", at + 1)) {
            auto e = element_at(panel, "div", at);
            if (!e) break;
            if (has_class(e->attributes, "fomc-meeting__month")) months.push_back(text_of(e->inner));
            if (has_class(e->attributes, "fomc-meeting__date")) days.push_back(text_of(e->inner));
        }
        for (std::size_t k = 0; k < std::min(months.size(), days.size()); ++k) {
            auto month = month_number(months[k]);
            if (!month) continue;
            std::string_view d = days[k];
            std::size_t n1 = 0;
            while (n1 < d.size() && n1 < 2 && std::isdigit(static_cast<unsigned char>(d[n1]))) ++n1;
            if (n1 == 0) continue;
            int first = digits_value(d.substr(0, n1));
            int last = first;
            std::string_view rest = trim(d.substr(n1));
            std::string_view joiner;
            if (!rest.empty() && rest[0] == '-') joiner = rest.substr(0, 1);
            else if (rest.substr(0, EN_DASH.size()) == EN_DASH) joiner = rest.substr(0, EN_DASH.size());
            if (!joiner.empty()) {
                std::string_view second = trim(rest.substr(joiner.size()));
                std::size_t n2 = 0;
                while (n2 < second.size() && n2 < 2 && std::isdigit(static_cast<unsigned char>(second[n2]))) ++n2;
                if (n2 > 0) last = digits_value(second.substr(0, n2));
            }
            int y = *year;
            unsigned m = *month;
            if (last < first) {  // a meeting across a month's end: "Apr/May 30-1"
                if (++m == 13) {
                    m = 1;
                    ++y;
                }
            }
            if (auto date = make_date(y, m, last)) out.push_back(*date);
        }
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<TargetRange> read_target_ranges(const Json& answer) {
    const Json* rows = nullptr;
    for (const char* key : {"refRates", "rates"}) {
        const Json& list = datamap::at(answer, key);
        if (list.is_array()) {
            rows = &list;
            break;
        }
    }
    if (!rows && answer.is_object()) {
        for (const auto& [key, value] : answer.items()) {
            if (value.is_array()) {
                rows = &value;
                break;
            }
        }
    }
    std::vector<TargetRange> out;
    if (!rows) return out;
    for (const Json& row : *rows) {
        auto day = dates::parse_iso(datamap::str(row, "effectiveDate"));
        auto lower = bound_of(datamap::at(row, "targetRateFrom"));
        auto upper = bound_of(datamap::at(row, "targetRateTo"));
        if (day && lower && upper) out.push_back({*day, *lower, *upper});
    }
    std::stable_sort(out.begin(), out.end(), [](const TargetRange& a, const TargetRange& b) { return a.date < b.date; });
    return out;
}

// ---- Banks -------------------------------------------------------------------------------------

BankRecord rba_decisions(const Date& since, std::optional<std::string> html) {
    BankRecord record;
    if (!html) {
        try {
            html = fetch::get_text(fetch::address("rba", RBA_PATH), {}, TIMEOUT);
        } catch (const std::exception& e) {
            record.error = markets::failure_text(e);
            return record;
        }
    }
    std::vector<RbaRow> rows = parse_rba(*html);
    if (rows.empty()) {
        record.error = "no rows in the RBA decisions table";
        return record;
    }
    record.ok = true;
    record.asof = dates::iso(rows.back().date);
    record.latest = rows.back().rate;
    for (const RbaRow& row : rows)
        if (row.date >= since) record.events.push_back(rba_event(row));
    return record;
}

BankRecord fed_decisions(const Date& since, std::optional<std::string> html, std::optional<std::vector<TargetRange>> ranges,
                         std::optional<Date> today) {
    BankRecord record;
    const Date now = today.value_or(dates::today());
    if (!html) {
        try {
            html = fetch::get_text(fetch::address("fed", FOMC_PATH), {}, TIMEOUT);
        } catch (const std::exception& e) {
            record.error = markets::failure_text(e);
            return record;
        }
    }
    std::vector<Date> meetings;
    for (const Date& d : parse_fomc_past(*html))
        if (d >= since) meetings.push_back(d);

    if (!ranges) {
        const int from_year = static_cast<int>(since.year()) - 1;
        std::string url = fmt::format("{}?startDate={}-01-01&endDate={}&type=rate", fetch::address("ny_fed", EFFR_PATH),
                                      from_year, dates::iso(now));
        try {
            ranges = read_target_ranges(fetch::get_json(url, {{"Accept", "application/json"}}, TIMEOUT));
        } catch (const std::exception& e) {
            record.error = markets::failure_text(e);
            return record;
        }
    }
    if (ranges->empty()) {
        record.error = "no target range from the New York Fed";
        return record;
    }
    std::sort(ranges->begin(), ranges->end(), [](const TargetRange& a, const TargetRange& b) { return a.date < b.date; });

    struct Change {
        TargetRange range;
        long move;
    };
    std::vector<Change> changes;
    for (std::size_t i = 1; i < ranges->size(); ++i) {
        const TargetRange& before = (*ranges)[i - 1];
        const TargetRange& r = (*ranges)[i];
        if (r.lower != before.lower || r.upper != before.upper) changes.push_back({r, basis_points(r.upper - before.upper)});
    }

    for (const Date& meeting : meetings) {
        // The new range takes effect the day after a decision; a weekend or a late publication
        // can push it a few days further, never a week.
        const Change* moved = nullptr;
        for (const Change& c : changes) {
            long gap = dates::days_between(meeting, c.range.date);
            if (gap >= 0 && gap <= 4) {
                moved = &c;
                break;
            }
        }
        if (moved) {
            record.events.push_back(fed_event(meeting, moved->range, moved->move));
            continue;
        }
        const TargetRange* in_force = nullptr;
        for (const TargetRange& r : *ranges) {
            if (r.date > meeting) break;
            in_force = &r;
        }
        if (in_force) record.events.push_back(fed_event(meeting, *in_force, 0));
    }

    const TargetRange& last = ranges->back();
    record.ok = true;
    record.asof = dates::iso(last.date);
    record.latest = last.upper;
    record.range = Range{last.lower, last.upper};
    for (const Date& d : parse_fomc_scheduled(*html)) {
        if (d <= now) continue;
        if (record.scheduled.size() == 6) break;
        record.scheduled.push_back(dates::iso(d));
    }
    return record;
}

}  // namespace brelvik::annotations
