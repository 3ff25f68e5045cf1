/*
 * Keeps the register of imported accounts in accounts.json and turns it, together with any broker
 * statements in the data folder, into the one Ledger that pages and console commands use. Reads
 * parse the register leniently and migrate a one-entry import_manifest.json the first time they
 * meet it, while add, remove and clear hold a RegisterLock across their read-change-write.
 * sources() is the shared walk: registered imports first, each read through a MappedTable, then
 * each adapter's statement that no entry names. load_sources reads every source, merges the parts,
 * folds in recorded corporate actions and settles. load_all runs it a second time when a rates
 * catch-up was attempted, and a file-scope initialiser hands files() to the workspace as its
 * import register.
 */
#include "account/accounts.hpp"

#include <algorithm>
#include <atomic>
#include <set>

#include <fmt/format.h>

#include "account/consolidate.hpp"
#include "account/etoro_adapter.hpp"
#include "account/tables.hpp"
#include "core/command.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/files.hpp"
#include "core/text.hpp"
#include "feeds/rates_refresh.hpp"

namespace fs = std::filesystem;

namespace brelvik::accounts {

namespace {

// A missing key and a value of the wrong type both read as an empty string, so a hand-edited
// register with a bad field falls back to defaults instead of throwing.
std::string text_of(const Json& obj, const char* key) {
    auto found = obj.find(key);
    return (found != obj.end() && found->is_string()) ? found->get<std::string>() : std::string();
}

// Only integer JSON numbers count: a float such as 3.0 or a string "3" gives 0.
long long count_of(const Json& obj, const char* key) {
    auto found = obj.find(key);
    return (found != obj.end() && found->is_number_integer()) ? found->get<long long>() : 0;
}

// Nothing unless the item is an object with a non-empty string "file"; every other field falls
// back to empty or zero, and a missing "mapping" hands null to Mapping::from_json along with the
// entry's profile.
std::optional<Entry> entry_from(const Json& obj) {
    if (!obj.is_object()) return std::nullopt;
    auto file = obj.find("file");
    if (file == obj.end() || !file->is_string() || file->get<std::string>().empty()) return std::nullopt;
    Entry e;
    e.name = text_of(obj, "name");
    e.file = file->get<std::string>();
    e.broker = text_of(obj, "broker");
    e.currency = text_of(obj, "currency");
    e.profile = text_of(obj, "profile");
    e.rows = count_of(obj, "rows");
    e.skipped = count_of(obj, "skipped");
    auto mapping = obj.find("mapping");
    e.mapping = tabular::Mapping::from_json(mapping != obj.end() ? *mapping : Json(nullptr), e.profile);
    return e;
}

// A path that is absent or not a regular file gives nothing without a log line; only a read or
// parse failure is logged.
std::optional<Json> parse_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    try {
        return Json::parse(read_file(path));
    } catch (...) {
        // An unreadable register reads as an empty one, so every page still opens; the log says
        // which file could not be read, since the accounts it listed are gone from the pages.
        log_fault("Reading " + path.filename().string(), std::current_exception());
        return std::nullopt;
    }
}


// The registered file, resolved inside the data folder; nothing when refused or absent.
std::optional<fs::path> source_of(const Entry& e, const Workspace& ws) {
    // The refusal check runs first, so resolve_inside only ever receives a plain base name with an
    // import suffix.
    if (refusal(e.file)) return std::nullopt;
    return resolve_inside(ws.user_root, e.file);
}

// Empty broker reads as "imported" and empty currency as "AUD", the same defaults sources() gives
// the MappedTable; only the "columns" part of the mapping is shown.
Json described(const Entry& e) {
    return Json{{"kind", "mapped"},
                {"name", e.display_name()},
                {"broker", e.broker.empty() ? std::string("imported") : e.broker},
                {"file", e.file},
                {"profile", e.profile},
                {"currency", e.currency.empty() ? std::string("AUD") : e.currency},
                {"rows", e.rows},
                {"skipped", e.skipped},
                {"columns", e.mapping.to_json()["columns"]}};
}

}  // namespace

