/*
 * Puts figures into neutral wording and checks prose for advice-like phrases. place() ranks a
 * value within a population and returns a Placement. Its placing(), sentence() and short_form()
 * render that ranking, and as_dict() bundles them as JSON. number(), share(), change(), span() and
 * vintage() format single figures and print "n/a" for missing or undefined input. audit() scans
 * text against fixed case-insensitive patterns, and assert_descriptive() turns any finding into a
 * ValueError.
 */
#include "present/voice.hpp"

#include <algorithm>
#include <cmath>
#include <regex>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"

namespace brelvik::voice {

namespace {

const char* const MINUS = "\xE2\x88\x92";     // U+2212: a sign, not a hyphen
const char* const ELLIPSIS = "\xE2\x80\xA6";  // U+2026

std::string singular(const std::string& peers) {
    // Drops one trailing 's', so "holdings" gives "holding"; a word not ending in s is returned
    // unchanged.
    return !peers.empty() && peers.back() == 's' ? peers.substr(0, peers.size() - 1) : peers;
}

struct Normative {
    std::regex pattern;
    const char* why;
};

// Whole words, any letter case, single spaces between the words, in the order offences are
// reported.
const std::vector<Normative>& normative() {
    static const std::vector<Normative> list = [] {
        // Each phrase is wrapped in \b word boundaries and compiled case-insensitive. The patterns
        // hold literal single spaces, so a phrase broken by a newline or by two spaces does not
        // match.
        auto words = [](const char* p) { return std::regex(std::string("\\b") + p + "\\b", std::regex::icase); };
        return std::vector<Normative>{
            {words("you (should|ought to|must|need to)"), "tells the reader what to do"},
            {words("we (recommend|suggest|advise)"), "recommends"},
            {words("(recommended|advisable|inadvisable)"), "recommends"},
            {words("consider (buying|selling|switching|rebalancing|reducing|increasing)"), "recommends an action"},
            {words("too (much|many|concentrated|risky|exposed|high|low|small|large)"), "judges"},
            {words("not (enough|sufficiently) (diversified|exposed|invested)"), "judges"},
            {words("(over|under)-?(exposed|weight|invested|diversified)"), "judges"},
            {words("(you would be better off|you are better off)"), "recommends"},
            {words("(good|bad|poor|excellent|terrible) (choice|decision|investment)"), "judges a decision"},
            {words("(buy|sell|hold) (signal|recommendation|rating)"), "is a signal"},
            {words("your portfolio is (too|not)"), "judges"},
            {words("(a|the) (safe|risky) (bet|choice|option)"), "judges"},
        };
    }();
    return list;
}

// Moves a byte offset back to the start of the UTF-8 character it falls in.
std::size_t char_start(std::string_view s, std::size_t i) {
    while (i > 0 && i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

// Any run of the six ASCII whitespace characters becomes one space, leading and trailing runs
// included; "a\n\n b" becomes "a b".
std::string collapse_whitespace(std::string_view s) {
    std::string out;
    bool gap = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            gap = true;
            continue;
        }
        if (gap) out += ' ';
        gap = false;
        out += c;
    }
    if (gap) out += ' ';
    return out;
}

// Pads by characters, so a line with an em dash lines up with one without.
std::string pad(const std::string& s, std::size_t width) {
    // utf8_length counts characters, so a three-byte em dash counts as one column.
    std::size_t len = utf8_length(s);
    return len >= width ? s : s + std::string(width - len, ' ');
}

}  // namespace

std::string number(std::optional<double> value, int dp, std::string_view unit) {
    // Missing and NaN both print n/a; the unit is added only to real numbers.
    if (!value || std::isnan(*value)) return "n/a";
    return grouped(*value, dp) + std::string(unit);
}

std::string ordinal(long n) {
    // labs makes negatives take the same suffix as positives. Last two digits from 10 to 20 take
    // "th", so 12 gives 12th and 112 gives 112th, while 21 gives 21st.
    long last_two = std::labs(n) % 100;
    long last = std::labs(n) % 10;
    const char* suffix = (last_two >= 10 && last_two <= 20) ? "th"
                         : last == 1                        ? "st"
                         : last == 2                        ? "nd"
                         : last == 3                        ? "rd"
                                                            : "th";
    return std::to_string(n) + suffix;
}

std::optional<Placement> place(std::optional<double> value, const std::vector<double>& population,
                               const PlaceOptions& options) {
    // A missing or NaN value gives no placement. NaNs in the population are dropped, so n counts
    // only real values.
    if (!value || std::isnan(*value)) return std::nullopt;
    std::vector<double> values;
    for (double v : population)
        if (!std::isnan(v)) values.push_back(v);
    if (values.empty()) return std::nullopt;
    std::sort(values.begin(), values.end());

    Placement p;
    p.value = *value;
    p.n = static_cast<int>(values.size());
    // The average of the two middle elements. With 15 values both indexes are 7; with 4 values
    // they are 1 and 2.
    p.median = (values[(values.size() - 1) / 2] + values[values.size() / 2]) / 2.0;
    p.low = values.front();
    p.high = values.back();
    // below counts values strictly less than the value and above counts those strictly greater;
    // equal values are in neither.
    auto below = std::lower_bound(values.begin(), values.end(), *value) - values.begin();
    auto above = values.end() - std::upper_bound(values.begin(), values.end(), *value);
    // Rank counts from the top: one plus the number of strictly larger values. Ties share a rank
    // and the largest value is 1st.
    p.rank = 1 + static_cast<int>(above);
    if (p.n >= MIN_FOR_PERCENTILE)
        // nearbyint rounds exact halves to the even neighbour.
        p.pct_below = static_cast<int>(std::nearbyint(static_cast<double>(below) / p.n * 100.0));
    p.unit = options.unit;
    p.dp = options.dp;
    p.peers = options.peers;
    return p;
}

std::string Placement::placing() const {
    // place() never returns an empty population, so this branch means n is 1, giving e.g. "the
    // only holding measured".
    if (n <= 1) return fmt::format("the only {} measured", singular(peers));
    if (!pct_below) return fmt::format("the {} largest of {} {}", ordinal(rank), n, peers);
    // At 50 or above the share below is stated. Under 50 the complement is stated instead, so
    // pct_below 30 gives "lower than 70% of ...".
    if (*pct_below >= 50) return fmt::format("higher than {}% of {} {}", *pct_below, n, peers);
    return fmt::format("lower than {}% of {} {}", 100 - *pct_below, n, peers);
}

std::string Placement::sentence() const {
    // The median uses the value's own dp and unit, so the two figures read alike.
    return fmt::format("{} \xE2\x80\x94 {}; the median is {}", number(value, dp, unit), placing(),
                       number(median, dp, unit));
}

std::string Placement::short_form() const {
    // Rank form when there is no percentile, e.g. "3rd of 8"; otherwise 93 gives "93rd
    // percentile".
    if (!pct_below) return fmt::format("{} of {}", ordinal(rank), n);
    return ordinal(*pct_below) + " percentile";
}

Json Placement::as_dict() const {
    // An absent pct_below is written as null. The text forms are computed here, so the JSON
    // carries the same wording as the methods.
    return Json{{"value", value},
                {"n", n},
                {"median", median},
                {"low", low},
                {"high", high},
                {"rank", rank},
                {"pct_below", pct_below ? Json(*pct_below) : Json(nullptr)},
                {"short", short_form()},
                {"placing", placing()},
                {"sentence", sentence()}};
}

std::string share(std::optional<double> part, std::optional<double> whole, int dp) {
    // A missing part or whole, or a zero whole, gives n/a rather than a division. Otherwise 3 of
    // 12 gives 25 with a % sign, formatted by number().
    if (!part || !whole || *whole == 0.0) return "n/a";
    return number(*part / *whole * 100.0, dp, "%");
}

std::string change(std::optional<double> then, std::optional<double> now, int dp) {
    // Needs a non-zero starting value. The sign is written explicitly, using the true minus sign,
    // and fixed() formats the magnitude; 80 to 60 at dp 1 gives −25.0%.
    if (!then || *then == 0.0 || !now) return "n/a";
    double pc = (*now / *then - 1.0) * 100.0;
    return (pc >= 0 ? "+" : MINUS) + fixed(std::abs(pc), dp) + "%";
}

std::string span(std::optional<double> low, std::optional<double> high, std::string_view unit, int dp) {
    // Each end goes through number(), so a missing end reads n/a on its own side.
    return number(low, dp, unit) + " to " + number(high, dp, unit);
}

std::string vintage(const std::string& period, bool stale, std::optional<long> age_days) {
    // Fresh data shows the period alone. Stale data is marked, with its age when known, e.g.
    // "<period> (45 days old)".
    if (!stale) return period;
    if (!age_days) return period + " (stale)";
    return fmt::format("{} ({} days old)", period, *age_days);
}

std::string Offence::text() const { return fmt::format("'{}' ({}) in {}{}{}", phrase, why, ELLIPSIS, context, ELLIPSIS); }

std::vector<Offence> audit(std::string_view text) {
    std::vector<Offence> found;
    if (text.empty()) return found;
    // Offences are grouped by pattern in list order, then by position. One stretch of text can
    // match several patterns and be reported once for each.
    for (const auto& entry : normative()) {
        for (std::cregex_iterator it(text.begin(), text.end(), entry.pattern), end; it != end; ++it) {
            auto start = static_cast<std::size_t>(it->position());
            auto stop = start + static_cast<std::size_t>(it->length());
            // About 40 bytes of context on either side, clamped to the text. char_start moves both
            // ends back to a character start so no multi-byte character is split.
            std::size_t from = char_start(text, start >= 40 ? start - 40 : 0);
            std::size_t to = char_start(text, std::min(text.size(), stop + 40));
            // Whitespace in the context is collapsed, so a match spanning lines reports on one
            // line.
            found.push_back({it->str(), entry.why, collapse_whitespace(text.substr(from, to - from))});
        }
    }
    return found;
}

void assert_descriptive(std::string_view text, std::string_view where) {
    auto offences = audit(text);
    if (offences.empty()) return;
    // A non-empty where prefixes the message; each offence then follows on its own indented line.
    std::string message = where.empty() ? "" : std::string(where) + ": ";
    message += "language crossed from describing into recommending";
    for (const auto& o : offences) message += "\n  " + o.text();
    throw ValueError(message);
}

int demonstrate() {
    // Fifteen holdings with 28.4 the largest, so place() ranks it 1st with 14 values below it.
    const std::vector<double> holdings = {28.4, 12.1, 9.8, 7.2, 6.0, 5.5, 4.1, 3.9, 2.6, 2.1, 1.8, 1.4, 1.1, 0.9, 0.6};
    auto placed = place(28.4, holdings, {"%", 1, "holdings"});
    say("");
    say("  Rung 3, produced by place():");
    // placed is used without a check; that holds here because both the value and the population
    // are real numbers.
    say("    {}", placed->sentence());
    say("    short: {}   median {}%   span {}", placed->short_form(), number(placed->median),
        span(placed->low, placed->high, "%"));
    say("");
    say("  What audit() refuses:");
    for (const char* line : {"Your portfolio is too concentrated.", "You should sell some GLD.",
                             "We recommend rebalancing towards bonds.", "This was a poor decision."}) {
        auto offences = audit(line);
        // Only the first offence's reason is shown for each line.
        say("    {} -> {}", pad(line, 46), offences.empty() ? std::string("(nothing found)") : offences.front().why);
    }
    say("");
    say("  What it allows:");
    for (const std::string& line : {std::string("GLD is 28.4% of your cost base."),
                                    std::string("Concentration means one holding drives more of your result."),
                                    placed->sentence()}) {
        // The line is cut to 70 characters only for display; audit runs on the full line.
        say("    {} -> {}", pad(truncate_utf8(line, 70), 70), audit(line).empty() ? "clean" : "FLAGGED");
    }
    return 0;
}

void install_command(CLI::App& root) {
    // The command's exit status is whatever demonstrate() returns.
    add_command(root, "voice", "Show how figures are described without judging them", [] { return demonstrate(); });
}

}  // namespace brelvik::voice
