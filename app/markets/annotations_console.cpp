// The `annotations` console command: the marks the value curve would carry, as plain lines.
#include <memory>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/text.hpp"
#include "markets/annotations.hpp"
#include "portfolio/history.hpp"

namespace brelvik::annotations {
namespace {

int annotations_command(bool refresh) {
    std::optional<std::vector<ValuePoint>> series;
    if (auto history = history::read()) series = series_from(datamap::at(*history, "series"));
    Annotations r = collect(series, recorded_decisions(), {refresh, {}});

    if (!r.policy_error.empty()) say("Policy unavailable - {}", r.policy_error);
    std::size_t moved = 0;
    for (const PolicyEvent& e : r.policy)
        if (!e.held) ++moved;
    say("Policy decisions: {}  ({} moved the rate, {} held)", r.policy.size(), moved, r.policy.size() - moved);
    const std::size_t shown = std::min<std::size_t>(r.policy.size(), 8);
    for (std::size_t i = r.policy.size() - shown; i < r.policy.size(); ++i)
        say("  {}  {}", r.policy[i].date, r.policy[i].label);

    say("\nFalls over {}%: {}", static_cast<int>(FALL_THRESHOLD), r.drawdowns.size());
    for (const FallMark& f : r.drawdowns) say("  {}  {}  (peak {})", f.date, f.label, f.peak_date);

    if (r.journal.empty()) {
        say("\nYour recorded decisions: none recorded yet. Record one with: brelvik journal add");
    } else {
        say("\nYour recorded decisions: {}", r.journal.size());
        for (const JournalMark& m : r.journal)
            say("  {}  {}  wrong if: {}", m.date, m.label, truncate_utf8(m.falsifier, 60));
    }
    return 0;
}

}  // namespace

void install_command(CLI::App& root) {
    auto refresh = std::make_shared<bool>(false);
    CLI::App& cmd = add_command(root, "annotations",
                                "Marks for the value curve: RBA and FOMC decisions, the account's worst falls, your decisions",
                                [refresh] { return annotations_command(*refresh); });
    cmd.add_flag("--refresh", *refresh, "fetch the decisions again instead of using the day's cache");
}

}  // namespace brelvik::annotations