std::string Entry::display_name() const {
    if (!name.empty()) return name;
    if (!broker.empty()) return broker;
    return "account";
}

Json Entry::to_json() const {
    return Json{{"name", name},   {"file", file}, {"broker", broker},   {"currency", currency},
                {"profile", profile}, {"rows", rows}, {"skipped", skipped}, {"mapping", mapping.to_json()}};
}

// The checks run in order and the first that fails gives the reason: empty, separator, control
// character or dot name, missing suffix, set-aside prefix, then a name Workspace::kind classifies.
// "Trades.CSV" passes the suffix test because it is lowered first, while ".csv" alone fails it,
// since the name must be longer than the suffix.
std::optional<std::string> refusal(std::string_view file) {
    if (file.empty()) return "it is empty";
    bool control = std::any_of(file.begin(), file.end(), [](char c) {
        // The cast keeps bytes above 0x7f, such as those in UTF-8 names, from turning negative and
        // counting as control characters.
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
    if (file.find_first_of("/\\") != std::string_view::npos || control || file == "." || file == "..")
        return "it is not a plain file name in the data folder";
    std::string lowered = lower(file);
    bool suffix = std::any_of(workspace::IMPORT_SUFFIXES.begin(), workspace::IMPORT_SUFFIXES.end(),
                              [&](std::string_view s) { return lowered.size() > s.size() && lowered.ends_with(s); });
    if (!suffix) return "only .xlsx, .xls, .xlsm, .csv, .tsv and .txt files are imported";
    // The set-aside prefixes are matched against the name as given, not the lowered one.
    if (std::any_of(workspace::SUPERSEDED.begin(), workspace::SUPERSEDED.end(),
                    [&](std::string_view p) { return file.starts_with(p); }))
        return "it is a set-aside copy, not an import";
    try {
        // Only an Unclassified exception lets the name through; any name that kind() accepts
        // belongs to the application, and other exception types reach the caller.
        Workspace::kind(file);
        return "the application keeps its own data under that name";
    } catch (const Unclassified&) {
    }
    return std::nullopt;
}

// The lock is taken on the register file's path, so every RegisterLock on the same workspace
// excludes the others.
RegisterLock::RegisterLock(const Workspace& ws) : file_(ws.path("accounts.json")) {}

std::vector<Entry> read(const Workspace& ws) {
    std::vector<Entry> out;
    try {
        fs::path registry = ws.path("accounts.json");
        std::error_code ec;
        std::optional<RegisterLock> migrating;
        // With no accounts.json, an existing import_manifest.json is migrated into a one-entry
        // register; with neither file the register is empty.
        if (!fs::exists(registry, ec)) {
            if (!fs::exists(ws.path("import_manifest.json"), ec)) return out;
            // Looked at again under the lock: another program may have just migrated it.
            migrating.emplace(ws);
            // This nested read finds accounts.json present, so it takes the plain path and does
            // not lock again.
            if (fs::exists(registry, ec)) return read(ws);
            auto old = parse_file(ws.path("import_manifest.json"));
            if (!old || !old->is_object()) return out;
            auto entry = entry_from(*old);
            if (!entry) return out;
            // The old register had one account and no names: it was the broker's.
            entry->name = entry->broker.empty() ? std::string("My account") : entry->broker;
            out.push_back(*entry);
            try {
                write(out, ws);
            } catch (...) {
                // The old register still serves; the migration is tried again at the next read.
                log_fault("Moving import_manifest.json to accounts.json", std::current_exception());
            }
            return out;
        }
        // The register may be a bare array, as write() produces, or an object holding an
        // "accounts" array; anything else gives no entries, and items that entry_from rejects are
        // dropped one by one.
        auto parsed = parse_file(registry);
        if (!parsed) return out;
        const Json* list = &*parsed;
        if (parsed->is_object()) {
            auto found = parsed->find("accounts");
            if (found == parsed->end()) return out;
            list = &*found;
        }
        if (!list->is_array()) return out;
        for (const Json& item : *list)
            if (auto e = entry_from(item)) out.push_back(std::move(*e));
    } catch (...) {
        log_fault("Reading accounts.json", std::current_exception());
        // Any failure part way through empties the result, so a caller never gets half a register.
        out.clear();
    }
    return out;
}

// Always writes a bare array, two-space indented, through write_file_atomic; callers that change
// the register hold a RegisterLock around both their read and this write.
void write(const std::vector<Entry>& entries, const Workspace& ws) {
    Json list = Json::array();
    for (const Entry& e : entries) list.push_back(e.to_json());
    write_file_atomic(ws.path("accounts.json"), list.dump(2) + "\n");
}

std::vector<std::string> names(const Workspace& ws) {
    std::vector<std::string> out;
    for (const Entry& e : read(ws)) out.push_back(e.display_name());
    return out;
}

// Entries are matched by display name, not by file: re-importing under a name already used
// replaces that entry, while the same file under a new name gets a second entry. The refusal check
// comes before the lock, so a refused name never touches the register.
std::vector<Entry> add(const Entry& entry, const Workspace& ws) {
    if (auto why = refusal(entry.file))
        throw ValueError(fmt::format("'{}' cannot be registered as an import: {}. Upload the file again from the "
                                     "Accounts page.",
                                     entry.file, *why));
    RegisterLock lock(ws);
    std::vector<Entry> entries = read(ws);
    std::string name = entry.display_name();
    // Display names are compared, so an older entry with no name and broker "X" is replaced by a
    // new entry named "X".
    std::erase_if(entries, [&](const Entry& e) { return e.display_name() == name; });
    entries.push_back(entry);
    write(entries, ws);
    return entries;
}

bool remove(const std::string& name, const Workspace& ws) {
    RegisterLock lock(ws);
    std::vector<Entry> entries = read(ws);
    auto before = entries.size();
    std::erase_if(entries, [&](const Entry& e) { return e.display_name() == name; });
    // When nothing matched, nothing is written and the file is left as it was.
    if (entries.size() == before) return false;
    write(entries, ws);
    return true;
}

void clear(const Workspace& ws) {
    RegisterLock lock(ws);
    // The legacy manifest is deleted too; otherwise the next read would migrate it back into a
    // fresh register.
    for (const char* name : {"accounts.json", "import_manifest.json"}) {
        std::error_code ignored;  // a register already gone is what clearing asks for
        fs::remove(ws.path(name), ignored);
    }
}

// Each entry resolves through source_of, so refused names and unresolved files are skipped; two
// entries naming the same file give it once, at the first entry's place.
std::vector<fs::path> files(const Workspace& ws) {
    std::vector<fs::path> out;
    for (const Entry& e : read(ws)) {
        auto path = source_of(e, ws);
        if (path && std::find(out.begin(), out.end(), *path) == out.end()) out.push_back(*path);
    }
    return out;
}

namespace {

// The workspace answers `imported_sources` for every account; it knows no register until this
// one is linked into the program and hands in its file list.
[[maybe_unused]] const bool registered =
    (workspace::set_import_register([](const Workspace& ws) { return files(ws); }), true);

}  // namespace

// Example: with "Main" and "Main (2)" taken, a wanted " Main " trims to "Main", which is taken, so
// "Main (2)" is tried and then "Main (3)" is returned.
std::string unique_name(const std::string& wanted, const std::optional<std::vector<std::string>>& existing,
                        const Workspace& ws) {
    std::string base = std::string(trim(wanted));
    if (base.empty()) base = "account";
    // A supplied list spares a read of the register; otherwise the current display names are used.
    std::vector<std::string> taken = existing ? *existing : names(ws);
    auto free = [&](const std::string& n) { return std::find(taken.begin(), taken.end(), n) == taken.end(); };
    if (free(base)) return base;
    // Never the taken name itself: that would replace the account it names. Among one more
    // numbered name than there are names, one is always free.
    for (std::size_t k = 2;; ++k) {
        std::string candidate = fmt::format("{} ({})", base, k);
        if (free(candidate)) return candidate;
    }
}

// The chosen name is stored in the entry itself, so a later change of broker does not rename the
// account. add() throws ValueError for a refused file before anything is written, and the entry is
// returned as built.
Entry save(const std::string& file, const tabular::Mapping& mapping, const std::string& broker,
           const std::string& currency, const std::string& profile, long long rows, long long skipped,
           const std::string& name, const Workspace& ws) {
    Entry e;
    std::string chosen = std::string(trim(name));
    if (chosen.empty()) chosen = std::string(trim(broker));
    e.name = chosen.empty() ? "account" : chosen;
    e.file = file;
    e.broker = broker;
    e.currency = currency;
    e.profile = profile;
    e.rows = rows;
    e.skipped = skipped;
    e.mapping = mapping;
    add(e, ws);
    return e;
}

// The newest registration: read keeps register order and add appends, so the last entry is the one
// added most recently.
std::optional<Entry> manifest(const Workspace& ws) {
    auto entries = read(ws);
    if (entries.empty()) return std::nullopt;
    return entries.back();
}

std::string Source::reader_name() const { return entry ? std::string("mapped") : reader->name; }

std::vector<Source> sources(const Workspace& ws) {
    std::vector<Source> out;
    std::vector<Entry> entries = read(ws);
    for (const Entry& e : entries) {
        Source s;
        s.name = e.display_name();
        s.file = e.file;
        s.refused = refusal(e.file);
        s.path = source_of(e, ws);
        // The entry's own profile overrides any profile the stored mapping carries.
        tabular::Mapping mapping = e.mapping;
        mapping.profile = e.profile;
        s.reader = std::make_shared<tabular::MappedTable>(std::move(mapping), e.broker.empty() ? "imported" : e.broker,
                                                          e.currency.empty() ? "AUD" : e.currency);
        s.entry = e;
        // Only registered imports get a remedy; a statement's read-failure line ends after the
        // reason.
        s.remedy = "check the file or import it again";
        out.push_back(std::move(s));
    }
    for (const Adapter* adapter : brokers::ADAPTERS()) {
        auto found = adapter->statement_in(ws);
        if (!found) continue;
        std::string fname = found->filename().string();
        // A statement whose file name an entry already registers is left to that entry, so the
        // file is not read twice.
        if (std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.file == fname; })) continue;
        Source s;
        s.name = adapter->name;
        s.file = fname;
        s.path = *found;
        // The adapters live as long as the program: the source only points at one.
        s.reader = std::shared_ptr<const Adapter>(std::shared_ptr<const Adapter>(), adapter);
        out.push_back(std::move(s));
    }
    return out;
}

