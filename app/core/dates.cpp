#include "core/dates.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>

#include <fmt/format.h>

#include "core/text.hpp"

namespace brelvik::dates {

using namespace std::chrono;

namespace {

std::optional<int> digits(std::string_view s) {
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}


// Full names; the abbreviation is the first three letters of each.
constexpr std::string_view MONTH_NAMES[] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};

std::optional<unsigned> month_abbreviation(std::string_view s) {
    if (s.size() != 3) return std::nullopt;
    auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    for (unsigned i = 0; i < 12; ++i)
        if (std::equal(s.begin(), s.end(), MONTH_NAMES[i].substr(0, 3).begin(), same)) return i + 1;
    return std::nullopt;
}

// "Dec" or "December", any case.
std::optional<unsigned> month_named(std::string_view s) {
    if (s.size() == 3) return month_abbreviation(s);
    auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    for (unsigned i = 0; i < 12; ++i)
        if (s.size() == MONTH_NAMES[i].size() && std::equal(s.begin(), s.end(), MONTH_NAMES[i].begin(), same))
            return i + 1;
    // "Sept" is how some exports shorten September.
    if (s.size() == 4 && std::equal(s.begin(), s.end(), std::string_view("sept").begin(), same)) return 9;
    return std::nullopt;
}

std::optional<Date> made(std::optional<int> y, std::optional<unsigned> m, std::optional<int> d) {
    if (!y || !m || !d) return std::nullopt;
    Date date{year{*y}, month{*m}, day{static_cast<unsigned>(*d)}};
    if (!date.ok()) return std::nullopt;
    return date;
}

}  // namespace

std::string_view month_name(unsigned month) {
    return month >= 1 && month <= 12 ? MONTH_NAMES[month - 1].substr(0, 3) : "";
}

std::string short_date(const Date& d) {
    return fmt::format("{:02} {} {:04}", static_cast<unsigned>(d.day()), month_name(static_cast<unsigned>(d.month())),
                       static_cast<int>(d.year()));
}

