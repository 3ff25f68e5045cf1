// The `economy` console command: the page written into the reports folder, or the same record
// as plain text.
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/files.hpp"
#include "core/numbers.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "frame/browser.hpp"
#include "markets/economy.hpp"

namespace fs = std::filesystem;

namespace brelvik::economy {
namespace {

// One width governs the rule line, the wrapped observations and the tenor lines.
constexpr std::size_t WIDTH = 74;
const std::string RULE_LINE(WIDTH, '-');

// An observation's HTML as console text: tags dropped, entities decoded, typographic dashes and
// apostrophes as a terminal shows them plainly.
std::string plain_text(std::string_view html) {
    // At each position the entries are tried in order and the first match is replaced.
    static const std::pair<std::string_view, std::string_view> REPLACE[] = {
        {"&ndash;", "-"},       {"&mdash;", " - "},     {"&minus;", "-"},        {"&amp;", "&"},
        {"&lt;", "<"},          {"&gt;", ">"},          {"&quot;", "\""},        {"&#x27;", "'"},
        {"&#39;", "'"},         {"&rsquo;", "'"},       {"\xE2\x80\x93", "-"},   {"\xE2\x88\x92", "-"},
        {"\xE2\x80\x94", " - "}, {"\xE2\x80\x99", "'"},
    };
    std::string out;
    bool in_tag = false;
    for (std::size_t i = 0; i < html.size();) {
        char c = html[i];
        // Everything up to and including '>' is dropped, so an unclosed '<' drops the rest of the
        // text.
        if (in_tag) {
            in_tag = c != '>';
            ++i;
            continue;
        }
        if (c == '<') {
            in_tag = true;
            ++i;
            continue;
        }
        bool replaced = false;
        for (const auto& [from, to] : REPLACE)
            if (html.substr(i, from.size()) == from) {
                out += to;
                i += from.size();
                replaced = true;
                break;
            }
        // Unmatched bytes are copied one at a time, so multibyte characters not in the table pass
        // through intact.
        if (!replaced) out += html[i++];
    }
    return out;
}

// Words filled into lines of at most WIDTH characters, "   - " before the first line and five
// blanks before the rest.
std::string wrapped(const std::string& text) {
    // Runs of spaces produce empty words, which are skipped below.
    const std::string first = "   - ", rest(5, ' ');
    std::string out, line = first;
    bool empty_line = true;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t next = text.find(' ', at);
        std::string word = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
        at = next == std::string::npos ? text.size() : next + 1;
        if (word.empty()) continue;
        // Lengths are counted in UTF-8 characters. The first word of a line is always placed, so a
        // word longer than the width sits alone on an over-long line instead of being split.
        if (!empty_line && utf8_length(line) + 1 + utf8_length(word) > WIDTH) {
            out += line + "\n";
            line = rest;
            empty_line = true;
        }
        line += (empty_line ? "" : " ") + word;
        empty_line = false;
    }
    return out + line + "\n";
}

std::string change(std::optional<double> v) {
    if (!v) return "--";
    // The sign and digits come from the value rounded to one decimal, so 2.96 prints as "+3.0%".
    return (round_to(*v, 1) >= 0 ? "+" : "") + fixed(round_to(*v, 1), 1) + "%";
}

// Each tenor as its label and yield, two blanks apart, on as many lines as the width needs.
std::string tenors(const Curve& c) {
    std::string out, line;
    for (const CurvePoint& p : c.points) {
        std::string item = p.label + " " + fixed(p.yield, 2);
        // Here width is measured in bytes. Every item, including the first on a line, is led by
        // two blanks.
        if (!line.empty() && line.size() + 2 + item.size() > WIDTH) {
            out += line + "\n";
            line.clear();
        }
        line += "  " + item;
    }
    // A curve with no points gives an empty string.
    return line.empty() ? out : out + line + "\n";
}

struct Args {
    bool refresh = false;
    bool no_open = false;
    bool text = false;
};

int command(const Args& args, const Renderer& render) {
    RunOptions options;
    options.refresh = args.refresh;
    // The page is still written when the record is not ok, but the exit status is 1 on both paths.
    Record record = run(options);
    if (args.text) {
        console() << text_report(record);
        console().flush();
        return record.ok ? 0 : 1;
    }
    fs::path file = paths::REPORTS() / "economy.html";
    write_file_atomic(file, render(record));
    say("  Done: {}", file.string());
    // The opening message appears only when the browser was actually asked and opening succeeded.
    if (!args.no_open && open_local_file(file)) say("  Opening in your browser.");
    return record.ok ? 0 : 1;
}

}  // namespace

std::string text_report(const Record& record) {
    std::string out = RULE_LINE + "\nECONOMY\n" + RULE_LINE + "\n";
    // A failed record prints only the header and its error.
    if (!record.ok) return out + "Economy unavailable: " + record.error + "\n";

    const Curve& us = record.us_curve;
    if (!us.error.empty()) {
        out += "US curve unavailable: " + us.error + "\n";
    } else {
        out += "US curve as at " + us.asof + "\n" + tenors(us);
        // For example, a spread of 35.2 bp prints as "+35 bp (upward sloping)".
        if (auto bp = spread(us.points))
            out += fmt::format("  2s10s {} bp ({})\n", (round_to(*bp, 0) >= 0 ? "+" : "") + fixed(*bp, 0), curve_state(bp));
    }
    // An Australian curve with no points is skipped without notice; its reasons appear only
    // through au.errors.
    if (!record.au.curve.points.empty()) out += "AU curve as at " + record.au.curve.asof + "\n" + tenors(record.au.curve);
    for (const Series& s : record.au.series)
        out += fmt::format("  {:<34}{}{} as at {}\n", s.label, fixed(s.value, s.dp), s.unit, s.asof);
    if (!record.au.errors.empty()) out += "  notes: " + join(record.au.errors, "; ") + "\n";

    out += "\nMARKETS\n";
    if (!record.markets_error.empty()) out += "  Prices unavailable: " + record.markets_error + "\n";
    for (const Market& m : record.markets)
        out += fmt::format("  {:<22}{:>13}  1m {:>7}  3m {:>7}  12m {:>7}\n", m.label, grouped(m.price, m.dp),
                           change(m.r1m), change(m.r3m), change(m.r12m));

    out += "\n";
    // Each observation becomes one dashed, wrapped paragraph of plain text.
    for (const Observation& o : synthesise(record)) out += wrapped(plain_text(o.text));
    out += "\nNot advice, not a forecast.\n";
    return out;
}

void install_command(CLI::App& root, Renderer render) {
    // The flags write into the shared Args while the command line is parsed, and the callback
    // reads that same object later.
    auto args = std::make_shared<Args>();
    CLI::App& cmd = add_command(root, "economy", "Economy: yield curves, inflation and growth by region",
                                [args, render] { return command(*args, render); });
    cmd.add_flag("--refresh", args->refresh, "ignore the cache");
    cmd.add_flag("--no-open", args->no_open, "write the page without opening a browser");
    cmd.add_flag("--text", args->text, "print to the console instead of writing the page");
}

}  // namespace brelvik::economy