std::vector<std::pair<fs::path, std::string>> files_and_readers(const Workspace& ws) {
    std::vector<std::pair<fs::path, std::string>> out;
    for (const Source& s : sources(ws)) {
        if (!s.path) continue;
        // Registered paths are checked against what is already listed; statement paths need no
        // check, since sources() already drops any that an entry names.
        if (s.registered()) {
            bool listed = std::any_of(out.begin(), out.end(), [&](const auto& f) { return f.first == *s.path; });
            if (!listed) out.emplace_back(*s.path, s.reader_name());
            continue;
        }
        // The page says whether a reader still recognises the workbook, not only which one reads it.
        const Adapter* claims = brokers::identify(*s.path).first;
        out.emplace_back(*s.path, claims ? claims->name : "unrecognised");
    }
    return out;
}

// Returns the path of the first unregistered source, which is the first adapter statement the
// register does not name.
std::optional<fs::path> etoro_statement(const Workspace& ws) {
    for (const Source& s : sources(ws))
        if (!s.registered()) return s.path;
    return std::nullopt;
}

std::optional<fs::path> find_workbook(const std::optional<fs::path>& given) {
    return etoro_adapter::find_statement(given);
}

// reader_of throws Unrecognised when neither detection nor suffix picks an adapter; the corporate
// actions fold with the default workspace.
std::optional<Ledger> load_file(const fs::path& given, const std::optional<fxrates::Table>& rates) {
    auto path = find_workbook(given);
    if (!path) return std::nullopt;
    // The workbook's own rows are dated with the rates given, else with the console's.
    std::optional<fxrates::Table> table = rates ? *rates : etoro_adapter::console_table();
    return apply_corporate_actions(brokers::reader_of(*path).load(*path, table));
}

