// The `markets` console command: the page written into the reports folder, or the same record
// as plain text.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "core/paths.hpp"
#include "frame/browser.hpp"
#include "markets/markets.hpp"

namespace fs = std::filesystem;

namespace brelvik::markets {
namespace {

using datamap::at;
using datamap::list;
using datamap::num;
using datamap::str;

const std::string RULE(74, '-');

// Prints an optional figure to `places` decimals, or "--" when it is absent. The sign test looks
// at the rounded value, so -0.04 at one place counts as zero and gets a "+". Levels such as VIX or
// component scores pass sign=false and print no sign.
std::string plain(std::optional<double> v, int places = 1, bool sign = true) {
    if (!v) return "--";
    double r = round_to(*v, places);
    return (sign && r >= 0 ? "+" : "") + fixed(r, places);
}

// Prior readings of a gauge, to the nearest whole point, or "--" when the source gave none.
std::string whole(std::optional<double> v) { return v ? fixed(*v, 0) : "--"; }

// A part carried over from an earlier fetch, said beside it.
std::string held(const Json& record, const char* part) {
    // Only an object under held[part] produces a line. A record without "held", or without this
    // part, gives the empty string, so callers can append the result without checking.
    const Json& h = at(at(record, "held"), part);
    if (!h.is_object()) return "";
    return "  (not refreshed: " + str(h, "why") + "; fetched " + str(h, "fetched") + ")\n";
}


// Bound to the command's flags by install_command and read only when the command runs.
struct Args {
    bool refresh = false;
    bool no_open = false;
    bool text = false;
};

// Reads local holdings first and passes them to run() only when there are any. An empty database
// therefore leaves options.holdings unset, and run adds no exposure. In both text and page mode
// the exit code is 1 whenever the record's "ok" is false.
int command(const Args& args, const Renderer& render) {
    Local local = local_holdings();
    RunOptions options;
    options.refresh = args.refresh;
    if (!local.holdings.empty()) options.holdings = local.holdings;
    options.streams = local.streams;
    Json record = run(options);
    if (args.text) {
        console() << text_report(record);
        console().flush();
        return datamap::yes(record, "ok") ? 0 : 1;
    }
    // The page is still written when the area statistics failed. This line only tells the console
    // why that section will be empty.
    if (record.contains("areas_error")) say("  Price statistics unavailable: {}", str(record, "areas_error"));
    fs::path file = paths::REPORTS() / "markets.html";
    write_file_atomic(file, render(record));
    say("  Done: {}", file.string());
    // Printed after the page is written, because the page is still useful without the owner's
    // areas.
    if (!local.has_database) {
        say("  (No portfolio.sqlite yet, so the 'your areas' section is");
        say("  empty. Run Brelvik.exe once to build it.)");
    }
    // The browser message appears only when open_local_file reports success.
    if (!args.no_open && open_local_file(file)) say("  Opening in your browser.");
    return datamap::yes(record, "ok") ? 0 : 1;
}

}  // namespace

// Maps a 0-100 score onto 24 cells. For example, 50 gives 12.0, so 12 '#' and 12 '.'. 31.25 gives
// 7.5, which rounds to 8, and 43.75 gives 10.5, which rounds to 10. The clamp keeps a score
// outside the range within the width: 110 gives 26 before clamping, then 24.
std::string bar(double score) {
    // Halves to even, as the default rounding mode rounds.
    double filled = std::clamp(std::nearbyint(score / 100.0 * 24.0), 0.0, 24.0);
    // After the clamp n is between 0 and 24, so 24 - n cannot wrap round.
    auto n = static_cast<std::size_t>(filled);
    return std::string(n, '#') + std::string(24 - n, '.');
}

// Sections come in a fixed order: CNN, crypto, positioning, area table, caveat. A record that is
// not ok returns only the header and its error. Each sentiment block checks scored() before using
// its score, so an error record prints its error text instead.
std::string text_report(const Json& record) {
    std::string out = RULE + "\nMARKET MOOD - WHAT OTHER INVESTORS ARE DOING\n" + RULE + "\n";
    if (!datamap::yes(record, "ok")) return out + "Market mood unavailable: " + str(record, "error") + "\n";

    const Json& cnn = at(record, "cnn");
    if (scored(cnn)) {
        double s = *num(cnn, "score");
        out += fmt::format("\nUS EQUITIES - CNN Fear & Greed\n  {:>5}  {}  {}\n  week ago {}, month ago {}, year ago {}\n",
                           fixed(s, 1), bar(s), str(cnn, "rating"), whole(num(cnn, "prev_week")),
                           whole(num(cnn, "prev_month")), whole(num(cnn, "prev_year")));
        for (const Json& c : list(cnn, "components"))
            out += fmt::format("    {:<34}{:>6}  {}\n", str(c, "label"), plain(num(c, "score"), 1, false), str(c, "rating"));
        // The "not refreshed" note follows the block it qualifies.
        out += held(record, "cnn");
    } else {
        out += "\nUS EQUITIES - unavailable (" + str(cnn, "error") + ")\n";
    }
    const Json& crypto = at(record, "crypto");
    if (scored(crypto)) {
        double s = *num(crypto, "score");
        out += fmt::format("\nCRYPTO - Fear & Greed\n  {:>5}  {}  {}\n  week ago {}, month ago {}\n", fixed(s, 0), bar(s),
                           str(crypto, "rating"), whole(num(crypto, "prev_week")), whole(num(crypto, "prev_month")));
        out += held(record, "crypto");
    } else {
        out += "\nCRYPTO - unavailable (" + str(crypto, "error") + ")\n";
    }

    out += "\nPOSITIONING\n";
    const Json& vix = at(at(record, "gauges"), "vix");
    if (vix.is_object())
        out += fmt::format("  VIX spot {} against three-month {}: {}\n", plain(num(vix, "spot"), 2, false),
                           plain(num(vix, "three_month"), 2, false), str(vix, "state"));
    else
        out += "  VIX term structure: --\n";
    const Json& breadth = at(at(record, "gauges"), "breadth");
    if (breadth.is_object())
        out += fmt::format("  Equal-weight against cap-weight over 3 months {}%: {}\n", plain(num(breadth, "change_3m"), 2),
                           str(breadth, "state"));
    else
        out += "  Breadth: --\n";

    out += "\nPRICE STATISTICS BY AREA - outcomes, not opinions\n";
    // An areas_error replaces the whole table. The held note and the table appear only when the
    // areas part exists.
    if (record.contains("areas_error")) {
        out += "  Price statistics unavailable: " + str(record, "areas_error") + "\n";
    } else {
        out += held(record, "areas");
        out += fmt::format("  {:<22}{:>8}{:>8}{:>8}{:>10}{:>6}  {}\n", "", "1m", "3m", "12m", "off high", "vol", "trend");
        // A group heading is printed each time the group differs from the previous row's. Rows
        // grouped together, as in AREAS, therefore get one heading per group.
        std::string group;
        for (const Json& a : list(record, "areas")) {
            if (str(a, "group") != group) out += "  " + (group = str(a, "group")) + "\n";
            // Volatility is printed as a whole percent with no sign, or "--".
            auto vol = num(a, "vol30");
            out += fmt::format("  {:<22}{:>8}{:>8}{:>8}{:>10}{:>6}  {}\n", str(a, "label"), plain(num(a, "r1m")),
                               plain(num(a, "r3m")), plain(num(a, "r12m")), plain(num(a, "from_high")),
                               vol ? fixed(*vol, 0) + "%" : "--", str(a, "trend"));
        }
    }
    // Fixed text describing the trend score. Nothing here derives it from trend_label.
    out += "\nTrend is mechanical: +1 above the 200-day average, +1 for a positive three months, +1 within 5% of\n"
           "the 52-week high, -1 more than 20% below it.\n"
           "Sentiment gauges are weak predictors: they occasionally mean something at genuine extremes, in a\n"
           "contrarian direction, and very little the rest of the time. Not financial advice, and not a forecast.\n";
    return out;
}

void install_command(CLI::App& root, Renderer render) {
    // Held by shared_ptr and captured by the callback, so the flag targets outlive this function
    // and still exist when CLI11 parses and runs the command.
    auto args = std::make_shared<Args>();
    CLI::App& cmd = add_command(root, "markets", "Market mood: sentiment gauges and price statistics by area",
                                [args, render] { return command(*args, render); });
    cmd.add_flag("--refresh", args->refresh, "ignore the cache");
    cmd.add_flag("--no-open", args->no_open, "write the page without opening a browser");
    cmd.add_flag("--text", args->text, "print to the console instead of writing the page");
}

}  // namespace brelvik::markets
