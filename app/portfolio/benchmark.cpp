#include "portfolio/benchmark.hpp"

#include <algorithm>
#include <cmath>

#include "core/dates.hpp"

namespace brelvik::benchmark {

namespace {

constexpr int MAX_STEPS = 200;

}  // namespace

std::optional<double> xirr(std::vector<DatedFlow> flows, double low, double high, double tolerance) {
    if (flows.size() < 2) return std::nullopt;
    bool in = false, out = false;
    for (const DatedFlow& f : flows) {
        if (!std::isfinite(f.amount)) return std::nullopt;
        in = in || f.amount > 0;
        out = out || f.amount < 0;
    }
    if (!in || !out) return std::nullopt;

    std::sort(flows.begin(), flows.end(), [](const DatedFlow& a, const DatedFlow& b) {
        return a.date != b.date ? a.date < b.date : a.amount < b.amount;
    });
    std::vector<Date> days;
    days.reserve(flows.size());
    for (const DatedFlow& f : flows) {
        auto d = dates::parse_iso_prefix(f.date);
        if (!d) return std::nullopt;
        days.push_back(*d);
    }
    // Years since the first flow, counted in days over a 365-day year, as spreadsheets count them.
    std::vector<double> years(flows.size());
    for (std::size_t i = 0; i < flows.size(); ++i)
        years[i] = static_cast<double>(dates::days_between(days.front(), days[i])) / 365.0;

    auto npv = [&](double rate) {
        double total = 0.0;
        for (std::size_t i = 0; i < flows.size(); ++i) total += flows[i].amount / std::pow(1.0 + rate, years[i]);
        return total;
    };

    // Bisection rather than Newton: deposits followed by one terminal value are the usual input,
    // and a plausible wrong root is worse than a slower right one.
    double at_low = npv(low);
    double at_high = npv(high);
    if (std::isnan(at_low) || std::isnan(at_high) || at_low * at_high > 0) return std::nullopt;
    for (int step = 0; step < MAX_STEPS; ++step) {
        double mid = (low + high) / 2.0;
        double at_mid = npv(mid);
        if (std::abs(at_mid) < tolerance || high - low < tolerance) return mid;
        if (at_low * at_mid < 0) {
            high = mid;
        } else {
            low = mid;
            at_low = at_mid;
        }
    }
    return (low + high) / 2.0;
}

}  // namespace brelvik::benchmark