namespace {

// A function pointer set by the module that keeps the recorded actions; while it is null the fold
// is skipped, and the atomic lets it be set and read without a lock.
std::atomic<RecordedActions>& recorded_actions() {
    static std::atomic<RecordedActions> fold{nullptr};
    return fold;
}

}  // namespace

void set_recorded_actions(RecordedActions fold) { recorded_actions().store(fold); }

// Only std::exception failures from the fold are caught; settle() runs whether the fold ran,
// failed or was absent.
Ledger apply_corporate_actions(Ledger ledger, const Workspace& ws) {
    if (auto fold = recorded_actions().load()) {
        try {
            ledger = fold(ledger, ws);
        } catch (const std::exception& e) {
            // The account still stands as its statements say; the page says what it leaves out.
            ledger.left_out.push_back(
                fmt::format("the splits and consolidations recorded by hand could not be read ({}); "
                            "the figures leave them out",
                            brelvik::describe(e)));
        }
    }
    ledger.settle();
    return ledger;
}

// Each left-out reason is added to the message on its own line, after the instruction to upload.
Ledger require() {
    Loaded loaded = load_all();
    if (!loaded.ledger) {
        std::string message = "no statement is loaded: upload one on the Accounts page";
        for (const std::string& why : loaded.left_out) message += "\n" + why;
        throw NoStatement(message);
    }
    return std::move(*loaded.ledger);
}

