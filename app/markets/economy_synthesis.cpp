// The observations: a plain reading of the economy record, rule by rule, in reading order. Every
// sentence is computed from the figures. A sentence speaks of the owner's account only when the
// account's currency is handed in; the record itself is shared and knows no account.
#include <cmath>

#include <fmt/format.h>

#include "core/numbers.hpp"
#include "core/text.hpp"
#include "markets/economy.hpp"
#include "markets/economy_parts.hpp"

namespace brelvik::economy {
namespace {

std::string num_span(const std::string& text) { return "<span class=\"num\">" + text + "</span>"; }

Observation said(const char* kind, const std::string& lead, const std::string& rest) {
    return Observation{kind, "<b>" + lead + "</b>" + rest};
}

bool in_dollars(const std::optional<std::string>& currency) {
    return currency && upper(trim(*currency)) == "USD";
}

}  // namespace

std::vector<Observation> synthesise(const Record& record) { return synthesise(record, std::nullopt); }

std::vector<Observation> synthesise(const Record& record, std::optional<std::string> account_currency) {
    std::vector<Observation> out;
    const Curve& us = record.us_curve;
    const Curve& au = record.au.curve;
    const bool us_points = us.error.empty() && !us.points.empty();
    const bool dollar_account = in_dollars(account_currency);

    // 1. The shape of the US curve.
    if (auto bp = us_points ? spread(us.points) : std::nullopt) {
        std::string state = curve_state(bp);
        if (state == "inverted")
            out.push_back(said(
                "extreme", "The US yield curve is inverted.",
                fmt::format(" Ten-year yields sit {} basis points below two-year. Inversion has preceded most US "
                            "recessions, but with lead times from months to over two years and with false signals, "
                            "so it is a condition worth knowing about rather than a date.",
                            num_span(fixed(std::fabs(*bp), 0)))));
        else
            out.push_back(said(
                "note", fmt::format("The US yield curve is {}.", state),
                fmt::format(" Ten-year yields are {} basis points above two-year. Not inverted, which removes the "
                            "most-watched recession signal from the board without saying anything about growth "
                            "either way.",
                            num_span(figure(*bp, 0, Plus::not_negative)))));
    }

    // 2. The ten-year gap between Australia and the United States.
    if (us_points && au.error.empty() && !au.points.empty()) {
        const CurvePoint *au10 = nullptr, *us10 = nullptr;
        for (const CurvePoint& p : au.points)
            if (p.years == 10) au10 = &p;
        for (const CurvePoint& p : us.points)
            if (parts::same_tenor(p.years, 10)) us10 = &p;
        if (au10 && us10) {
            double gap = round_to((au10->yield - us10->yield) * 100, 6);
            std::string reach = dollar_account
                                    ? " Your account is denominated in USD, so it reaches 100% of your portfolio "
                                      "through translation rather than through any position."
                                    : " An account held in US dollars feels this through translation, before any "
                                      "position changes.";
            out.push_back(said("exposure",
                               fmt::format("Australian ten-year yields are {} basis points {} US.",
                                           num_span(fixed(std::fabs(gap), 0)), gap > 0 ? "above" : "below"),
                               " The rate differential is one of the larger influences on AUD/USD." + reach));
        }
    }

    // 3. Australian inflation against the RBA's band, judged as it is shown: to one decimal.
    for (const Series& s : record.au.series) {
        if (s.label.rfind("Inflation", 0) != 0) continue;
        double v = round_to(s.value, 1);
        std::string shown = num_span(fixed(v, 1) + "%");
        std::string asof = html_escape(s.asof);
        if (v > 3.0)
            out.push_back(said("extreme", "Australian inflation is above the target band.",
                               fmt::format(" Year-ended {} against the RBA's 2&ndash;3% target, as at {}. That is the "
                                           "variable the cash rate is set against.",
                                           shown, asof)));
        else if (v < 2.0)
            out.push_back(said("note", "Australian inflation is below the target band",
                               fmt::format(", year-ended {} against 2&ndash;3%, as at {}.", shown, asof)));
        else
            out.push_back(said("note", "Australian inflation is inside the target band",
                               fmt::format(", year-ended {}, as at {}.", shown, asof)));
    }

    // 4. A large three-month move in the Australian dollar.
    for (const Market& m : record.markets) {
        if (m.ticker != "AUDUSD=X" || !m.r3m) continue;
        double r = round_to(*m.r3m, 6);
        if (std::fabs(r) <= 3) break;
        bool risen = r > 0;
        std::string effect =
            dollar_account
                ? fmt::format(" Your holdings are priced in USD, so this alone moves their AUD value, {} it, with no "
                              "position having changed. The statement separates that effect from performance.",
                              risen ? "reducing" : "increasing")
                : fmt::format(" Anything priced in US dollars is worth {} in Australian dollars for this alone, with "
                              "no position having changed.",
                              risen ? "less" : "more");
        out.push_back(said("exposure",
                           fmt::format("The Australian dollar has {} {}% in three months.", risen ? "risen" : "fallen",
                                       num_span(fixed(std::fabs(r), 1))),
                           effect));
        break;
    }

    if (out.empty())
        out.push_back(said("note", "Nothing unusual.",
                           " Curves are ordinary, inflation is in band and currencies are quiet."));
    return out;
}

}  // namespace brelvik::economy
