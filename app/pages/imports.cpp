/*
 * Serves the import flow over HTTP in four steps: upload, reprofile, preview and confirm. An
 * upload is streamed to disk, refused when it is oversized, cut short or badly named, and
 * otherwise held as a pending file. A recognised broker statement is then checked and accepted at
 * once; any other table gets a column-mapping proposal built from its first rows, and the pending
 * file is kept. Later steps name that file by its "temp" name: reprofile and preview re-read it
 * and answer without writing, while confirm takes the owner's mapping under the server's write
 * lock. Every accepted change clears the caches and starts a rebuild, and routes also registers a
 * tracked task that sweeps old uploads and refreshes stale exchange rates.
 */
#include "pages/imports.hpp"

#include <algorithm>
#include <functional>
#include <cmath>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "account/accounts.hpp"
#include "account/brokers.hpp"
#include "account/import_policy.hpp"
#include "account/tabular.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "feeds/rates_refresh.hpp"
#include "frame/http_server.hpp"
#include "frame/upload.hpp"
#include "tax/accountdb.hpp"

namespace brelvik::imports {

namespace fs = std::filesystem;

namespace {

// The body limit for the three JSON routes, 256 KiB; the upload route has its own limit,
// MAX_UPLOAD.
constexpr std::size_t JSON_LIMIT = 256 * 1024;
// A proposal reads the headings and the first rows; the rest of the file is only counted, so
// proposing for a 40 MB export costs the memory of a few pages of it.
constexpr std::size_t PREVIEW_ROWS = 1000;

// Every step reads and writes the default workspace.
const Workspace& ws() { return workspace::DEFAULT(); }

// Each refusal is a 400 answer whose body has ok false and the message the page shows.
Answer refused(std::string error) { return Answer{400, Json{{"ok", false}, {"error", std::move(error)}}}; }

std::string base_name(std::string_view name) {
    // Keeps only what follows the last "/" or "\", so a client-supplied name carries no
    // directories: "a/b\\c.csv" gives "c.csv". A name ending in a separator gives "", which upload
    // treats as no file.
    auto cut = name.find_last_of("/\\");
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
}

// Rounded to the nearest mebibyte, so 1.5 MiB gives 2.
long whole_mb(std::uint64_t bytes) { return std::lround(static_cast<double>(bytes) / 1048576.0); }

// The size the request declared (the file and a few hundred bytes of form around it), in whole
// megabytes unless that would read as the limit itself; without a declared size the upload was
// cut at the limit and its size is not known.
std::string too_large(const Received& received) {
    // If the limit were 50 MB, a declared 80 MB would read "This file is 80 MB, larger than the 50
    // MB limit." A declared 50.04 MB formats as "50.0 MB", which equals the limit, so the size is
    // dropped and only the limit is named.
    std::string limit = fmt::format("the {} MB limit", whole_mb(MAX_UPLOAD));
    std::string size;
    if (received.declared && whole_mb(*received.declared) > whole_mb(MAX_UPLOAD))
        size = fmt::format("{} MB", whole_mb(*received.declared));
    else if (received.declared)
        size = fmt::format("{:.1f} MB", static_cast<double>(*received.declared) / 1048576.0);
    if (size.empty() || size == fmt::format("{:.1f} MB", static_cast<double>(whole_mb(MAX_UPLOAD))))
        return fmt::format("This file is larger than {}.", limit);
    return fmt::format("This file is {}, larger than {}.", size, limit);
}

bool present(const fs::path& p) {
    std::error_code ec;
    // symlink_status counts a dangling link as present, so it is still removed. An error reading
    // the status reads as absent.
    return fs::exists(fs::symlink_status(p, ec));
}

// Failures are logged, never thrown, because this runs from upload's Cleanup destructor, where an
// escaping exception would end the program.
void remove_quietly(const fs::path& p) {
    std::error_code ec;
    fs::remove(p, ec);
    if (ec) log_line("Could not remove {}: {}", p.string(), ec.message());
}

std::string text_of(const Json& body, const char* key) {
    // A key that is missing and one that is not a string both give "", so callers treat them alike
    // as not given.
    auto found = body.find(key);
    return found != body.end() && found->is_string() ? found->get<std::string>() : std::string();
}

bool flag_of(const Json& body, const char* key, bool absent) {
    // Missing, null and other JSON types give the caller's default, and a number counts as true
    // unless it is 0. The string "true" therefore gives the default, not true.
    auto found = body.find(key);
    if (found == body.end() || found->is_null()) return absent;
    if (found->is_boolean()) return found->get<bool>();
    if (found->is_number()) return found->get<double>() != 0;
    return absent;
}

using import_policy::unusable;

// The pending file a later step names, or nothing when the name is no pending upload's.
std::optional<fs::path> pending_file(const Json& body) { return import_policy::pending_file(text_of(body, "temp"), ws()); }

const char* const EXPIRED = "That upload has expired. Please choose the file again.";

std::vector<std::string> labels_of(const std::vector<std::string>& keys) {
    std::vector<std::string> labels;
    // One label per field key, in the order of the keys.
    for (const std::string& key : keys) labels.push_back(tabular::field(key).label);
    return labels;
}

Json platforms() {
    // Platform choices are grouped by region, in the order profiles_by_region gives them, each
    // with its key, name and confidence.
    Json out = Json::array();
    for (const auto& [region, profiles] : tabular::profiles_by_region()) {
        Json options = Json::array();
        for (const tabular::Profile* p : profiles)
            options.push_back({{"key", p->key}, {"name", p->name}, {"confidence", p->confidence}});
        out.push_back({{"region", region}, {"options", options}});
    }
    return out;
}

// What a proposal says about the profile it used, the same for an upload and a re-proposal.
Json profile_part(const tabular::Profile* profile, const tabular::Mapping& mapping) {
    // With no profile, the profile's parts are empty strings and `verified` is false. The
    // mapping's settings are reported either way.
    return Json{{"profile", profile ? profile->key : ""},
                {"profile_name", profile ? profile->name : ""},
                {"profile_note", profile ? profile->note : ""},
                {"verified", profile && profile->verified()},
                {"confidence", profile ? profile->confidence : ""},
                {"source", profile ? profile->source : ""},
                {"dayfirst", mapping.dayfirst},
                {"sell_is_negative", mapping.sell_is_negative},
                {"price_divisor", mapping.price_divisor},
                {"cash_only", mapping.cash_only()}};
}

// Counts of what an import of these rows would keep and leave out, by reason.
Json outcome_of(const tabular::Result& r) {
    // The counts are copied into JSON objects keyed by reason and by side.
    Json left_out = Json::object();
    for (const auto& [why, count] : r.left_out) left_out[why] = count;
    Json unclassified = Json::object();
    for (const auto& [side, count] : r.unclassified) unclassified[side] = count;
    // The first trade as read, so that a wrong decimal mark or date order shows at a glance.
    std::string example;
    // Entries with a ratio are skipped. The first other trade becomes the example, and a ledger
    // without one leaves it "".
    for (const Txn& t : r.ledger.txns) {
        if (t.ratio) continue;
        example = fmt::format("{} {} {} at {} on {}", t.txn_type, grouped_trimmed(t.quantity, 6), t.symbol,
                              grouped(t.price, 2), t.trade_date);
        break;
    }
    return Json{{"rows", r.rows},
                {"imported", r.imported},
                {"example", example},
                {"transactions", r.ledger.txns.size()},
                {"cash", r.ledger.cash.size()},
                {"left_out", std::move(left_out)},
                {"unclassified", std::move(unclassified)},
                {"problems", r.problems}};
}

// What the file's values say of its numbers and dates, whether the price is worked out, and
// what the mapping as it stands would import of the rows read so far: the part of the screen
// that changes when the owner changes a setting.
Json reading_part(const Table& table, const tabular::Mapping& mapping) {
    tabular::Conventions seen = tabular::read_conventions(table, mapping);
    // What the mapping is set to (`decimal`) and what the values themselves suggest
    // (`conventions.decimal`) are both reported, so the page can show when they disagree. A day
    // order the values do not settle is sent as null.
    Json out = {{"decimal", mapping.decimal == ',' ? "comma" : "point"},
                {"total_includes_fee", mapping.total_includes_fee},
                {"conventions",
                 {{"decimal_read", seen.decimal_read},
                  {"decimal", seen.decimal == ',' ? "comma" : "point"},
                  {"number_example", seen.number_example},
                  {"dayfirst", seen.dayfirst ? Json(*seen.dayfirst) : Json(nullptr)},
                  {"date_example", seen.date_example},
                  {"date_form", seen.date_form},
                  {"time_column", seen.time_column}}}};
    out["derived"] = Json::object();
    // The price explanation names the mapped columns. A fee is mentioned only when a fee column is
    // mapped and the total is said to include it.
    if (mapping.price_derived()) {
        auto fee = mapping.columns.find("fee");
        const std::string& from = mapping.columns.at("total");
        const std::string& units = mapping.columns.at("quantity");
        out["derived"]["price"] =
            fee != mapping.columns.end() && mapping.total_includes_fee
                ? fmt::format("Worked out: {} less {} on a purchase (plus it on a sale), divided by {}.", from,
                              fee->second, units)
                : fmt::format("Worked out: {} divided by {}.", from, units);
    }
    // Only a mapping that is not ready is refused by the importer, so only a ready one is tried.
    out["preview"] = mapping.ready() ? outcome_of(tabular::to_ledger(table, mapping)) : Json(nullptr);
    return out;
}

// The mapping a request describes, as the confirm and preview steps read it; `error` says what
// is wrong with it when nothing is returned.
std::optional<tabular::Mapping> mapping_of(const Json& body, std::string& error) {
    tabular::Mapping mapping;
    // Only keys that name a known field, with a non-empty string column, are kept; anything else
    // in `columns` is dropped without an error.
    if (auto columns = body.find("columns"); columns != body.end() && columns->is_object()) {
        for (const auto& [key, column] : columns->items()) {
            bool known = std::any_of(tabular::FIELDS().begin(), tabular::FIELDS().end(),
                                     [&](const tabular::Field& f) { return f.key == key; });
            if (known && column.is_string() && !column.get<std::string>().empty())
                mapping.columns[key] = column.get<std::string>();
        }
    }
    std::string profile = text_of(body, "profile");
    // An empty profile is allowed, while a key no profile has refuses the whole request.
    if (!profile.empty() && !tabular::PROFILE_BY_KEY(profile)) {
        error = "Unknown platform.";
        return std::nullopt;
    }
    mapping.profile = profile;
    // When absent, day-first dates default to true, negative sells to false and fee-inclusive
    // totals to true.
    mapping.dayfirst = flag_of(body, "dayfirst", true);
    mapping.sell_is_negative = flag_of(body, "sell_is_negative", false);
    mapping.total_includes_fee = flag_of(body, "total_includes_fee", true);
    std::string decimal = text_of(body, "decimal");
    if (!decimal.empty() && decimal != "point" && decimal != "comma") {
        error = "Numbers are written with a decimal point or a decimal comma.";
        return std::nullopt;
    }
    // An empty or missing decimal means a decimal point.
    mapping.decimal = decimal == "comma" ? ',' : '.';
    mapping.price_divisor = 1;
    if (auto divisor = body.find("price_divisor"); divisor != body.end() && !divisor->is_null()) {
        // A missing or null divisor leaves 1, and a non-number becomes -1 and is refused. 100
        // gives 100, 0 and 1 give 1, and 50 is refused.
        double d = divisor->is_number() ? divisor->get<double>() : -1;
        if (d != 0 && d != 1 && d != 100) {
            error = "Prices are either in units (1) or in pence (100).";
            return std::nullopt;
        }
        mapping.price_divisor = d == 100 ? 100 : 1;
    }
    return mapping;
}

// Pending uploads nobody confirmed and set-aside copies beyond those kept; a failure is only
// logged, since the upload it follows has been answered either way.
void sweep_folder(serve::PageServer& server) {
    try {
        // The sweep runs under the same write lock as upload and confirm, so it never removes a
        // file one of them is using. Each name it returns is logged.
        std::lock_guard writes(server.writes());
        for (const std::string& name : import_policy::sweep(ws())) log_line("  Removed {} from the data folder.", name);
    } catch (...) {
        log_fault("Clearing old uploads from the data folder", std::current_exception());
    }
}

void account_changed(serve::PageServer& server) {
    // Cached pages and broker state are dropped before the rebuild starts, so the rebuild begins
    // with nothing cached from before the change.
    server.cache().invalidate_all();
    brokers::forget_cached();
    server.rebuild().start();
}

}  // namespace

std::vector<std::string> _convertible_currencies() {
    // AUD always comes first and stays listed even when the rates cannot be read. The other codes
    // follow in sorted order, with AUD not repeated.
    std::vector<std::string> out = {"AUD"};
    try {
        std::vector<std::string> known = accountdb::convertible(fxrates::default_rates(ws()));
        std::sort(known.begin(), known.end());
        for (const std::string& code : known)
            if (code != "AUD") out.push_back(code);
    } catch (...) {
        log_fault("Reading the exchange rates for the import screen", std::current_exception());
    }
    return out;
}

std::optional<Json> _propose_mapping(const fs::path& pending, const std::string& shown, const std::string& declared,
                                     std::string* why_not) {
    // Only PREVIEW_ROWS rows are parsed. A read that throws returns nothing, with the reason in
    // `why_not`; a table without columns returns nothing and leaves `why_not` empty.
    Table table;
    try {
        table = tabular::read_table(pending, std::nullopt, PREVIEW_ROWS);
    } catch (const std::exception& e) {
        if (why_not) *why_not = e.what();
        return std::nullopt;
    }
    if (table.columns.empty()) return std::nullopt;

    const tabular::Profile* profile = nullptr;
    double score = 0;
    bool named = false;
    // A platform the owner named is taken with full score. A name no profile has falls through to
    // sniffing, exactly as if none were given.
    if (!declared.empty()) {
        profile = tabular::PROFILE_BY_KEY(declared);
        named = profile != nullptr;
        score = 1.0;
    }
    if (!named) std::tie(profile, score) = tabular::sniff_profile(table);

    tabular::Mapping mapping = tabular::propose(table, profile);
    Json fields = Json::array();
    for (const tabular::Field& f : tabular::FIELDS()) {
        auto chosen = mapping.columns.find(f.key);
        fields.push_back({{"key", f.key},
                          {"label", f.label},
                          {"required", f.required},
                          {"help", f.help},
                          {"column", chosen == mapping.columns.end() ? std::string() : chosen->second}});
    }
    Json columns = Json::array();
    for (const tabular::Column& c : tabular::describe(table))
        columns.push_back({{"name", c.name}, {"sample", c.sample}, {"numeric", c.numeric}, {"dateish", c.dateish}});

    // `rows` adds the rows counted beyond the preview, so it is the file's whole row count. `temp`
    // is only the file name, which later steps send back for pending_file to resolve.
    Json proposal = {{"ok", true},
                     {"needs_mapping", true},
                     {"file", shown},
                     {"temp", pending.filename().string()},
                     {"rows", table.rows.size() + table.more_rows}};
    proposal.update(profile_part(profile, mapping));
    proposal["declared"] = named;
    proposal["match_score"] = named ? 1.0 : score;
    proposal["currencies"] = _convertible_currencies();
    proposal["fields"] = std::move(fields);
    proposal["columns"] = std::move(columns);
    proposal["missing"] = labels_of(mapping.missing());
    proposal["platforms"] = platforms();
    // The reading part is merged last, so its keys win over any of the same name set above.
    proposal.update(reading_part(table, mapping));
    return proposal;
}

Answer upload(Received received, serve::PageServer& server) {
    // The whole upload runs under the write lock, so no confirm or sweep runs against the same
    // files at the same time.
    std::lock_guard writes(server.writes());
    // Whatever happens, the bytes written while the body arrived do not outlive this answer
    // unless they became the statement or a pending proposal.
    std::optional<fs::path> pending;
    bool keep_pending = false;
    // Cleanup is declared after the variables it refers to, so it is destroyed before them on
    // every return or exception. It removes the received bytes, and the pending file unless `keep`
    // was set.
    struct Cleanup {
        const fs::path& stored;
        std::optional<fs::path>& pending;
        bool& keep;
        ~Cleanup() {
            if (!stored.empty() && present(stored)) remove_quietly(stored);
            if (pending && !keep && present(*pending)) remove_quietly(*pending);
        }
    } cleanup{received.stored, pending, keep_pending};

    // An oversized upload is reported before a cut-short one. A cut with a reason passes that
    // reason on, and a cut without one gets the generic wording.
    if (received.too_large) return refused(too_large(received));
    if (received.cut_short && !received.cut_why.empty())
        return refused(received.cut_why + " Nothing was changed. Please choose the file again.");
    // A partial file can read as a shorter statement, which must never replace the whole one.
    if (received.cut_short) return refused("The upload did not arrive whole, so nothing was changed. Please choose the file again.");
    // A file needs a client name with a non-empty base name and bytes stored on disk.
    if (!received.filename || base_name(*received.filename).empty() || received.stored.empty())
        return refused("No file was sent.");
    std::string name = base_name(*received.filename);
    if (!import_policy::readable_suffix(name))
        return refused(name + " is not a file Brelvik reads. Upload a spreadsheet: .xlsx, .xls, .xlsm, .csv, .tsv or .txt.");
    if (auto why = unusable(name))
        return refused(fmt::format("{} cannot be taken under that name: {}. Rename the file and upload it again.",
                                   truncate_utf8(name, 80), *why));

    // From here on `pending` is set, so any refusal below leaves Cleanup to remove it.
    pending = import_policy::hold(received.stored, name, ws());

    auto [adapter, detections] = brokers::identify(*pending);
    // A broker's file that is broken is still that broker's: never offered as a plain table.
    if (!adapter)
        if (auto broken = brokers::damaged(detections, name)) return refused(*broken);
    if (!adapter) {
        std::string why_not;
        if (auto proposal = _propose_mapping(*pending, name, received.platform, &why_not)) {
            // Only a proposal keeps the pending file, for the later steps to name.
            keep_pending = true;
            return Answer{200, std::move(*proposal)};
        }
        // The readers say what each looked for; the table reader's own reason comes after, since
        // a file beyond one of its bounds is a table all the same and needs different advice.
        std::string explained = brokers::explain_failure(*pending, detections, name);
        // The table reader's reason is appended only when the brokers' explanation does not
        // already contain it, so it never appears twice.
        if (!why_not.empty() && explained.find(why_not) == std::string::npos) explained += "\n" + why_not;
        return refused(explained);
    }

    import_policy::Checked checked = import_policy::check_statement(*adapter, *pending);
    if (checked.refused) return refused(*checked.refused);
    // The pending path is cleared once the statement is accepted, so Cleanup does not remove the
    // file now taken.
    std::vector<std::string> replaced = import_policy::accept_statement(*pending, name, ws());
    pending.reset();
    account_changed(server);

    Json answer{{"ok", true},
                {"broker", adapter->name},
                {"file", name},
                {"bytes", received.bytes},
                {"transactions", checked.transactions},
                {"replaced", join(replaced, ", ")},
                {"message", fmt::format("Read {} transactions as {}.",
                                        grouped(static_cast<double>(checked.transactions), 0), adapter->name)},
                {"rebuilding", true}};
    // A statement that lacks exchange rates is still kept, and the message says why it could not
    // be read yet.
    if (checked.rates_missing) {
        answer["message"] = fmt::format("Kept {}, but it could not be read yet for want of exchange rates: {}", name,
                                        *checked.rates_missing);
        answer["rates_missing"] = *checked.rates_missing;
    }
    return Answer{200, std::move(answer)};
}

Answer reprofile(const Json& body) {
    // Reprofile reads only, so it takes no lock. An empty profile key proposes without a platform,
    // and `declared` then reads false.
    auto pending = pending_file(body);
    if (!pending) return refused(EXPIRED);
    std::string key = text_of(body, "profile");
    const tabular::Profile* profile = nullptr;
    if (!key.empty()) {
        profile = tabular::PROFILE_BY_KEY(key);
        if (!profile) return refused("Unknown platform.");
    }
    Table table;
    try {
        table = tabular::read_table(*pending, std::nullopt, PREVIEW_ROWS);
    } catch (...) {
        return refused("Could not re-read the file: " + kind_of(std::current_exception()));
    }
    tabular::Mapping mapping = tabular::propose(table, profile);
    Json answer = {{"ok", true}};
    answer.update(profile_part(profile, mapping));
    answer["declared"] = profile != nullptr;
    Json columns = Json::object();
    // Unlike the upload's `fields` array, the chosen columns come back as an object from field key
    // to column.
    for (const auto& [field, column] : mapping.columns) columns[field] = column;
    answer["columns"] = std::move(columns);
    answer["missing"] = labels_of(mapping.missing());
    answer.update(reading_part(table, mapping));
    return Answer{200, std::move(answer)};
}

Answer preview(const Json& body) {
    // Preview validates the request as confirm does but does not refuse missing fields.
    // reading_part sends a null preview until the mapping is ready.
    auto pending = pending_file(body);
    if (!pending) return refused(EXPIRED);
    std::string error;
    auto mapping = mapping_of(body, error);
    if (!mapping) return refused(error);
    Table table;
    try {
        table = tabular::read_table(*pending, std::nullopt, PREVIEW_ROWS);
    } catch (...) {
        return refused("Could not re-read the file: " + kind_of(std::current_exception()));
    }
    Json answer = {{"ok", true}, {"missing", labels_of(mapping->missing())}};
    answer.update(reading_part(table, *mapping));
    return Answer{200, std::move(answer)};
}

Answer confirm(const Json& body, serve::PageServer& server) {
    // The checks run in order (pending file, mapping, missing fields, currency, name), and the
    // account is written only after all of them pass.
    std::lock_guard writes(server.writes());
    auto pending = pending_file(body);
    if (!pending) return refused(EXPIRED);

    std::string error;
    auto read = mapping_of(body, error);
    if (!read) return refused(error);
    tabular::Mapping mapping = *read;
    std::string profile = mapping.profile;
    if (auto missing = mapping.missing(); !missing.empty())
        return refused("Still needs a column for " + join(labels_of(missing), ", "));

    // The currency is trimmed, cut to three characters and upper-cased, so " usd " gives "USD";
    // empty means AUD. It must be one of the codes the rates can convert.
    std::string currency = upper(truncate_utf8(trim(text_of(body, "currency")), 3));
    if (currency.empty()) currency = "AUD";
    std::vector<std::string> convertible = _convertible_currencies();
    if (std::find(convertible.begin(), convertible.end(), currency) == convertible.end())
        return refused(fmt::format("Brelvik has no exchange rates for {}, so an account in it cannot be valued. "
                                   "Choose one of {}.",
                                   currency, join(convertible, ", ")));
    std::string broker = std::string(trim(text_of(body, "broker")));
    // Without a broker name the profile key is used, or "imported" when there is none. Either is
    // capped at 40 characters.
    if (broker.empty()) broker = profile.empty() ? "imported" : profile;
    broker = truncate_utf8(broker, 40);

    std::string final_name = base_name(text_of(body, "file"));
    // Without a name from the client, the pending file's name is used with its first
    // PENDING.size() characters removed.
    if (final_name.empty()) final_name = pending->filename().string().substr(PENDING.size());
    if (auto why = unusable(final_name))
        return refused(fmt::format("{} cannot be taken under that name: {}. Rename the file and upload it again.",
                                   truncate_utf8(final_name, 80), *why));

    std::string account = truncate_utf8(trim(text_of(body, "account")), 40);
    import_policy::Mapped taken =
        import_policy::accept_mapped(*pending, final_name, mapping, broker, currency, account, ws());
    if (taken.refused) return refused(*taken.refused);
    account_changed(server);

    const tabular::Result& result = taken.result;
    const std::vector<std::string>& replaced = taken.replaced;
    const Ledger& ledger = result.ledger;
    Json unclassified = Json::object();
    for (const auto& [side, count] : result.unclassified) unclassified[side] = count;
    Json examples = Json::array();
    // At most the first five skipped rows are sent back as examples, each with its row and reason.
    for (std::size_t i = 0; i < result.skipped.size() && i < 5; ++i)
        examples.push_back(fmt::format("row {}: {}", result.skipped[i].first, result.skipped[i].second));
    auto capital = ledger.capital_in();
    // What this file's rows need of the owner first, then what the account as read lacks.
    std::vector<std::string> problems = result.problems;
    for (std::string& p : ledger.problems()) problems.push_back(std::move(p));
    return Answer{200, Json{{"ok", true},
                            {"imported", result.imported},
                            {"rows", result.rows},
                            {"skipped", result.skipped.size()},
                            {"unclassified", unclassified},
                            {"left_out", outcome_of(result)["left_out"]},
                            {"positions", ledger.positions().size()},
                            {"round_trips", ledger.round_trips().size()},
                            {"capital_in", capital ? Json(*capital) : Json(nullptr)},
                            {"problems", problems},
                            {"examples", examples},
                            {"accounts", accounts::names(ws())},
                            {"replaced", join(replaced, ", ")}}};
}

namespace {

// A JSON route's body: refused unless it says it is JSON; an unreadable one counts as empty.
std::optional<Json> json_of(const http::Request& req, http::Response& res) {
    // A body not declared as JSON gets a 400 here, and the route then does nothing more. One that
    // fails to parse, or parses to something other than an object, is treated as an empty object;
    // the steps then find no pending file and answer EXPIRED.
    if (!serve::json_body(req)) {
        serve::json(res, 400, Json{{"ok", false}, {"error", "Send the request as JSON (Content-Type: application/json)."}});
        return std::nullopt;
    }
    Json body = Json::parse(req.body, nullptr, false);
    return body.is_object() ? body : Json::object();
}

// Every failure of the flow is answered as JSON the page can show; the unforeseen ones are logged.
void answer(http::Response& res, const char* doing, const std::function<Answer()>& step) {
    // An exception from any step is logged and answered as a 500 JSON error, with its message cut
    // to 300 characters, rather than left to the server.
    try {
        Answer a = step();
        serve::json(res, a.status, a.body);
    } catch (...) {
        auto failure = std::current_exception();
        log_fault(doing, failure);
        serve::json(res, 500, Json{{"ok", false},
                                   {"error", fmt::format("Nothing was changed: {}: {}", kind_of(failure),
                                                         truncate_utf8(message_of(failure), 300))}});
    }
}

}  // namespace

serve::Extension routes() {
    // The server pointer is captured by the route and task lambdas below, so they all act on the
    // server passed here.
    return [](serve::PageServer& server) {
        serve::PageServer* s = &server;
        auto always = [](const http::Request&) { return true; };
        // Rates that end well before today are fetched anew once the server is up (at most once a
        // day), and the pages converted with the old ones rebuilt.
        server.cache().track([s] {
            // Each tracked run first sweeps old uploads and then refreshes stale rates. Pages are
            // rebuilt only when a refresh happened, and a failed refresh is logged without
            // stopping the task.
            sweep_folder(*s);
            try {
                if (rates_refresh::refresh_if_stale(ws())) account_changed(*s);
            } catch (...) {
                log_fault("Refreshing the exchange rates", std::current_exception());
            }
        });
        server.http().post_stream(
            "/api/upload",
            ::brelvik::upload::upload_sink([] { return ws().ensure().user_root; }, MAX_UPLOAD,
                        [s](::brelvik::upload::Upload& up, const http::Request&, http::Response& res) {
                            Received received;
                            received.filename = up.filename;
                            received.stored = up.stored;
                            received.bytes = up.bytes;
                            received.declared = up.declared;
                            // The transport's cut reasons are mapped onto the answer's cases: over
                            // the limit reads as too large, while malformed or refused reads as
                            // cut short.
                            received.too_large = up.cut == http::Cut::over_limit;
                            received.cut_short = up.cut == http::Cut::malformed || up.cut == http::Cut::refused;
                            received.cut_why = up.cut_why;
                            if (auto platform = up.fields.find("platform"); platform != up.fields.end())
                                received.platform = std::string(trim(platform->second));
                            // The sweep runs after the answer is written, and sweep_folder takes
                            // the write lock itself.
                            answer(res, "Receiving an upload", [&] { return upload(std::move(received), *s); });
                            sweep_folder(*s);
                        }),
            ::brelvik::upload::body_limit(MAX_UPLOAD));
        server.http().post(
            "/api/import/reprofile",
            [](const http::Request& req, http::Response& res) {
                if (auto body = json_of(req, res))
                    answer(res, "Re-proposing a mapping", [&] { return reprofile(*body); });
            },
            JSON_LIMIT, always);
        server.http().post(
            "/api/import/preview",
            [](const http::Request& req, http::Response& res) {
                if (auto body = json_of(req, res))
                    answer(res, "Previewing a mapping", [&] { return preview(*body); });
            },
            JSON_LIMIT, always);
        server.http().post(
            "/api/import/confirm",
            [s](const http::Request& req, http::Response& res) {
                if (auto body = json_of(req, res))
                    answer(res, "Importing a confirmed mapping", [&] { return confirm(*body, *s); });
            },
            JSON_LIMIT, always);
    };
}

}  // namespace brelvik::imports
