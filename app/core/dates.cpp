#include "core/dates.hpp"

#include <cctype>
#include <ctime>

#include <fmt/format.h>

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

}  // namespace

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
    return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(d.year()),
                       static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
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

Date add_days(const Date& d, long n) { return Date{sys_days{d} + days{n}}; }

Date today() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return Date{year{local.tm_year + 1900}, month{static_cast<unsigned>(local.tm_mon + 1)},
                day{static_cast<unsigned>(local.tm_mday)}};
}

int au_financial_year_end(const Date& d) {
    int y = static_cast<int>(d.year());
    return static_cast<unsigned>(d.month()) >= 7 ? y + 1 : y;
}

std::string au_financial_year(const Date& d) { return fmt::format("FY{}", au_financial_year_end(d)); }

Date au_fy_start(int end_year) { return Date{year{end_year - 1}, July, day{1}}; }
Date au_fy_end(int end_year) { return Date{year{end_year}, June, day{30}}; }

std::optional<int> parse_au_financial_year(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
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

}  // namespace brelvik::dates