std::optional<Ledger> load_saying_left_out() {
    Loaded loaded = load_all();
    for (const std::string& why : loaded.left_out) say("  Left out: {}", why);
    return std::move(loaded.ledger);
}

namespace {

// Every source ends refused, missing, read, or failed with a left-out line, and the loop always
// goes on to the next source.
Loaded load_sources(bool refresh, bool strict_currency, const Workspace& ws) {
    Loaded out;
    std::vector<consolidate::Part> parts;
    for (const Source& source : sources(ws)) {
        if (source.refused) {
            out.left_out.push_back(fmt::format("{}: left out, because the register names '{}' and {}; import the "
                                               "file again from the Accounts page",
                                               source.name, source.file, *source.refused));
            continue;
        }
        if (!source.path) {
            out.left_out.push_back(fmt::format(
                "{}: left out, because its file {} is no longer in the data folder; import it again or remove the "
                "account",
                source.name, source.file));
            continue;
        }
        try {
            // No rates table is passed, so each reader uses the data folder's rates.
            parts.emplace_back(source.name, source.reader->load(*source.path, std::nullopt, refresh));
        } catch (const MissingRates& missing) {
            out.left_out.push_back(fmt::format("{}: left out, because {} could not be read for want of exchange "
                                               "rates: {}",
                                               source.name, source.file,
                                               rates_refresh::want_of_rates(workspace::DEFAULT(), missing.currency())));
        } catch (const std::exception& ex) {
            out.left_out.push_back(fmt::format("{}: left out, because {} could not be read ({}){}", source.name,
                                               source.file, brelvik::describe(ex),
                                               source.remedy.empty() ? "" : "; " + source.remedy));
        }
    }
    // With nothing read, the result has no ledger and only left_out says why.
    if (parts.empty()) return out;
    Ledger result;
    // A single part is used as read; merge and its currency check apply only with two or more
    // parts.
    if (parts.size() == 1) {
        result = std::move(parts.front().second);
    } else {
        try {
            result = consolidate::merge(parts, strict_currency);
        } catch (const CurrencyMismatch& ex) {
            // On a currency mismatch only the first part is kept, and every other part gets a
            // line. With parts A, B and C: "B: not added to A" and "C: not added to A".
            for (std::size_t i = 1; i < parts.size(); ++i)
                out.left_out.push_back(fmt::format("{}: not added to {}, because {}", parts[i].first,
                                                   parts.front().first, ex.what()));
            result = std::move(parts.front().second);
        }
    }
    result = apply_corporate_actions(std::move(result), ws);
    // The load's reasons follow any the fold added, so pages that receive only the ledger still
    // see them.
    result.left_out.insert(result.left_out.end(), out.left_out.begin(), out.left_out.end());
    out.ledger = std::move(result);
    return out;
}

}  // namespace

