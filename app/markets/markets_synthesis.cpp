// The observations: a plain reading of the figures, rule by rule, in reading order. Every
// sentence is computed from the record; one that speaks of the owner's money does so only from
// the exposure the tax database gave, never from what an owner is assumed to hold.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/numbers.hpp"
#include "core/text.hpp"
#include "markets/markets.hpp"
#include "markets/markets_format.hpp"

namespace brelvik::markets {
namespace {

using datamap::at;
using datamap::list;
using datamap::num;
using datamap::str;
using format::shortest;
using format::signed_fixed;

// Marks a figure for the page's number styling. The text is not escaped, so callers pass only
// formatted figures.
std::string num_span(const std::string& text) { return "<span class=\"num\">" + text + "</span>"; }


// Returns the first area with this label, or nullptr when there is no areas list or no match. The
// pointer refers into `record`, which must outlive its use.
const Json* area(const Json& record, std::string_view label) {
    for (const Json& a : list(record, "areas"))
        if (str(a, "label") == label) return &a;
    return nullptr;
}

// The lead is bolded and `rest` is appended directly, so `rest` starts with a space or
// punctuation. Neither part is escaped here, so labels taken from the record are escaped by the
// callers.
Json observation(const char* kind, const std::string& lead, const std::string& rest) {
    return Json{{"kind", kind}, {"text", "<b>" + lead + "</b>" + rest}};
}

}  // namespace

// Each numbered rule appends its observations in turn, so the array's order is the reading order.
// Rule 8 fires only when no earlier rule added anything.
Json synthesise(const Json& record) {
    Json out = Json::array();
    const Json& cnn = at(record, "cnn");
    const Json& crypto = at(record, "crypto");
    // These flags guard every dereference of num(..., "score") below. A feed that is not scored is
    // never read for its score.
    const bool cnn_counts = scored(cnn), crypto_counts = scored(crypto);

    // 1. A gauge at an extreme.
    for (auto [feed, label, ok] : {std::tuple{&cnn, "US equity", cnn_counts}, std::tuple{&crypto, "Crypto", crypto_counts}}) {
        if (!ok) continue;
        double s = *num(*feed, "score");
        // Only scores of 25 or below, or 75 or above, get through. Then 20 reads "fear", 12 "deep
        // fear", 80 "greed" and 90 "deep greed". Exactly 25 counts as fear and exactly 75 as
        // greed.
        if (s > 25 && s < 75) continue;
        std::string side = std::string(s <= 15 || s >= 85 ? "deep " : "") + (s <= 25 ? "fear" : "greed");
        out.push_back(observation(
            "extreme", fmt::format("{} sentiment is at an extreme.", label),
            fmt::format(" The reading is {} of 100, which is {}. Extremes are the only region where these gauges have "
                        "historically carried any information, and what they have suggested is the opposite of the "
                        "prevailing mood &mdash; not a signal, a caution against joining it.",
                        num_span(shortest(s)), side)));
    }

    // 2. Mood against price in the United States.
    if (const Json* us = area(record, "United States"); cnn_counts && us) {
        double s = *num(cnn, "score");
        if (auto fh = num(*us, "from_high")) {
            // Needs both the CNN score and the US from_high. A score of 35 with from_high -3 gives
            // the first sentence, and 65 with -12 gives the second. A score of 40 to 60, or a
            // from_high between -10 and -5, fires neither.
            if (s < 40 && *fh > -5)
                out.push_back(observation(
                    "diverge", "Fearful mood, but prices are near their highs.",
                    fmt::format(" The US gauge reads {}, yet the S&amp;P 500 proxy sits {}% from its 52-week high. "
                                "Sentiment and price are telling different stories, which is common and usually "
                                "resolves in favour of price rather than mood.",
                                num_span(shortest(s)), num_span(signed_fixed(*fh)))));
            else if (s > 60 && *fh < -10)
                out.push_back(observation(
                    "diverge", "Confident mood, but prices are well off their highs.",
                    fmt::format(" The US gauge reads {} while the index proxy is {}% below its 52-week high.",
                                num_span(shortest(s)), num_span(signed_fixed(*fh)))));
        }
    }

    // 3. Equities against crypto.
    if (cnn_counts && crypto_counts) {
        double a = *num(cnn, "score"), b = *num(crypto, "score");
        // With CNN 70 and crypto 40 the gap is 30 and the rule fires. The side named is the one
        // with the higher score, and a tie cannot reach this point.
        if (std::fabs(a - b) >= 25)
            out.push_back(observation(
                "diverge", "Equities and crypto disagree sharply.",
                fmt::format(" {} points separate them, with {} the calmer of the two. Risk appetite is not moving as "
                            "one thing, so treating 'the market' as a single mood would be wrong this week.",
                            num_span(fixed(std::fabs(a - b), 0)), a > b ? "equities" : "crypto")));
    }

    // 4. The composite averaging its inputs' disagreement away.
    if (cnn_counts) {
        const Json& inputs = list(cnn, "components");
        const Json* low = nullptr;
        const Json* high = nullptr;
        // Components without a score are skipped. The strict comparisons keep the first of equal
        // scores. For example, inputs at 20 and 65 span 45 and fire the rule.
        for (const Json& c : inputs) {
            auto s = num(c, "score");
            if (!s) continue;
            if (!low || *s < *num(*low, "score")) low = &c;
            if (!high || *s > *num(*high, "score")) high = &c;
        }
        // The size test counts listed components, including unscored ones. Low and high are both
        // null only when no component had a score.
        if (inputs.size() >= 4 && low && high && *num(*high, "score") - *num(*low, "score") >= 40)
            out.push_back(observation(
                "note", "The composite is hiding disagreement.",
                fmt::format(" Its seven inputs span {} ({}) to {} ({}). A single headline number averages that away; "
                            "the table below does not.",
                            num_span(fixed(*num(*low, "score"), 0)), html_escape(lower(str(*low, "label"))),
                            num_span(fixed(*num(*high, "score"), 0)), html_escape(lower(str(*high, "label"))))));
    }

    const Json& gauges = at(record, "gauges");
    // 5. The VIX curve inverted.
    if (const Json& vix = at(gauges, "vix"); vix.is_object()) {
        auto spot = num(vix, "spot"), three = num(vix, "three_month");
        // Fires only on a strict inversion; equal spot and three-month values do not fire it.
        if (spot && three && *spot > *three)
            out.push_back(observation(
                "extreme", "Hedging costs more now than later.",
                fmt::format(" VIX spot {} is above three-month {}. That inversion is what near-term stress looks like in "
                            "option prices, and it usually unwinds within weeks either way.",
                            num_span(fixed(*spot, 1)), num_span(fixed(*three, 1)))));
    }

    const Json& exposure = at(record, "exposure");
    // 6. Breadth narrowing; the owner's share of the index only when their own data shows one.
    if (auto change = num(at(gauges, "breadth"), "change_3m"); change && *change < -1) {
        std::string text = fmt::format(" Equal-weight has lagged cap-weight by {}% over three months, so a small number "
                                       "of very large companies are carrying the index.",
                                       num_span(fixed(std::fabs(*change), 1)));
        // The owner's sentence is added only when exposure has a United States entry with a pct.
        // Without exposure the loop finds nothing.
        for (const Json& e : list(record, "exposure"))
            if (str(e, "area") == "United States" && num(e, "pct"))
                text += fmt::format(" Your United States holdings are {}% of your cost base, and that is the index "
                                    "being carried.",
                                    num_span(fixed(*num(e, "pct"), 0)));
        out.push_back(observation("note", "The rally is narrowing.", text));
    }

    // 7. Where the owner's money is, when that area is in an unusual state.
    int seen = 0;
    // `seen` counts every entry examined, including those skipped by `continue`. So only the first
    // four exposure entries are looked at, and exposure lists the largest first.
    for (const Json& e : list(record, "exposure")) {
        if (seen++ == 4) break;
        const Json* a = area(record, str(e, "area"));
        if (!a) continue;
        auto fh = num(*a, "from_high");
        auto pct = num(e, "pct");
        if (!fh || !pct) continue;
        // A missing area score counts as 0, which matches neither branch.
        int score = static_cast<int>(num(*a, "score").value_or(0.0));
        std::string name = html_escape(str(e, "area")), trend = html_escape(str(*a, "trend"));
        // A score of -2 or below is reported at any size of position. A score of 3 or above needs
        // at least 10% of the cost base. For example, an area at score 3, 12% of the cost base and
        // from_high -2.4 reads "within 2.4%".
        if (score <= -2) {
            auto r3m = num(*a, "r3m");
            out.push_back(observation(
                "exposure", fmt::format("{} is your {}% position and it is {}.", name, num_span(fixed(*pct, 0)), trend),
                fmt::format(" It sits {}% from its 52-week high, with three months at {}. Stated because it is where your "
                            "money actually is, not because it implies an action.",
                            num_span(signed_fixed(*fh)), r3m ? num_span(signed_fixed(*r3m)) + "%" : "no figure")));
        } else if (score >= 3 && *pct >= 10) {
            // The lead has no closing period because the rest starts with a comma.
            out.push_back(observation(
                "exposure", fmt::format("{} is your {}% position and it is {}", name, num_span(fixed(*pct, 0)), trend),
                fmt::format(", within {}% of its 52-week high. Concentration is comfortable on the way up and is the "
                            "same concentration on the way down.",
                            num_span(fixed(std::fabs(*fh), 1)))));
        }
    }

    // 8. Nothing stood out.
    if (out.empty()) {
        std::string text = " No gauge is at an extreme and the sentiment measures broadly agree with each other and "
                           "with price";
        // The clause about larger positions is added only when the record holds a non-empty
        // exposure array.
        text += exposure.is_array() && !exposure.empty() ? ", and none of your larger positions is in an unusual state."
                                                         : ".";
        text += " That is the ordinary condition, and the one in which these gauges say least.";
        out.push_back(observation("note", "Nothing stands out.", text));
    }
    return out;
}

}  // namespace brelvik::markets
