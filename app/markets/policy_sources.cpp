// The policy watch's outside sources: the RBA's decisions table (through the annotations'
// reader), both banks' calendar pages and the five press feeds, and the readers of each.
#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <exception>

#include "core/text.hpp"
#include "feeds/fetch.hpp"
#include "markets/annotations.hpp"
#include "markets/markets.hpp"
#include "markets/markup.hpp"
#include "markets/policy.hpp"

namespace brelvik::policy {
namespace {

using markup::all_digits;
using markup::digits_value;
using markup::make_date;

constexpr std::array<std::string_view, 12> FULL_MONTHS = {"January", "February", "March",     "April",   "May",      "June",
                                                          "July",    "August",   "September", "October", "November", "December"};

// A month written out in full, in any case ("February"); nothing for anything else.
std::optional<unsigned> full_month(std::string_view word) {
    for (unsigned m = 1; m <= 12; ++m)
        if (markup::ascii_iequal(word, FULL_MONTHS[m - 1])) return m;
    return std::nullopt;
}

// A month as the FOMC calendar writes one: in full, as its three letters ("Jan", "Sept" too),
// with or without a full stop.
std::optional<unsigned> calendar_month(std::string_view word) {
    if (!word.empty() && word.back() == '.') word.remove_suffix(1);
    if (auto m = full_month(word)) return m;
    if (markup::ascii_iequal(word, "Sept")) return 9u;
    if (word.size() != 3) return std::nullopt;
    for (unsigned m = 1; m <= 12; ++m)
        if (markup::ascii_iequal(word, dates::month_name(m))) return m;
    return std::nullopt;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// The run of ASCII digits starting at `at`.
std::string_view digit_run(std::string_view text, std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && is_digit(text[end])) ++end;
    return text.substr(at, end - at);
}

// A dash joining the two ends of a range at `at` (a hyphen, an en dash or an em dash), with
// any blanks around it: how many characters it takes, or 0.
std::size_t range_dash(std::string_view text, std::size_t at) {
    std::size_t i = at;
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t dash = 0;
    if (i < text.size() && text[i] == '-') dash = 1;
    else if (text.substr(i, 3) == "\xE2\x80\x93" || text.substr(i, 3) == "\xE2\x80\x94") dash = 3;
    if (dash == 0) return 0;
    i += dash;
    while (i < text.size() && text[i] == ' ') ++i;
    return i - at;
}

// ---- The RBA's schedule page ------------------------------------------------------------------

// A heading that announces a Monetary Policy Board meeting (not the minutes of one, which are
// published two weeks later under a heading naming the meeting).
bool names_a_meeting(std::string_view heading) {
    std::string text = lower(markup::text_of(heading));
    return text.find("monetary policy board meeting") != std::string::npos && text.find("minutes") == std::string::npos;
}

// Where each heading (h1 to h6) of the page opens.
std::vector<std::size_t> heading_starts(std::string_view html) {
    std::vector<std::size_t> out;
    for (std::size_t at = html.find('<'); at != std::string_view::npos; at = html.find('<', at + 1)) {
        if (at + 3 >= html.size() || (html[at + 1] != 'h' && html[at + 1] != 'H')) continue;
        char level = html[at + 2], after = html[at + 3];
        if (level >= '1' && level <= '6' && (after == '>' || std::isspace(static_cast<unsigned char>(after)))) out.push_back(at);
    }
    return out;
}

// Every full date in `text` ("3 February 2027"). The first end of a range ("2 February
// 2027 – 3 February 2027") is passed over, so a range gives its last day.
std::vector<Date> full_dates(std::string_view text) {
    std::vector<Date> out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_digit(text[i]) || (i > 0 && is_digit(text[i - 1]))) continue;
        std::string_view day = digit_run(text, i);
        std::size_t at = i + day.size();
        if (day.size() > 2 || at >= text.size() || text[at] != ' ') continue;
        std::size_t month_end = ++at;
        while (month_end < text.size() && is_letter(text[month_end])) ++month_end;
        auto month = full_month(text.substr(at, month_end - at));
        if (!month || month_end >= text.size() || text[month_end] != ' ') continue;
        std::string_view year = digit_run(text, month_end + 1);
        if (year.size() != 4 || !year.starts_with("20")) continue;
        std::size_t end = month_end + 1 + year.size();
        if (std::size_t dash = range_dash(text, end); dash > 0 && end + dash < text.size() && is_digit(text[end + dash]))
            continue;  // the meeting's first day: its decision comes on the last
        if (auto d = make_date(digits_value(year), *month, digits_value(day))) out.push_back(*d);
    }
    return out;
}

