#pragma once
// Dates inside the program are ISO "YYYY-MM-DD" text; arithmetic goes through
// std::chrono::sys_days so that day counts never see summer time or a time zone.
#include <chrono>
#include <compare>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace brelvik {

using Date = std::chrono::year_month_day;

// A record's date: the ISO text it carries (stored, shown and compared as written, perhaps with
// a time after the day) and the calendar day read from that text once, when the text is set, so
// that no reader of the record parses it again. `day()` is empty when the text holds no ISO date.
class RecordDate {
public:
    RecordDate() = default;
    RecordDate(std::string text);
    RecordDate(const char* text) : RecordDate(std::string(text)) {}

    const std::string& text() const { return text_; }
    const std::optional<Date>& day() const { return day_; }
    operator const std::string&() const { return text_; }

    bool empty() const { return text_.empty(); }
    std::size_t size() const { return text_.size(); }
    std::string substr(std::size_t from, std::size_t count = std::string::npos) const {
        return text_.substr(from, count);
    }
    int compare(const RecordDate& other) const { return text_.compare(other.text_); }

    friend bool operator==(const RecordDate& a, const RecordDate& b) { return a.text_ == b.text_; }
    friend std::strong_ordering operator<=>(const RecordDate& a, const RecordDate& b) {
        return a.text_ <=> b.text_;
    }

private:
    std::string text_;
    std::optional<Date> day_;
};

namespace dates {

// A strict ISO date: exactly ten characters, "YYYY-MM-DD", a real calendar day.
std::optional<Date> parse_iso(std::string_view text);

// The date at the start of a longer text ("2024-03-01 14:22:05" reads as 2024-03-01).
std::optional<Date> parse_iso_prefix(std::string_view text);

std::string iso(const Date& d);

// "Jan" to "Dec" for months 1 to 12; empty for anything else.
std::string_view month_name(unsigned month);
// Two-digit day, month name and year: "03 Feb 2022".
std::string short_date(const Date& d);
// "Mon" to "Sun", in English whatever the locale.
std::string_view weekday_name(const Date& d);
// Two-digit day, full month name and year: "03 February 2022".
std::string long_date(const Date& d);

// A day-first date in the forms statistical publishers write: "02/01/2024" (day/month/year),
// "02-Jan-2024" and "02 Jan 2024" (English month abbreviations, any case). Surrounding blanks
// are ignored; the day and month may have one digit or two, the year has four.
std::optional<Date> parse_day_first(std::string_view text);
// The numeric day-first form a broker's statement writes: day, month and a four-digit year with
// one separator throughout, "/", "." or "-" ("03/04/2024", "3.4.2024", "03-04-2024" are all
// 3 April). The day and month may have one digit or two. Nothing for anything else.
std::optional<Date> parse_day_first_numeric(std::string_view text);
// The same forms with month and day swapped in the numeric one ("03/12/2024" is 12 March), as
// United States exports write it; month names read as in parse_day_first.
std::optional<Date> parse_month_first(std::string_view text);

// A date as broker exports write it, wider than the two above: the numeric forms with "/", "-"
// or "." between the parts ("19-12-2022", "18.12.2023"; `dayfirst` says which of the first two is
// the day), the year first with any of them ("2023/12/18"), and month names, abbreviated or
// whole, before or after the day ("18 Dec 2023", "Dec 18, 2023", "December 18 2023"). The year
// has four digits, or two in the numeric forms ("03/12/24" is 2024). Nothing for anything else.
std::optional<Date> parse_written(std::string_view text, bool dayfirst);

// Whole days from `from` to `to` (negative when `to` is earlier).
long days_between(const Date& from, const Date& to);

// Days between the first ten characters of two texts; nothing when either cannot be read.
std::optional<long> days_between(std::string_view from, std::string_view to);
// Days between two days a record may lack; nothing when either is missing.
std::optional<long> days_between(const std::optional<Date>& from, const std::optional<Date>& to);

Date add_days(const Date& d, long days);

// Today's date on the owner's clock.
Date today();

// Now on the owner's clock as YYYY-MM-DDTHH:MM:SS, the stamp hand-entered records carry.
std::string now_local();

// Australian financial year: July to June, named after the year of its closing 30 June
// ("FY2026" runs from 1 July 2025 to 30 June 2026).
int au_financial_year_end(const Date& d);
std::string au_financial_year(const Date& d);
// The same for a day a record may lack: empty when there is none.
std::string au_financial_year(const std::optional<Date>& d);
// First and last day of the financial year that ends on 30 June of `end_year`.
Date au_fy_start(int end_year);
Date au_fy_end(int end_year);
// Reads "FY2026" (any case, surrounding blanks ignored) as 2026; nothing for anything else.
std::optional<int> parse_au_financial_year(std::string_view text);

// United Kingdom tax year: 6 April to 5 April, named "2025/26".
int uk_tax_year_start(const Date& d);
std::string uk_tax_year(const Date& d);
std::string uk_tax_year_name(int start_year);

// `when` on the owner's clock, written in `format`: %Y %m %d %H %M %S as strftime writes them,
// %b as the English three-letter month whatever locale the process runs in (the window's
// toolkit sets one from the desktop), every other character as it stands. Empty when the
// clock cannot place `when`.
std::string local_time(std::time_t when, std::string_view format);

// Now on the owner's clock, in `format` as local_time writes it: every stamp a page, a log or a
// record carries comes from here.
std::string now_local(std::string_view format);

}  // namespace dates
}  // namespace brelvik

template <>
struct fmt::formatter<brelvik::RecordDate> : fmt::formatter<std::string_view> {
    auto format(const brelvik::RecordDate& d, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(d.text(), ctx);
    }
};
