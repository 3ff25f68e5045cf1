// The `watch` console command: what moved since the last look, the open decisions' falsifiers,
// and marking the figures as seen or forgetting them.
#include <memory>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "markets/watch.hpp"

namespace brelvik::watch {
namespace {

std::string padded(std::string_view text, std::size_t n) {
    std::string out(text);
    std::size_t length = utf8_length(out);
    if (length < n) out.append(n - length, ' ');
    return out;
}

struct Args {
    bool mark = false;
    bool reset = false;
};

int command(const Args& args) {
    if (args.reset) {
        try {
            reset();
            say("Forgotten. The next run has nothing to compare to.");
        } catch (const std::exception& e) {
            say("Could not reset: {}", e.what());
        }
        return 0;
    }
    console() << text_report(collect());
    console().flush();
    if (args.mark) say("Marked as seen at {}.", mark_seen().at);
    return 0;
}

}  // namespace

std::string text_report(const Result& result) {
    std::string out;
    if (result.first_visit) {
        out += "Nothing to compare against yet - this is the first look.\n";
        out += "Run with --mark to record the current state as seen.\n";
    } else if (result.changes.empty()) {
        out += fmt::format("Nothing moved enough to mention since {}.\n", result.since.value_or(""));
    } else {
        out += fmt::format("Since {}:\n", result.since.value_or(""));
        for (const Change& c : result.changes) {
            out += fmt::format("  {} {} -> {}  {}", padded(c.label, 24), shown(c.unit, c.from, c.dp),
                               shown(c.unit, c.to, c.dp), c.up ? "up" : "down");
            if (c.pct) out += fmt::format("  ({}%)", figure(*c.pct, 1, Plus::not_negative));
            out += "\n";
        }
    }
    out += "\n";
    const Falsifiers& f = result.falsifiers;
    if (f.rows.empty()) {
        out += "No open decisions to check.\n";
        out += "Record one, with what would prove it wrong, with: brelvik journal add\n";
        return out;
    }
    out += fmt::format("{} open decision(s). Has any of these happened?\n", f.open());
    for (const FalsifierRow& row : f.rows) {
        out += fmt::format("\n[{}] {} {}  made {}", row.id, row.action, row.symbol, row.made);
        if (row.age_days && *row.age_days > 0) out += fmt::format(", {} days ago", *row.age_days);
        out += fmt::format("\n  wrong if: {}\n", row.falsifier);
        for (const Touch& t : row.touches)
            out += fmt::format("  now:      {} {}\n", t.label, shown(t.unit, t.value, t.dp));
    }
    out += "\nOnly you can answer that. Reviewing: brelvik journal review <number>\n";
    return out;
}

void install_command(CLI::App& root) {
    auto args = std::make_shared<Args>();
    CLI::App& cmd = add_command(root, "watch", "What moved since you last looked, and the falsifiers to check",
                                [args] { return command(*args); });
    cmd.add_flag("--mark", args->mark, "record the current figures as seen, after printing");
    cmd.add_flag("--reset", args->reset, "forget the figures last marked as seen");
}

}  // namespace brelvik::watch