// ---- The FOMC calendar's text -----------------------------------------------------------------

// The word of letters (and a "Mon/Mon" pair's slash) that ends just before `end`.
std::string_view word_before(std::string_view text, std::size_t end) {
    while (end > 0 && !is_letter(text[end - 1])) {
        if (is_digit(text[end - 1])) return {};
        --end;
    }
    std::size_t start = end;
    while (start > 0 && is_letter(text[start - 1])) --start;
    return text.substr(start, end - start);
}

struct Stretch {
    int year;
    std::string_view text;
};

// The text under each "<year> FOMC Meetings" heading, up to the next one.
std::vector<Stretch> fomc_stretches(std::string_view text) {
    constexpr std::string_view HEADING = " FOMC Meetings";
    std::vector<std::pair<int, std::size_t>> heads;  // year, where its stretch begins
    std::vector<std::size_t> starts;
    for (std::size_t at = text.find(HEADING); at != std::string_view::npos; at = text.find(HEADING, at + 1)) {
        if (at < 4 || !all_digits(text.substr(at - 4, 4)) || (at > 4 && is_digit(text[at - 5]))) continue;
        heads.emplace_back(digits_value(text.substr(at - 4, 4)), at + HEADING.size());
        starts.push_back(at - 4);
    }
    std::vector<Stretch> out;
    for (std::size_t k = 0; k < heads.size(); ++k) {
        std::size_t end = k + 1 < heads.size() ? starts[k + 1] : text.size();
        out.push_back({heads[k].first, text.substr(heads[k].second, end - heads[k].second)});
    }
    return out;
}

// The meetings of one year's stretch: each month (or "Apr/May") followed by a day or a range,
// dated on the range's last day. A date that says its own year (the note "January 25-26,
// 2028" under 2027) takes that year; a minutes release ("Released February 18") is no meeting.
void read_stretch(const Stretch& stretch, std::vector<Date>& out) {
    std::string_view text = stretch.text;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!is_letter(text[i]) || (i > 0 && (is_letter(text[i - 1]) || text[i - 1] == '/'))) continue;
        std::size_t end = i;
        while (end < text.size() && is_letter(text[end])) ++end;
        auto first_month = calendar_month(text.substr(i, end - i));
        if (!first_month) continue;
        unsigned last_month = *first_month;
        bool paired = false;
        if (end < text.size() && text[end] == '/') {  // "Apr/May", "Jan/Feb"
            std::size_t second = end + 1;
            while (second < text.size() && is_letter(text[second])) ++second;
            auto m = calendar_month(text.substr(end + 1, second - end - 1));
            if (!m) continue;
            last_month = *m;
            paired = true;
            end = second;
        }
        if (end < text.size() && text[end] == '.') ++end;
        if (end >= text.size() || text[end] != ' ') continue;
        std::string_view first_day = digit_run(text, end + 1);
        if (first_day.empty() || first_day.size() > 2) continue;
        if (lower(word_before(text, i)) == "released") continue;
        std::size_t at = end + 1 + first_day.size();
        int last_day = digits_value(first_day);
        if (std::size_t dash = range_dash(text, at); dash > 0) {
            std::string_view second_day = digit_run(text, at + dash);
            if (!second_day.empty() && second_day.size() <= 2) {
                last_day = digits_value(second_day);
                at += dash + second_day.size();
            }
        }
        int year = stretch.year;
        if (text.substr(at, 2) == ", ") {
            std::string_view stated = digit_run(text, at + 2);
            if (stated.size() == 4 && stated.starts_with("20")) year = digits_value(stated);
        }
        // A range across a month's end ("Apr/May 30-1", "Dec 31-1") ends in the next month.
        if (!paired && last_day < digits_value(first_day)) last_month = *first_month % 12 + 1;
        if (last_month < *first_month) ++year;  // and across a year's end into January
        if (auto d = make_date(year, last_month, last_day)) out.push_back(*d);
    }
}

// ---- Feeds --------------------------------------------------------------------------------------

constexpr std::string_view CDATA_OPEN = "<![CDATA[";
constexpr std::string_view CDATA_CLOSE = "]]>";

