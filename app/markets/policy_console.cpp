// The `policy` console command: the page written into the reports folder, or the same record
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
#include "markets/markets.hpp"
#include "markets/policy.hpp"

namespace fs = std::filesystem;

namespace brelvik::policy {
namespace {

const std::string POLICY_RULE(74, '-');
constexpr std::size_t RELEASES_SHOWN = 12;

// The text cut to `n` characters and padded to them, so columns line up whatever the script.
std::string column(std::string_view text, std::size_t n) {
    std::string out = truncate_utf8(text, n);
    std::size_t length = utf8_length(out);
    if (length < n) out.append(n - length, ' ');
    return out;
}

std::string dates_line(std::string_view label, const BankSchedule& bank) {
    if (bank.dates.empty()) return fmt::format("{}see {}\n", label, bank.url);
    return fmt::format("{}{}\n", label, join(bank.dates, ", "));
}

// The owner's exposure as the page server works it out; none when the tax database cannot be
// read, which the report shows as weights of 0.
std::vector<AreaWeight> owner_exposure() {
    try {
        markets::Local local = markets::local_holdings();
        return exposure_from(markets::exposure(local.holdings, local.streams));
    } catch (const std::exception& e) {
        log_line("  Open positions unavailable for the policy watch: {}", markets::failure_text(e));
        return {};
    }
}

struct Args {
    bool refresh = false;
    bool no_open = false;
    bool text = false;
};

int command(const Args& args, const Renderer& render) {
    RunOptions options;
    options.refresh = args.refresh;
    options.exposure = owner_exposure();
    Record record = run(options);
    if (args.text) {
        console() << text_report(record);
        console().flush();
        return record.ok ? 0 : 1;
    }
    fs::path file = paths::REPORTS() / "policy.html";
    write_file_atomic(file, render(record));
    say("  Done: {}", file.string());
    if (!args.no_open && open_local_file(file)) say("  Opening in your browser.");
    return record.ok ? 0 : 1;
}

}  // namespace

std::string text_report(const Record& record) {
    std::string out = POLICY_RULE + "\nPOLICY WATCH\n" + POLICY_RULE + "\n";
    if (!record.ok) return out + "Policy watch unavailable: " + record.error + "\n";

    if (record.cash_rate.error.empty() && record.cash_rate.value)
        out += fmt::format("RBA cash rate target {}%  as at {}\n", fixed(*record.cash_rate.value, 2), record.cash_rate.asof);
    out += dates_line("RBA decisions: ", record.schedule.rba);
    out += dates_line("FOMC meetings: ", record.schedule.fomc);

    out += "\nMECHANICAL EXPOSURE\n";
    for (const LinkageEntry& e : record.linkage)
        out += fmt::format("  {} {:>5}%  watch: {}\n", column(e.name, 32), fixed(e.pct, 1), truncate_utf8(e.watch, 44));

    out += "\nLATEST RELEASES\n";
    std::size_t shown = 0;
    for (const FeedItem& f : record.feeds) {
        if (shown++ == RELEASES_SHOWN) break;
        out += fmt::format("  {} {} {}\n", column(f.src, 4), column(f.when, 12), truncate_utf8(f.title, 70));
    }
    out += "\nNot advice. Policy-to-price causation is not modelled.\n";
    return out;
}

void install_command(CLI::App& root, Renderer render) {
    auto args = std::make_shared<Args>();
    CLI::App& cmd = add_command(root, "policy", "Policy watch: rates, scheduled decisions and what they touch",
                                [args, render] { return command(*args, render); });
    cmd.add_flag("--refresh", args->refresh, "ignore the cache");
    cmd.add_flag("--no-open", args->no_open, "write the page without opening a browser");
    cmd.add_flag("--text", args->text, "print to the console instead of writing the page");
}

}  // namespace brelvik::policy
