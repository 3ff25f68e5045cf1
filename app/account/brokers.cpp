/*
 * Lists the broker adapters and picks which one reads a given file. ADAPTERS holds adapters that
 * last for the whole program and BY_KEY indexes them by key. identify asks each adapter in turn to
 * detect the file, stops at the first match, and keeps every detection so that explain_failure and
 * damaged can turn them into messages. reader_of falls back to the file suffix when no adapter
 * detects the file, while read_any requires a detection and validates the transactions it reads; a
 * "brokers" console command prints the list and identifies one file.
 */
#include "account/brokers.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "account/etoro_adapter.hpp"
#include "core/command.hpp"
#include "core/console.hpp"
#include "core/text.hpp"
#include "core/workspace.hpp"

namespace brelvik::brokers {

namespace fs = std::filesystem;

namespace {

// Platforms owners ask about whose exports no adapter reads natively yet, each with the reason.
// Their CSV exports still go through the column mapping.
const std::vector<std::pair<std::string, std::string>> NOT_YET_SUPPORTED = {
    {"Interactive Brokers Flex XML", "the XML report differs from its CSV; the CSV goes through the column mapping"},
    {"Stake", "no export has been read yet; its CSV goes through the column mapping"},
    {"Sharesight", "its exports are holdings summaries; a trades export goes through the column mapping"},
    {"PDF contract notes", "a PDF is not a table; export the trades as CSV or a spreadsheet"},
};

// Keys that no adapter has, such as a broker string a detection reports, come back unchanged.
std::string name_of(const std::string& key) {
    auto it = BY_KEY().find(key);
    return it == BY_KEY().end() ? key : it->second->name;
}

}  // namespace

// Function-local statics are built once on first call, thread-safely, and live until exit, which
// is why sources can hold non-owning pointers to them.
const std::vector<const Adapter*>& ADAPTERS() {
    static const EtoroAdapter etoro;
    static const std::vector<const Adapter*> all = {&etoro};
    return all;
}

const std::map<std::string, const Adapter*>& BY_KEY() {
    // Built once from ADAPTERS; if two adapters shared a key, the later one would win.
    static const std::map<std::string, const Adapter*> by_key = [] {
        std::map<std::string, const Adapter*> m;
        for (const Adapter* a : ADAPTERS()) m[a->key] = a;
        return m;
    }();
    return by_key;
}

// The key is matched without regard to case; an empty key reads "imported" and an unknown key
// comes back as given.
std::string display_name(std::string_view key) {
    if (key.empty()) return "imported";
    for (const Adapter* adapter : ADAPTERS())
        if (lower(adapter->key) == lower(key)) return adapter->name;
    return std::string(key);
}

// Exact, case-sensitive match on the shown name; nullptr when no adapter has it.
const Adapter* by_name(std::string_view shown) {
    for (const Adapter* adapter : ADAPTERS())
        if (adapter->name == shown) return adapter;
    return nullptr;
}

// Adapters are asked in ADAPTERS order and the walk stops at the first ok, so later adapters are
// never asked; a detection with no broker gets the adapter's key, so name_of can name it.
std::pair<const Adapter*, std::vector<Detection>> identify(const fs::path& path) {
    std::vector<Detection> detections;
    const Adapter* winner = nullptr;
    for (const Adapter* a : ADAPTERS()) {
        Detection d = a->detect(path);
        if (d.broker.empty()) d.broker = a->key;
        detections.push_back(d);
        if (d.ok) {
            winner = a;
            break;
        }
    }
    return {winner, detections};
}

// One line per detection with its detail and any headings found, then fixed guidance; shown_as
// replaces the file name in the first line when given.
std::string explain_failure(const fs::path& path, const std::vector<Detection>& detections,
                            const std::optional<std::string>& shown_as) {
    std::vector<std::string> lines;
    lines.push_back(fmt::format("Brelvik could not read {}.", shown_as ? *shown_as : path.filename().string()));
    lines.emplace_back();
    for (const auto& d : detections) {
        lines.push_back(fmt::format("  {}: {}", name_of(d.broker), d.detail));
        if (d.found && !d.found->empty()) lines.push_back(fmt::format("      found: {}", join(*d.found, ", ")));
    }
    lines.emplace_back();
    for (const char* line : {"Brelvik reads almost any CSV or spreadsheet: it takes your file's",
                             "own column headings and asks you to confirm what each one means.",
                             "This message means the file is not a readable table at all - a",
                             "PDF, an image, or a sheet with no header row.", "",
                             "If your platform offers a CSV or Excel export of TRANSACTIONS,",
                             "use that. A holdings summary lists what you own now, with no",
                             "prices, so it cannot produce a cost base."})
        lines.emplace_back(line);
    return join(lines, "\n");
}

// The first detection flagged as damaged gives the message; nothing when none is flagged.
std::optional<std::string> damaged(const std::vector<Detection>& detections, const std::string& shown_as) {
    for (const Detection& d : detections)
        if (d.damaged)
            return fmt::format("{} looks like a statement from {}, but it cannot be read: {}. Nothing was changed. "
                               "Download the statement from {} again and upload the new file.",
                               shown_as, name_of(d.broker), d.detail, name_of(d.broker));
    return std::nullopt;
}

const Adapter& reader_of(const fs::path& path) {
    auto [adapter, detections] = identify(path);
    if (adapter) return *adapter;
    // The extension is lowered and keeps its dot, as path::extension gives it; a file no adapter
    // detects still goes to the first adapter listing that suffix.
    std::string suffix = lower(path.extension().string());
    for (const Adapter* a : ADAPTERS())
        if (std::find(a->file_types.begin(), a->file_types.end(), suffix) != a->file_types.end()) return *a;
    throw Unrecognised(explain_failure(path, detections));
}

std::pair<Ledger, std::string> read_any(const fs::path& path, const fxrates::Table& table) {
    auto [adapter, detections] = identify(path);
    // Unlike reader_of there is no suffix fallback: a file no adapter detects is refused.
    if (!adapter) throw Unrecognised(explain_failure(path, detections));
    Ledger account = adapter->load(path, table);
    std::vector<std::string> problems = ledger::validate(account.txns);
    if (!problems.empty()) {
        std::string message =
            fmt::format("{} statement read, but {} row(s) failed validation:", adapter->name, problems.size());
        // At most ten problems are listed, but the count in the first line is the total.
        for (std::size_t i = 0; i < problems.size() && i < 10; ++i) message += "\n  " + problems[i];
        throw ValueError(message);
    }
    return {std::move(account), adapter->key};
}

void forget_cached() {
    // Each adapter drops its own cache; load_all calls this after new rates were written.
    for (const Adapter* a : ADAPTERS()) a->forget_cached();
}

void install_command(CLI::App& root) {
    // Static, so the option's target outlives install_command for the parser to write into when
    // the command runs.
    static std::string file;
    CLI::App& cmd = add_command(root, "brokers", "List the broker adapters and identify a statement", [] {
        say("Broker adapters");
        for (const Adapter* a : ADAPTERS())
            say("  {:<24}{}  needs: {}", a->name, join(a->file_types, "/"), join(a->signature, ", "));
        say("Not yet supported (each needs a real export):");
        for (const auto& [platform, reason] : NOT_YET_SUPPORTED) say("  {:<24}{}", platform, reason);
        std::optional<fs::path> target;
        if (!file.empty()) target = fs::path(file);
        else target = workspace::DEFAULT().statement();
        if (!target) {
            say("No statement found to identify.");
            return 0;
        }
        say("Identifying {}", target->filename().string());
        auto [adapter, detections] = identify(*target);
        for (const auto& d : detections)
            say("  {}: {} — {}", name_of(d.broker), d.ok ? "MATCH" : "no", d.detail);
        say("-> {}", adapter ? adapter->name : std::string("unrecognised"));
        return 0;
    });
    cmd.add_option("file", file, "A statement to identify (default: the data folder's)");
}

}  // namespace brelvik::brokers