// An element's content as plain text: CDATA sections are taken as written, the rest has its
// character references decoded, once. Nothing decoded is read as markup again, so an escaped
// "<img onerror=...>" stays text for the page to escape. A title's markup is dropped
// (`drop_tags`); an address is kept whole, whatever it holds.
std::string feed_text(std::string_view content, bool drop_tags = true) {
    auto bare = [drop_tags](std::string_view part) { return drop_tags ? markup::without_tags(part) : std::string(part); };
    std::string text;
    for (std::size_t at = 0; at < content.size();) {
        std::size_t open = content.find(CDATA_OPEN, at);
        text += markup::decode_entities(bare(content.substr(at, open == std::string_view::npos ? open : open - at)));
        if (open == std::string_view::npos) break;
        std::size_t body = open + CDATA_OPEN.size();
        std::size_t close = content.find(CDATA_CLOSE, body);
        text += bare(content.substr(body, close == std::string_view::npos ? close : close - body));
        at = close == std::string_view::npos ? content.size() : close + CDATA_CLOSE.size();
    }
    return markup::collapse_blanks(text);
}

// The first element named `name` inside `item`, or nothing.
std::optional<markup::Element> first_element(std::string_view item, std::string_view name) {
    std::size_t at = markup::next_open_tag(item, name, 0);
    if (at == std::string_view::npos) return std::nullopt;
    // A self-closed element ("<link href=... />") has no content and no closing tag.
    std::size_t gt = item.find('>', at);
    if (gt != std::string_view::npos && gt > at && item[gt - 1] == '/') {
        std::size_t name_end = at + 1 + name.size();
        return markup::Element{item.substr(name_end, gt - 1 - name_end), {}, gt + 1};
    }
    return markup::element_at(item, name, at);
}