Loaded load_all(bool refresh, bool strict_currency, const Workspace& ws) {
    Loaded out = load_sources(refresh, strict_currency, ws);
    // A statement whose rates are not on disk, or end well before its last entry, said so while
    // it was read (the readers take the data folder's rates): fetch them and read it again, so
    // the reasons of anything still left out say how the fetch ended.
    rates_refresh::CaughtUp fetched = rates_refresh::catch_up(workspace::DEFAULT());
    // The second pass runs only when a fetch was attempted; adapter caches are dropped only when
    // rates were written.
    if (!fetched.attempted) return out;
    if (fetched.written) brokers::forget_cached();
    return load_sources(refresh, strict_currency, ws);
}

std::optional<Ledger> load(bool refresh, bool strict_currency, const Workspace& ws) {
    // The left-out list is dropped here, but the same reasons are still in the ledger's own
    // left_out.
    return load_all(refresh, strict_currency, ws).ledger;
}

namespace {

// A broker statement as the descriptions give it: its reader stands for kind, broker and profile.
Json statement_described(const Source& s) {
    // Dereferences the reader unchecked; sources() gives every statement source its adapter.
    const Adapter& reader = *s.reader;
    return Json{{"kind", reader.key}, {"name", reader.name},   {"broker", reader.key},
                {"file", s.file},     {"profile", reader.key}, {"currency", reader.currency}};
}

}  // namespace

Json describe(const Workspace& ws) {
    std::vector<Source> all = sources(ws);
    // The newest registration, else the first statement.
    const Source* shown = nullptr;
    // The loop keeps overwriting, so the last registered source, the newest, is the one shown.
    for (const Source& s : all)
        if (s.registered()) shown = &s;
    if (shown) return described(*shown->entry);
    for (const Source& s : all)
        if (!s.registered()) return statement_described(s);
    return Json{{"kind", "none"}};
}

Json describe_all(const Workspace& ws) {
    Json out = Json::array();
    for (const Source& s : sources(ws)) {
        Json item = s.registered() ? described(*s.entry) : statement_described(s);
        // Statements get an empty "columns" object so that every item carries the key; "present"
        // says whether the file resolved.
        if (!s.registered()) item["columns"] = Json::object();
        item["present"] = s.path.has_value();
        out.push_back(std::move(item));
    }
    return out;
}

void install_command(CLI::App& root) {
    add_command(root, "accounts", "List the imported accounts", [] {
        // The command lists only the register, so statements that no entry names do not appear.
        auto entries = read();
        if (entries.empty()) {
            say("No imported accounts registered.");
            return 0;
        }
        say("{} account(s)", entries.size());
        for (const Entry& e : entries)
            say("  {:<20} {:<12} {:<5} {}", e.display_name(), e.broker, e.currency, e.file);
        return 0;
    });
    add_command(root, "imports", "Show the imported account and load it", [] {
        say("Imported account");
        Json shown = describe();
        for (const auto& [key, value] : shown.items())
            say("  {:<10}{}", key, value.is_string() ? value.get<std::string>() : value.dump());
        Loaded loaded = load_all();
        if (!loaded.ledger) {
            say("no account loaded");
            for (const std::string& why : loaded.left_out) say("  {}", why);
            return 0;
        }
        ledger::print_summary(*loaded.ledger);
        return 0;
    });
}

}  // namespace brelvik::accounts
