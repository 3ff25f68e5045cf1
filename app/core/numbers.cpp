#include "core/numbers.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

namespace brelvik {

double round_to(double x, int places) {
    if (!std::isfinite(x)) return x;
    char buf[512];
    int n = std::snprintf(buf, sizeof buf, "%.*f", places, x);
    if (n < 0 || n >= static_cast<int>(sizeof buf)) return x;  // too large to carry decimals
    return std::strtod(buf, nullptr);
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

}  // namespace brelvik