// Two digits at `at` as a number, or -1.
int two_digits(std::string_view text, std::size_t at) {
    if (at + 2 > text.size() || !is_digit(text[at]) || !is_digit(text[at + 1])) return -1;
    return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

// "HH:MM" or "HH:MM:SS" at `at`: how many characters it takes, or 0.
std::size_t clock_time(std::string_view text, std::size_t at) {
    int h = two_digits(text, at), m = two_digits(text, at + 3);
    if (h < 0 || h > 23 || m < 0 || m > 59 || text.substr(at + 2, 1) != ":") return 0;
    if (text.substr(at + 5, 1) == ":" && two_digits(text, at + 6) >= 0) return 8;
    return 5;
}

// "Wed, 06 Aug 2026 14:30:00" followed by a numeric zone ("-0400"), a zone's name ("GMT",
// "EST") or nothing: the calendar day as written.
std::optional<Date> rfc822_date(std::string_view text) {
    std::size_t at = 0;
    if (std::size_t comma = text.find(','); comma != std::string_view::npos && comma <= 9) {
        for (std::size_t k = 0; k < comma; ++k)
            if (!is_letter(text[k])) return std::nullopt;
        at = comma + 1;
        while (at < text.size() && text[at] == ' ') ++at;
    }
    std::string_view day = digit_run(text, at);
    if (day.empty() || day.size() > 2) return std::nullopt;
    at += day.size();
    if (at >= text.size() || text[at] != ' ') return std::nullopt;
    std::size_t month_end = ++at;
    while (month_end < text.size() && is_letter(text[month_end])) ++month_end;
    auto month = calendar_month(text.substr(at, month_end - at));
    if (!month || month_end >= text.size() || text[month_end] != ' ') return std::nullopt;
    std::string_view year = digit_run(text, month_end + 1);
    if (year.size() != 4) return std::nullopt;
    at = month_end + 1 + 4;
    if (at < text.size()) {
        if (text[at] != ' ') return std::nullopt;
        std::size_t time = clock_time(text, at + 1);
        if (time == 0) return std::nullopt;
        at += 1 + time;
        if (at < text.size()) {
            std::string_view zone = text.substr(at);
            if (zone[0] != ' ') return std::nullopt;
            zone.remove_prefix(1);
            bool numeric = zone.size() == 5 && (zone[0] == '+' || zone[0] == '-') && all_digits(zone.substr(1));
            bool named = !zone.empty() && zone.size() <= 5 && std::all_of(zone.begin(), zone.end(), is_letter);
            if (!numeric && !named) return std::nullopt;
        }
    }
    return make_date(digits_value(year), *month, digits_value(day));
}

// "2026-08-06T14:30:00" followed by an offset ("+09:00", "+0900"), "Z" or nothing; or the
// plain "2026-08-06". The calendar day as written.
std::optional<Date> iso_date(std::string_view text) {
    auto day = dates::parse_iso(text.substr(0, 10));
    if (!day || text.size() == 10) return day;
    if (text[10] != 'T' && text[10] != 't') return std::nullopt;
    std::size_t time = clock_time(text, 11);
    if (time == 0) return std::nullopt;
    std::size_t at = 11 + time;
    if (at < text.size() && text[at] == '.') {  // fractions of a second
        ++at;
        while (at < text.size() && is_digit(text[at])) ++at;
    }
    std::string_view zone = text.substr(at);
    if (zone.empty() || zone == "Z" || zone == "z") return day;
    if (zone[0] != '+' && zone[0] != '-') return std::nullopt;
    zone.remove_prefix(1);
    bool colon = zone.size() == 5 && zone[2] == ':' && all_digits(zone.substr(0, 2)) && all_digits(zone.substr(3));
    if (!colon && !(zone.size() == 4 && all_digits(zone))) return std::nullopt;
    return day;
}

// The first run of exactly eight digits in an address that is a date of this century
// ("monetary20260731a.htm"): the Federal Reserve's feed dates its releases only there.
std::optional<Date> date_in_link(std::string_view link) {
    for (std::size_t i = 0; i < link.size(); ++i) {
        if (!is_digit(link[i]) || (i > 0 && is_digit(link[i - 1]))) continue;
        std::string_view run = digit_run(link, i);
        i += run.size();
        if (run.size() != 8 || !run.starts_with("20")) continue;
        if (auto d = make_date(digits_value(run.substr(0, 4)), static_cast<unsigned>(digits_value(run.substr(4, 2))),
                               digits_value(run.substr(6, 2))))
            return d;
    }
    return std::nullopt;
}

// The item's date: its first pubDate, updated or dc:date in the forms above, else from its link.
std::optional<Date> item_date(std::string_view item, std::string_view link) {
    for (std::string_view name : {"pubDate", "updated", "dc:date"}) {
        auto e = first_element(item, name);
        if (!e) continue;
        std::string text = feed_text(e->inner);
        if (auto d = rfc822_date(text)) return d;
        if (auto d = iso_date(text)) return d;
        break;
    }
    return date_in_link(link);
}

// Where the next item ("<item", "<entry") opens at or after `from`, and which name it has.
std::pair<std::size_t, std::string_view> next_item(std::string_view xml, std::size_t from) {
    std::size_t item = markup::next_open_tag(xml, "item", from);
    std::size_t entry = markup::next_open_tag(xml, "entry", from);
    return item <= entry ? std::pair{item, std::string_view("item")} : std::pair{entry, std::string_view("entry")};
}

std::string fetch_page(std::string_view service, std::string_view path, int timeout) {
    return fetch::get_text(fetch::address(service, path), {}, timeout);
}

// One bank's calendar: its upcoming dates from `read`, or why there are none.
BankSchedule bank_schedule(std::string_view service, std::string_view path, const Date& today,
                           const std::function<std::vector<Date>(const std::string&)>& read) {
    BankSchedule out;
    out.url = fetch::address(service, path);
    try {
        std::vector<Date> found = read(fetch_page(service, path, TIMEOUT));
        if (found.empty()) {
            out.error = "no meeting dates could be read from the calendar page";
            return out;
        }
        for (const Date& d : found) {
            if (d < today) continue;
            if (out.dates.size() == SCHEDULED) break;
            out.dates.push_back(dates::iso(d));
        }
    } catch (const std::exception& e) {
        out.dates.clear();
        out.error = markets::failure_text(e, 90);
    }
    return out;
}

}  // namespace

// ---- Readers ------------------------------------------------------------------------------------

