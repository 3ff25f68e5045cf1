#include "core/numbers.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include <fmt/format.h>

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

}  // namespace brelvik