std::string_view weekday_name(const Date& d) {
    static constexpr std::string_view NAMES[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    return NAMES[std::chrono::weekday(std::chrono::sys_days(d)).c_encoding()];
}

std::string long_date(const Date& d) {
    return fmt::format("{:02} {} {:04}", static_cast<unsigned>(d.day()),
                       MONTH_NAMES[static_cast<unsigned>(d.month()) - 1], static_cast<int>(d.year()));
}

std::optional<Date> parse_day_first(std::string_view text) {
    text = trim(text);
    auto cut = text.find_first_of("/- ");
    if (cut == std::string_view::npos) return std::nullopt;
    char sep = text[cut];
    auto second = text.find(sep, cut + 1);
    if (second == std::string_view::npos || text.find(sep, second + 1) != std::string_view::npos)
        return std::nullopt;
    auto d_text = text.substr(0, cut);
    auto m_text = text.substr(cut + 1, second - cut - 1);
    auto y_text = text.substr(second + 1);
    if (d_text.empty() || d_text.size() > 2 || y_text.size() != 4) return std::nullopt;
    auto d = digits(d_text);
    auto y = digits(y_text);
    std::optional<unsigned> m;
    if (sep == '/') {
        if (m_text.empty() || m_text.size() > 2) return std::nullopt;
        if (auto n = digits(m_text)) m = static_cast<unsigned>(*n);
    } else {
        m = month_abbreviation(m_text);
    }
    if (!d || !m || !y) return std::nullopt;
    Date date{year{*y}, month{*m}, day{static_cast<unsigned>(*d)}};
    if (!date.ok()) return std::nullopt;
    return date;
}

std::optional<Date> parse_day_first_numeric(std::string_view text) {
    text = trim(text);
    // A statement has a date in every row: a plain scan, as find_first_of runs one memchr per
    // separator for every character.
    std::size_t first = 0;
    while (first < text.size() && text[first] != '/' && text[first] != '.' && text[first] != '-') ++first;
    if (first == text.size()) return std::nullopt;
    char sep = text[first];
    auto second = text.find(sep, first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    auto d_text = text.substr(0, first);
    auto m_text = text.substr(first + 1, second - first - 1);
    auto y_text = text.substr(second + 1);
    if (d_text.empty() || d_text.size() > 2 || m_text.empty() || m_text.size() > 2 || y_text.size() != 4)
        return std::nullopt;
    auto m = digits(m_text);
    return made(digits(y_text), m ? std::optional<unsigned>(static_cast<unsigned>(*m)) : std::nullopt, digits(d_text));
}

std::optional<Date> parse_month_first(std::string_view text) {
    std::string_view t = trim(text);
    auto first = t.find('/');
    if (first == std::string_view::npos) return parse_day_first(t);
    auto second = t.find('/', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    std::string swapped = fmt::format("{}/{}/{}", t.substr(first + 1, second - first - 1), t.substr(0, first),
                                      t.substr(second + 1));
    return parse_day_first(swapped);
}

std::optional<Date> parse_written(std::string_view text, bool dayfirst) {
    std::string_view t = trim(text);
    // Split at every run of separators; a comma only follows a day ("Dec 18, 2023"). Every row of
    // an import has a date read, so the parts are held in place.
    std::array<std::string_view, 3> parts;
    std::size_t found = 0;
    char sep = 0;
    bool mixed = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= t.size(); ++i) {
        char c = i < t.size() ? t[i] : ' ';
        bool is_sep = c == '/' || c == '-' || c == '.' || c == ' ' || c == ',';
        if (!is_sep) continue;
        if (i > start) {
            if (found == parts.size()) return std::nullopt;
            parts[found++] = t.substr(start, i - start);
        }
        if (i < t.size() && c != ' ' && c != ',') {
            if (sep && sep != c) mixed = true;
            sep = c;
        }
        start = i + 1;
    }
    if (found != 3 || mixed) return std::nullopt;
    auto small = [](std::string_view p) { return p.size() <= 2 ? digits(p) : std::nullopt; };
    auto four = [](std::string_view p) { return p.size() == 4 ? digits(p) : std::nullopt; };
    auto month_of = [](std::optional<int> n) {
        return n && *n >= 1 && *n <= 12 ? std::optional<unsigned>(static_cast<unsigned>(*n)) : std::nullopt;
    };
    if (four(parts[2])) {
        if (auto m = month_named(parts[1])) return made(four(parts[2]), m, small(parts[0]));  // 18 Dec 2023
        if (auto m = month_named(parts[0])) return made(four(parts[2]), m, small(parts[1]));  // Dec 18, 2023
    }
    // Numbers alone need a separator: "12 03 2024" is no form anybody writes.
    if (sep == 0) return std::nullopt;
    if (four(parts[0])) return made(four(parts[0]), month_of(small(parts[1])), small(parts[2]));  // 2023/12/18
    auto a = small(parts[0]), b = small(parts[1]);
    // "03/12/24": a two-digit year is this century's, as the exports that write one mean it.
    std::optional<int> y = four(parts[2]);
    if (!y && parts[2].size() == 2)
        if (auto yy = small(parts[2])) y = 2000 + *yy;
    return made(y, month_of(dayfirst ? b : a), dayfirst ? a : b);
}

std::optional<Date> parse_iso(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
    auto y = digits(text.substr(0, 4));
    auto m = digits(text.substr(5, 2));
    auto d = digits(text.substr(8, 2));
    if (!y || !m || !d) return std::nullopt;
    Date date{year{*y}, month{static_cast<unsigned>(*m)}, day{static_cast<unsigned>(*d)}};
    if (!date.ok()) return std::nullopt;
    return date;
}

std::optional<Date> parse_iso_prefix(std::string_view text) {
    if (text.size() < 10) return std::nullopt;
    return parse_iso(text.substr(0, 10));
}

std::string iso(const Date& d) {
    int y = static_cast<int>(d.year());
    auto m = static_cast<unsigned>(d.month());
    auto day = static_cast<unsigned>(d.day());
    if (y < 0 || y > 9999 || m > 99 || day > 99) return fmt::format("{:04d}-{:02d}-{:02d}", y, m, day);
    // Written digit by digit: a statement's every row has a date written, and formatting through
    // fmt cost more than reading the rest of the row.
    auto digit = [](unsigned v) { return static_cast<char>('0' + v % 10); };
    auto year = static_cast<unsigned>(y);
    return {digit(year / 1000), digit(year / 100), digit(year / 10), digit(year), '-',
            digit(m / 10),      digit(m),          '-',              digit(day / 10), digit(day)};
}

long days_between(const Date& from, const Date& to) {
    return (sys_days{to} - sys_days{from}).count();
}

std::optional<long> days_between(std::string_view from, std::string_view to) {
    auto a = parse_iso_prefix(from);
    auto b = parse_iso_prefix(to);
    if (!a || !b) return std::nullopt;
    return days_between(*a, *b);
}

std::optional<long> days_between(const std::optional<Date>& from, const std::optional<Date>& to) {
    if (!from || !to) return std::nullopt;
    return days_between(*from, *to);
}

Date add_days(const Date& d, long n) { return Date{sys_days{d} + days{n}}; }

Date today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return Date{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                day{static_cast<unsigned>(local.tm_mday)}};
}

std::string now_local() { return now_local("%Y-%m-%dT%H:%M:%S"); }

int au_financial_year_end(const Date& d) {
    int y = static_cast<int>(d.year());
    return static_cast<unsigned>(d.month()) >= 7 ? y + 1 : y;
}

std::string au_financial_year(const Date& d) { return fmt::format("FY{}", au_financial_year_end(d)); }

std::string au_financial_year(const std::optional<Date>& d) { return d ? au_financial_year(*d) : std::string(); }

Date au_fy_start(int end_year) { return Date{year{end_year - 1}, July, day{1}}; }
Date au_fy_end(int end_year) { return Date{year{end_year}, June, day{30}}; }

std::optional<int> parse_au_financial_year(std::string_view text) {
    text = trim(text);
    if (text.size() != 6) return std::nullopt;
    if (std::toupper(static_cast<unsigned char>(text[0])) != 'F' ||
        std::toupper(static_cast<unsigned char>(text[1])) != 'Y')
        return std::nullopt;
    return digits(text.substr(2));
}

int uk_tax_year_start(const Date& d) {
    int y = static_cast<int>(d.year());
    unsigned m = static_cast<unsigned>(d.month());
    unsigned dd = static_cast<unsigned>(d.day());
    bool after_5_april = m > 4 || (m == 4 && dd >= 6);
    return after_5_april ? y : y - 1;
}

std::string uk_tax_year_name(int start_year) {
    return fmt::format("{}/{:02d}", start_year, (start_year + 1) % 100);
}

std::string uk_tax_year(const Date& d) { return uk_tax_year_name(uk_tax_year_start(d)); }

std::string local_time(std::time_t when, std::string_view format) {
    std::tm local{};
    if (!localtime_r(&when, &local)) return "";
    std::string out;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 == format.size()) {
            out += format[i];
            continue;
        }
        switch (char c = format[++i]) {
            case 'Y': out += fmt::format("{:04}", local.tm_year + 1900); break;
            case 'm': out += fmt::format("{:02}", local.tm_mon + 1); break;
            case 'd': out += fmt::format("{:02}", local.tm_mday); break;
            case 'H': out += fmt::format("{:02}", local.tm_hour); break;
            case 'M': out += fmt::format("{:02}", local.tm_min); break;
            case 'S': out += fmt::format("{:02}", local.tm_sec); break;
            case 'b': out += month_name(static_cast<unsigned>(local.tm_mon + 1)); break;
            default: out += '%'; out += c;
        }
    }
    return out;
}

std::string now_local(std::string_view format) { return local_time(std::time(nullptr), format); }

}  // namespace brelvik::dates

namespace brelvik {

RecordDate::RecordDate(std::string text) : text_(std::move(text)), day_(dates::parse_iso_prefix(trim(text_))) {}

}  // namespace brelvik