std::vector<Date> parse_rba_schedule(std::string_view html) {
    std::vector<std::size_t> heads = heading_starts(html);
    std::vector<Date> out;
    for (std::size_t k = 0; k < heads.size(); ++k) {
        std::string_view name = html.substr(heads[k] + 1, 2);
        auto heading = markup::element_at(html, name, heads[k]);
        if (!heading || !names_a_meeting(heading->inner)) continue;
        std::size_t block_end = k + 1 < heads.size() ? heads[k + 1] : html.size();
        if (heading->end >= block_end) continue;
        std::vector<Date> found = full_dates(markup::text_of(html.substr(heading->end, block_end - heading->end)));
        out.insert(out.end(), found.begin(), found.end());
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::vector<Date> parse_fomc_text(std::string_view html) {
    std::string text = markup::text_of(html);
    std::vector<Date> found;
    for (const Stretch& s : fomc_stretches(text)) read_stretch(s, found);
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    // A two-day meeting written once as a range and once by its first day is one meeting, on
    // its second day; two meetings are never on consecutive days.
    std::vector<Date> out;
    for (const Date& d : found) {
        if (!out.empty() && dates::days_between(out.back(), d) == 1) out.back() = d;
        else out.push_back(d);
    }
    return out;
}

std::vector<FeedItem> parse_feed(std::string_view xml, const Feed& feed, std::string_view feed_url, std::size_t limit) {
    std::vector<FeedItem> out;
    for (auto next = next_item(xml, 0); next.first != std::string_view::npos && out.size() < limit;) {
        auto element = markup::element_at(xml, next.second, next.first);
        if (!element) break;
        std::string_view item = element->inner;
        next = next_item(xml, std::max(element->end, next.first + 1));

        auto title_element = first_element(item, "title");
        std::string title = title_element ? feed_text(title_element->inner) : "";
        if (title.empty()) continue;

        std::string link;
        if (auto link_element = first_element(item, "link")) {
            if (auto href = markup::attribute(link_element->attributes, "href"))
                link = std::string(trim(markup::decode_entities(*href)));
            else
                link = feed_text(link_element->inner, false);
        }
        if (link.empty()) link = std::string(feed_url);

        FeedItem entry;
        entry.title = truncate_utf8(title, 190);
        entry.url = link;
        if (auto day = item_date(item, link)) {
            entry.iso = dates::iso(*day);
            entry.when = dates::short_date(*day);
        }
        entry.src = std::string(feed.tag);
        entry.source = std::string(feed.source);
        out.push_back(std::move(entry));
    }
    return out;
}

// ---- Sources ------------------------------------------------------------------------------------

CashRate fetch_cash_rate() {
    CashRate out;
    try {
        std::vector<annotations::RbaRow> rows =
            annotations::parse_rba(fetch_page("rba", annotations::RBA_PATH, DECISIONS_TIMEOUT));
        if (rows.empty()) {
            out.error = "no rows in the RBA decisions table";
            return out;
        }
        const annotations::RbaRow& last = rows.back();
        out.value = last.rate;
        out.asof = dates::iso(last.date);
        out.url = last.url;
        for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
            if (std::lround(row->change * 100) != 0) {  // whole basis points: a hold reads 0.00
                out.since = dates::iso(row->date);
                break;
            }
        }
    } catch (const std::exception& e) {
        out = CashRate{};
        out.error = markets::failure_text(e, 110);
    }
    return out;
}

Schedule fetch_schedule(std::optional<Date> today) {
    const Date from = today.value_or(dates::today());
    Schedule out;
    out.rba = bank_schedule("rba", RBA_SCHEDULE_PATH, from, [](const std::string& html) { return parse_rba_schedule(html); });
    out.fomc = bank_schedule("fed", FOMC_CALENDAR_PATH, from, [](const std::string& html) {
        std::vector<Date> panels;
        try {
            panels = annotations::parse_fomc_scheduled(html);
        } catch (const std::exception&) {
            // The panels' reader failing on a changed page is what the text reading is for.
            panels.clear();
        }
        return panels.empty() ? parse_fomc_text(html) : panels;
    });
    return out;
}

std::vector<FeedItem> fetch_feeds(std::size_t per_feed) {
    std::vector<FeedItem> all;
    for (const Feed& feed : FEEDS) {
        const std::string url = fetch::address(feed.service, feed.path);
        try {
            std::vector<FeedItem> items = parse_feed(fetch::get_text(url, {}, TIMEOUT), feed, url, per_feed);
            all.insert(all.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
        } catch (const std::exception&) {
            // A feed that cannot be read leaves its items out and nothing else: the page lists
            // what the other sources said and does not speak of the missing one.
            continue;
        }
    }
    // ISO dates sort as text; the undated ("") go last, each source's order kept within a day.
    std::stable_sort(all.begin(), all.end(), [](const FeedItem& a, const FeedItem& b) {
        if (a.iso.empty() != b.iso.empty()) return b.iso.empty();
        return a.iso > b.iso;
    });
    return all;
}

}  // namespace brelvik::policy
