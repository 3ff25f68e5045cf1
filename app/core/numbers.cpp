#include "core/numbers.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include <fmt/format.h>

#include "core/text.hpp"

namespace brelvik {

namespace {

double round_by_printing(double x, int places) {
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, "%.*f", places, x);
    if (n < 0 || n >= static_cast<int>(sizeof buf)) return x;  // too large to carry decimals
    return std::strtod(buf, nullptr);
}

constexpr double POW10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

}  // namespace

double round_to(double x, int places) {
    if (!std::isfinite(x)) return x;
    // Fast path, exact by construction: when x * 10^places is clearly away from a half, the
    // rounded integer n is the one printf would print, and n / 10^places (one correctly rounded
    // division) is the double that strtod reads back from that text. Near a half, or where the
    // scaled value has no room for a fraction, ask printf itself.
    if (places >= 0 && places < static_cast<int>(std::size(POW10))) {
        double scale = POW10[places];
        double y = x * scale;
        double ay = std::abs(y);
        if (ay < 4e15) {
            double whole = std::floor(y);
            double frac = y - whole;
            // The product carries at most half an ulp of error; stay well clear of it.
            if (std::abs(frac - 0.5) > ay * 1e-15 + 1e-300) {
                double n = frac < 0.5 ? whole : whole + 1.0;
                double r = n / scale;
                return r == 0.0 ? std::copysign(0.0, x) : r;
            }
        }
    }
    return round_by_printing(x, places);
}

std::string fixed(double x, int places) {
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, "%.*f", places, x);
    if (n < 0 || n >= static_cast<int>(sizeof buf)) return fmt::format("{:.{}e}", x, places);
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string repr(double x) {
    if (std::isnan(x)) return "nan";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    std::string s = fmt::format("{}", x);
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

std::string grouped(double x, int places) {
    std::string text = fixed(x, places);
    std::size_t start = (!text.empty() && text[0] == '-') ? 1 : 0;
    std::size_t end = text.find('.');
    if (end == std::string::npos) end = text.size();
    for (std::size_t i = end; i > start + 3; i -= 3) {
        if (text[i - 4] < '0' || text[i - 4] > '9') break;  // "nan", "inf" and exponents stay as printed
        text.insert(i - 3, 1, ',');
    }
    return text;
}

std::string grouped_trimmed(double x, int places) {
    std::string s = grouped(x, places);
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    return s == "-0" ? "0" : s;
}

std::string figure(std::optional<double> x, int places, Plus plus) {
    if (!x || !std::isfinite(*x)) return std::string(EM_DASH);
    double r = round_to(*x, places);
    std::string body = grouped(std::fabs(r), places);
    if (r < 0) return std::string(MINUS_SIGN) + body;
    bool signed_plus = plus == Plus::not_negative || (plus == Plus::above_zero && r > 0);
    return signed_plus ? "+" + body : body;
}

std::string money_label(std::string_view currency) {
    std::string code = upper(trim(currency));
    if (code.empty() || code == "AUD") return "A$";
    if (code == "USD") return "US$";
    return code + " ";
}

namespace {

bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A currency sign at the front or back of `t`: "$", "£", "€", "¥", or one to three capitals
// before a dollar sign ("A$", "US$", "NZ$"). Its length, or 0.
std::size_t sign_at_front(std::string_view t) {
    for (std::string_view s : {"$", "\xC2\xA3", "\xE2\x82\xAC", "\xC2\xA5"})
        if (t.substr(0, s.size()) == s) return s.size();
    std::size_t i = 0;
    while (i < t.size() && i < 3 && is_upper(t[i])) ++i;
    return i > 0 && i < t.size() && t[i] == '$' ? i + 1 : 0;
}

std::size_t sign_at_back(std::string_view t) {
    for (std::string_view s : {"$", "\xC2\xA3", "\xE2\x82\xAC", "\xC2\xA5"})
        if (t.size() >= s.size() && t.substr(t.size() - s.size()) == s) return s.size();
    return 0;
}

// A three-letter code set off by a blank ("USD 12", "12 AUD"); its length with the blank, or 0.
std::size_t code_at_front(std::string_view t) {
    return t.size() > 4 && is_upper(t[0]) && is_upper(t[1]) && is_upper(t[2]) && t[3] == ' ' ? 4 : 0;
}

std::size_t code_at_back(std::string_view t) {
    std::size_t n = t.size();
    return n > 4 && is_upper(t[n - 1]) && is_upper(t[n - 2]) && is_upper(t[n - 3]) && t[n - 4] == ' ' ? 4 : 0;
}

}  // namespace

std::optional<double> read_number(std::string_view text, char decimal) {
    std::string_view t = trim(text);
    bool bracketed = t.size() >= 2 && t.front() == '(' && t.back() == ')';
    if (bracketed) t = trim(t.substr(1, t.size() - 2));
    bool minus = false, signed_ = false;
    auto take_sign = [&] {
        if (signed_ || t.empty() || (t.front() != '-' && t.front() != '+')) return;
        minus = t.front() == '-';
        signed_ = true;
        t = trim(t.substr(1));
    };
    take_sign();
    if (std::size_t n = code_at_front(t)) t = trim(t.substr(n));
    if (std::size_t n = sign_at_front(t)) t = trim(t.substr(n));
    take_sign();
    if (std::size_t n = code_at_back(t)) t = trim(t.substr(0, t.size() - n));
    if (std::size_t n = sign_at_back(t)) t = trim(t.substr(0, t.size() - n));
    if (t.empty() || !(is_digit(t.front()) || t.front() == decimal)) return std::nullopt;

    std::string digits;
    digits.reserve(t.size());
    if (decimal == ',') {
        // Thousands may be grouped by a point, a blank, an apostrophe or a no-break space
        // (U+00A0, U+202F); the comma becomes the point from_chars reads.
        for (std::size_t i = 0; i < t.size(); ++i) {
            char c = t[i];
            if (c == '.' || c == ' ' || c == '\'') continue;
            if (c == '\xC2' && i + 1 < t.size() && t[i + 1] == '\xA0') { ++i; continue; }
            if (c == '\xE2' && i + 2 < t.size() && t[i + 1] == '\x80' && t[i + 2] == '\xAF') { i += 2; continue; }
            digits += c == ',' ? '.' : c;
        }
    } else {
        for (char c : t)
            if (c != ',') digits += c;
    }
    double value = 0.0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(value)) return std::nullopt;
    if (bracketed) return -std::fabs(value);
    return minus ? -value : value;
}

}  // namespace brelvik
