#include "pages/accounts_page.hpp"

#include <chrono>
#include <cmath>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "account/accounts.hpp"
#include "account/brokers.hpp"
#include "account/consolidate.hpp"
#include "account/tabular.hpp"
#include "core/console.hpp"
#include "core/dates.hpp"
#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "core/text.hpp"
#include "frame/http_server.hpp"
#include "present/webshell.hpp"
#include "tax/corporate_actions.hpp"
#include "tax/taxengine.hpp"
#include "tax/transfer_answers.hpp"
#include "web/embedded.hpp"

namespace brelvik::accounts_page {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view DASH = "\xE2\x80\x94";  // em dash
const std::string MDASH = "<span class=\"mute\">\xE2\x80\x94</span>";
// Of each kind of finding about combined accounts, the page names this many.
constexpr std::size_t SHARED_NAMED = 8;
constexpr std::size_t TRANSFERS_NAMED = 6;
// The reader of a registered import, as `files` marks it.
constexpr std::string_view MAPPED = "mapped";

// ---- Gathering: each part is read on its own, and a part that fails says so in words. ----

// {"error": "<what> could not be read: <kind>: <message>"} in place of the part.
Json failed(std::string_view what, const std::exception_ptr& failure) {
    log_fault(fmt::format("Reading {} for the Accounts page", what), failure);
    return Json{{"error", fmt::format("{} could not be read ({}).", what, describe(failure))}};
}

Json attempt(std::string_view what, const std::function<Json()>& read) {
    try {
        return read();
    } catch (...) {
        return failed(what, std::current_exception());
    }
}

// The file's modification day on the owner's clock, "03 Feb 2022"; nothing when unknown.
Json modified(const fs::path& file) {
    std::error_code ec;
    auto stamp = fs::last_write_time(file, ec);
    if (ec) return nullptr;
    auto sys = std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(stamp));
    std::time_t t = std::chrono::system_clock::to_time_t(sys);
    std::string day = dates::local_time(t, "%d %b %Y");
    if (day.empty()) return nullptr;
    return day;
}

Json file_row(const fs::path& file, std::string reader) {
    std::error_code ec;
    auto bytes = fs::file_size(file, ec);
    return Json{{"file", file.filename().string()},
                {"reader", std::move(reader)},
                {"bytes", ec ? Json(nullptr) : Json(bytes)},
                {"modified", modified(file)}};
}

// Registered imports first, in register order, then the statement workbook: the order they
// are combined in.
Json files_of(const Workspace& ws) {
    Json out = Json::array();
    for (auto& [file, reader] : accounts::files_and_readers(ws)) out.push_back(file_row(file, std::move(reader)));
    return out;
}

Json how_read(const Workspace& ws) {
    Json out = accounts::describe(ws);
    Json fields = Json::array();
    const Json& columns = out.contains("columns") ? out["columns"] : Json();
    if (columns.is_object())
        for (const tabular::Field& f : tabular::FIELDS()) {
            auto it = columns.find(f.key);
            if (it != columns.end() && it->is_string() && !it->get<std::string>().empty())
                fields.push_back({{"label", f.label}, {"column", *it}});
        }
    out["fields"] = std::move(fields);
    return out;
}

Json platforms() {
    Json out = Json::array();
    for (const auto& [region, profiles] : tabular::profiles_by_region()) {
        Json options = Json::array();
        for (const tabular::Profile* p : profiles)
            options.push_back({{"key", p->key},
                               {"name", p->name},
                               {"confidence", p->confidence},
                               {"note", p->note},
                               {"source", p->source}});
        out.push_back({{"region", region}, {"options", std::move(options)}});
    }
    return out;
}

// Read from the workspace's own database, as the loader folds them in (corporate_actions::fold_recorded).
Json recorded_splits(const Workspace& ws) {
    Json rows = Json::array();
    fs::path file = ws.path("portfolio.sqlite");
    if (!fs::exists(file)) return rows;
    sqlite::Connection db = taxengine::open_db(file);
    for (const corporate_actions::Row& r : corporate_actions::read(db))
        rows.push_back({{"symbol", r.symbol}, {"when_on", r.when_on}, {"wording", r.wording}, {"ratio", r.ratio}});
    return rows;
}

// The owner's answers about transfers, as the engine reads them; none before the database exists.
Json transfer_answers_of(const Workspace& ws) {
    Json rows = Json::array();
    fs::path file = ws.path("portfolio.sqlite");
    if (!fs::exists(file)) return rows;
    sqlite::Connection db = taxengine::open_db(file);
    for (const transfer_answers::Row& r : transfer_answers::read(db))
        rows.push_back({{"symbol", r.symbol}, {"out_on", r.out_on}, {"out_of", r.out_of}, {"quantity", r.quantity},
                        {"answer", r.answer}});
    return rows;
}

// ---- Rendering: every value may be missing or of the wrong kind. ----

using datamap::at;
using datamap::list;
using datamap::num;
using datamap::str;

std::string esc(const Json& j, std::string_view key) { return html_escape(str(j, key)); }

// A part that could not be read carries only its error.
std::optional<std::string> error_of(const Json& part) {
    if (part.is_object() && at(part, "error").is_string()) return str(part, "error");
    return std::nullopt;
}
std::string error_note(const std::string& why) { return "<p class=\"mute\">" + html_escape(why) + "</p>\n"; }

// "1 row" / "3 rows", the count grouped.
std::string count(long long n, std::string_view one, std::string_view many) {
    return grouped(static_cast<double>(n), 0) + " " + std::string(n == 1 ? one : many);
}

// "A", "A and B", "A, B and C".
std::string and_list(const std::vector<std::string>& items) {
    if (items.size() < 2) return items.empty() ? "" : items.front();
    std::vector<std::string> head(items.begin(), items.end() - 1);
    return join(head, ", ") + " and " + items.back();
}

// How a platform is named: its profile's name, else the broker's own spelling.
std::string platform_name(const Json& account) {
    if (const tabular::Profile* p = tabular::PROFILE_BY_KEY(str(account, "profile"))) return p->name;
    return brokers::display_name(str(account, "broker"));
}

std::string loaded_files(const Json& files) {
    if (auto why = error_of(files)) return error_note(*why);
    if (!files.is_array() || files.empty())
        return "<p>No statement found. Put a broker export in the data folder and rebuild.</p>\n";
    std::string out = "<table><thead><tr><th>File</th><th>Read as</th><th>Size</th><th>Exported</th></tr></thead><tbody>";
    for (const Json& f : files) {
        std::string reader = str(f, "reader");
        std::string read_as = reader == MAPPED ? "a table, with the columns you confirmed" : html_escape(reader);
        auto bytes = num(f, "bytes");
        // A small export would read "0.0 MB", as if the file were empty.
        std::string size = !bytes ? MDASH : *bytes > 0 && *bytes < 50000 ? "under 0.1 MB" : fixed(*bytes / 1e6, 1) + " MB";
        std::string when = at(f, "modified").is_string() ? esc(f, "modified") : MDASH;
        out += fmt::format("<tr><td class=\"sym\">{}</td><td>{}</td><td>{}</td><td>{}</td></tr>", esc(f, "file"),
                           read_as, size, when);
    }
    return out + "</tbody></table>\n";
}

// The answer recorded for the transfer `t` lists, or "" when there is none.
std::string answer_to(const Json& t, const Json& answers) {
    auto qty = num(t, "quantity");
    if (!qty || !answers.is_array()) return "";
    for (const Json& a : answers) {
        auto units = num(a, "quantity");
        if (units && std::fabs(*units - *qty) <= transfer_answers::SAME_UNITS && str(a, "symbol") == str(t, "symbol") &&
            str(a, "out_on") == str(t, "out_on") && str(a, "out_of") == str(t, "out_of"))
            return str(a, "answer");
    }
    return "";
}

// "CommSec, 01 May 2024"; the date as given when it is not one.
std::string account_day(const Json& t, std::string_view account, std::string_view day) {
    std::string when = str(t, day);
    auto d = dates::parse_iso_prefix(when);
    return esc(t, account) + ", " + (d ? dates::short_date(*d) : html_escape(when));
}

// One row per listed transfer with the owner's two answers as buttons; the transfer is named by
// the leg that left, as the record keys it.
std::string transfer_answers_table(const Json& transfers, const Json& answers) {
    if (auto why = error_of(answers)) return error_note(*why);
    std::string rows;
    for (std::size_t i = 0; i < transfers.size() && i < TRANSFERS_NAMED; ++i) {
        const Json& t = transfers[i];
        auto qty = num(t, "quantity");
        if (!qty) continue;  // nothing to name it by
        std::string said = answer_to(t, answers);
        std::string state = said == transfer_answers::MOVED      ? "You said it moved between your accounts."
                            : said == transfer_answers::DISPOSAL ? "You said it was a disposal."
                                                                 : "Not answered: treated as moved.";
        auto button = [&](std::string_view answer, std::string_view words) {
            return fmt::format("<button type=\"button\" class=\"showall\" data-answer=\"{}\" aria-pressed=\"{}\">{}</button>",
                               answer, said == answer ? "true" : "false", words);
        };
        std::string forget = said.empty() ? ""
                                          : " <button type=\"button\" class=\"showall\" data-answer=\"\">forget my "
                                            "answer</button>";
        rows += fmt::format(
            "<tr data-symbol=\"{}\" data-out-on=\"{}\" data-out-of=\"{}\" data-quantity=\"{}\"><td class=\"sym\">{}</td>"
            "<td>{}</td><td>{}</td><td class=\"prose\"><span class=\"tx-said\">{}</span> {} {}{}</td></tr>",
            esc(t, "symbol"), esc(t, "out_on"), esc(t, "out_of"), repr(*qty), esc(t, "symbol"),
            account_day(t, "out_of", "out_on"), account_day(t, "into", "in_on"), state,
            button(transfer_answers::MOVED, "moved between my accounts"),
            button(transfer_answers::DISPOSAL, "it was a disposal"), forget);
    }
    if (rows.empty()) return "";
    return "<table class=\"tx-answers\"><thead><tr><th>Holding</th><th>Left</th><th>Arrived</th><th class=\"prose\">"
           "What it was</th></tr></thead><tbody>" +
           rows + "</tbody></table>\n<div id=\"tx-msg\" role=\"status\"></div>\n";
}

std::string combined_findings(const Json& combined, const Json& answers) {
    if (!combined.is_object()) return "";
    std::string out;
    auto dup_txns = num(combined, "duplicate_txns").value_or(0);
    auto dup_cash = num(combined, "duplicate_cash").value_or(0);
    long long dropped = static_cast<long long>(dup_txns + dup_cash);
    if (dropped > 0)
        out += fmt::format(
            "<p><b>{} dropped.</b> Overlapping exports of one account share rows, and a row both of them carry "
            "is one event, so it is kept once. Rows in different accounts are never treated as duplicates: two "
            "accounts can make the same trade on the same day.</p>\n",
            count(dropped, "duplicate row was", "duplicate rows were"));
    const Json& shared = list(combined, "shared_symbols");
    if (!shared.empty()) {
        std::vector<std::string> named;
        for (std::size_t i = 0; i < shared.size() && i < SHARED_NAMED; ++i) {
            std::vector<std::string> names;
            for (const Json& a : list(shared[i], "accounts")) names.push_back(html_escape(str(a)));
            named.push_back(fmt::format("{} ({})", esc(shared[i], "symbol"), and_list(names)));
        }
        if (shared.size() > SHARED_NAMED) named.push_back(fmt::format("{} more", shared.size() - SHARED_NAMED));
        out += fmt::format(
            "<p><b>{} in more than one account:</b> {}. That is the reason to read the accounts together: a holding "
            "split between brokers is one holding to the tax rules, which pool its parcels, and a sale at one broker "
            "is weighed against purchases at the other.</p>\n",
            count(static_cast<long long>(shared.size()), "holding is", "holdings are"), join(named, ", "));
    }
    const Json& transfers = list(combined, "transfers");
    if (!transfers.empty()) {
        out += "<div class=\"alert\"><h3>These look like the same holding moving between your accounts</h3><ul>";
        for (std::size_t i = 0; i < transfers.size() && i < TRANSFERS_NAMED; ++i) {
            const Json& t = transfers[i];
            auto qty = num(t, "quantity");
            std::string units = qty ? fixed(*qty, 4) : std::string(DASH);
            out += fmt::format("<li>{0} {1} left {2} on {3} and {0} arrived at {4} on {5}</li>", units, esc(t, "symbol"),
                               esc(t, "out_of"), esc(t, "out_on"), esc(t, "into"), esc(t, "in_on"));
        }
        out += "</ul><p>Only you know whether each was a transfer, which carries the first cost and purchase date "
               "over and books nothing, or a disposal in one account and a new purchase in the other. Until you "
               "answer, each is treated as a transfer; your answer reaches the tax figures at once.</p>";
        out += transfer_answers_table(transfers, answers) + "</div>\n";
    }
    return out;
}

std::string read_together(const Json& accounts, const Json& combined, const Json& answers) {
    if (auto why = error_of(accounts)) return error_note(*why);
    if (!accounts.is_array() || accounts.size() < 2) return "";
    std::string out =
        "<h3 class=\"sub2\">Accounts being read together</h3><table><thead><tr><th>Name</th><th>Platform</th>"
        "<th>Currency</th><th>Rows</th><th>File</th></tr></thead><tbody>";
    std::set<std::string> currencies;
    std::string first;
    for (const Json& a : accounts) {
        bool present = at(a, "present") != Json(false);
        if (present && !str(a, "currency").empty()) currencies.insert(str(a, "currency"));
        if (present && first.empty()) first = str(a, "name");
        auto rows = num(a, "rows");
        out += fmt::format("<tr><td class=\"sym\">{}</td><td>{}</td><td>{}</td><td>{}</td><td class=\"prose\">{}{}</td></tr>",
                           esc(a, "name"), html_escape(platform_name(a)), esc(a, "currency"),
                           rows ? grouped(*rows, 0) : MDASH, esc(a, "file"), present ? "" : " \xE2\x80\x94 file missing");
    }
    out += "</tbody></table>\n";
    if (combined.is_object()) {
        out += combined_findings(combined, answers);
    } else if (currencies.size() > 1) {
        out += fmt::format(
            "<div class=\"alert\"><h3>These accounts are in different currencies</h3><p>They are not combined: adding "
            "them would sum different kinds of money, and Brelvik never converts one account into another's "
            "currency. The pages show the first one, {}, on its own.</p></div>\n",
            html_escape(first));
    }
    return out;
}

std::string not_read(const Json& left_out) {
    if (!left_out.is_array() || left_out.empty()) return "";
    std::string out = "<div class=\"alert\"><h3>Not everything could be read</h3><ul>";
    for (const Json& why : left_out) out += "<li>" + html_escape(str(why)) + "</li>";
    return out + "</ul></div>\n";
}

std::string platform_options(const Json& platforms) {
    std::string out;
    if (!platforms.is_array()) return out;
    for (const Json& region : platforms) {
        out += fmt::format("<optgroup label=\"{}\">", esc(region, "region"));
        for (const Json& p : list(region, "options"))
            out += fmt::format("<option value=\"{}\">{}</option>", esc(p, "key"), esc(p, "name"));
        out += "</optgroup>";
    }
    return out;
}

// The sample account's own line: a way to take it away while it is shown, a way to try it while
// nothing is loaded. The shell's script posts either button.
std::string sample_note(const Json& data) {
    const Json& sample = at(data, "sample");
    if (sample.is_boolean() && sample.get<bool>())
        return "<div class=\"sampleline\"><p><b>This is the sample account.</b> Its statement and every figure built "
               "from it are made up; your own files are not touched while it is shown.</p><p><button type=\"button\" "
               "class=\"showall\" data-sample=\"remove\">Remove the sample account</button> <span class=\"samplemsg\" "
               "role=\"status\"></span></p></div>\n";
    const Json& files = at(data, "files");
    if (!files.is_array() || !files.empty()) return "";
    return "<div class=\"sampleline\"><p>Not ready to upload yours? A made-up account fills every page, marked as a "
           "sample, until you remove it.</p><p><button type=\"button\" class=\"showall\" data-sample=\"load\">Try it "
           "with a sample account</button> <span class=\"samplemsg\" role=\"status\"></span></p></div>\n";
}

std::string upload_section(const Json& platforms) {
    std::string out =
        "<section id=\"a-upload\"><h2>Upload a statement</h2>\n<p class=\"lede\">Your file is read and checked before "
        "it replaces anything. A file that cannot be read leaves the current statement as it is, and either way the "
        "previous statement stays beside the new one.</p>\n";
    out += "<div class=\"uppick\"><label for=\"platform\">Which platform is this from?</label> <select id=\"platform\">"
           "<option value=\"\">I\xE2\x80\x99ll let Brelvik work it out</option>" +
           platform_options(platforms) + "</select>";
    if (auto why = error_of(platforms)) out += error_note(*why);
    out += "<p class=\"mute\">Optional. It pre-fills the column names, the date order and whether prices are in pence "
           "\xE2\x80\x94 you still confirm everything before anything is imported.</p></div>\n";
    out += "<div id=\"drop\" class=\"drop\" tabindex=\"0\" role=\"button\" aria-label=\"Upload a statement\"><div "
           "class=\"drop-in\"><p><b>Drop your statement here</b></p><p><label for=\"fileinput\" class=\"fake-link\">or "
           "choose a file</label><input type=\"file\" id=\"fileinput\" hidden "
           "accept=\".xlsx,.xls,.xlsm,.csv,.tsv,.txt\"></p><p class=\"mute\">.xlsx export, up to 40 MB. Nothing leaves "
           "this computer.</p></div></div>\n<div id=\"upstatus\" class=\"upstatus\" hidden></div>\n</section>\n";
    return out;
}

// The list itself is drawn by the page script from /api/data, so it is never older than the
// folder it describes.
std::string yours_section() {
    return "<section id=\"a-yours\"><h2>What is held about you, and getting rid of it</h2>\n<p class=\"lede\">"
           "Everything below is yours. Delete any of it, or all of it. Some of it cannot be rebuilt and some of it can "
           "\xE2\x80\x94 each row says which, before you decide rather than after. <b>Pages going blank is "
           "expected</b>, not a fault: if you want Brelvik to hold nothing about your money, deleting your statement "
           "is how.</p>\n<div id=\"ownedfiles\">Loading\xE2\x80\xA6</div>\n<div class=\"dactions\"><button "
           "type=\"button\" class=\"showall\" data-download=\"data\" data-dl-label=\"Packaging everything you "
           "have given us\">Download everything</button> <button type=\"button\" class=\"showall danger\" "
           "id=\"wipeall\">Delete everything</button></div>\n<div id=\"delstatus\" class=\"upstatus\" "
           "hidden></div>\n<p class=\"mute\">Shared reference data \xE2\x80\x94 exchange rates, the world map, "
           "central bank decisions \xE2\x80\x94 is never deleted by this. It is public, identical for everyone, and "
           "contains nothing about you.</p>\n</section>\n";
}

std::string howread_section(const Json& how) {
    std::string out = "<section id=\"a-howread\"><h2>How your file was read</h2>\n";
    if (auto why = error_of(how)) return out + error_note(*why) + "</section>\n";
    std::string kind = str(how, "kind");
    if (kind == "mapped") {
        auto rows = num(how, "rows").value_or(0);
        auto skipped = static_cast<long long>(num(how, "skipped").value_or(0));
        out += fmt::format("<p>{} was read as a table, using the columns you confirmed. {} in {}.", esc(how, "file"),
                           count(static_cast<long long>(rows), "row", "rows"), esc(how, "currency"));
        if (skipped > 0)
            out += " " + count(skipped, "row", "rows") +
                   (skipped == 1 ? " could not be read and was left out." : " could not be read and were left out.");
        out += "</p>\n";
        const Json& fields = list(how, "fields");
        if (!fields.empty()) {
            out += "<table><thead><tr><th>Brelvik needs</th><th>Your column</th></tr></thead><tbody>";
            for (const Json& f : fields)
                out += fmt::format("<tr><td>{}</td><td>{}</td></tr>", esc(f, "label"), esc(f, "column"));
            out += "</tbody></table>\n";
        }
        out += "<p>To change any of this, upload the same file again \xE2\x80\x94 the mapping screen reopens and nothing "
               "is replaced until you confirm it.</p>\n";
    } else if (auto reader = brokers::BY_KEY().find(kind); reader != brokers::BY_KEY().end()) {
        out += fmt::format(
            "<p>{} was read by Brelvik\xE2\x80\x99s {} reader, which knows that format directly \xE2\x80\x94 there "
            "were no columns to confirm.</p>\n",
            esc(how, "file"), html_escape(reader->second->name));
    } else {
        out += "<p>Nothing is loaded, so there is nothing to describe yet.</p>\n";
    }
    return out + "</section>\n";
}

std::string splits_table(const Json& rows) {
    if (auto why = error_of(rows)) return error_note(*why);
    if (!rows.is_array() || rows.empty())
        return "<p>Nothing recorded. If your holdings look right, there is nothing to do here.</p>\n";
    std::string out = "<table><thead><tr><th>Holding</th><th>Took effect</th><th>Ratio</th><th>Multiplier</th>"
                      "<th></th></tr></thead><tbody>";
    for (const Json& r : rows) {
        std::string when = str(r, "when_on");
        auto day = dates::parse_iso_prefix(when);
        auto ratio = num(r, "ratio");
        out += fmt::format(
            "<tr><td class=\"sym\">{}</td><td>{}</td><td>{}</td><td>{}</td><td><button type=\"button\" "
            "class=\"showall danger\" data-remove=\"{}|{}\">Remove</button></td></tr>",
            esc(r, "symbol"), day ? dates::short_date(*day) : html_escape(when), esc(r, "wording"),
            ratio ? "\xC3\x97" + repr(*ratio) : MDASH, esc(r, "symbol"), html_escape(when.substr(0, 10)));
    }
    return out + "</tbody></table>\n";
}

std::string splits_form(const Json& symbols) {
    std::string holding;
    if (symbols.is_array() && !symbols.empty()) {
        holding = "<select id=\"ca-symbol\" name=\"symbol\"><option value=\"\">Choose\xE2\x80\xA6</option>";
        for (const Json& s : symbols) holding += fmt::format("<option>{}</option>", html_escape(str(s)));
        holding += "</select>";
    } else {
        holding = "<input id=\"ca-symbol\" name=\"symbol\" maxlength=\"24\" placeholder=\"CBA\" autocomplete=\"off\">";
    }
    return "<form id=\"ca-form\" class=\"thesis\"><label for=\"ca-symbol\">Holding</label>" + holding +
           "<label for=\"ca-date\">Date it took effect</label><input id=\"ca-date\" name=\"when_on\" "
           "placeholder=\"2023-09-15\" autocomplete=\"off\"><label for=\"ca-ratio\">Ratio, as the notice words "
           "it</label><input id=\"ca-ratio\" name=\"ratio\" placeholder=\"2 for 1\" autocomplete=\"off\"><div><button "
           "type=\"submit\" class=\"showall\">Record it</button></div><div id=\"ca-msg\" role=\"status\"></div></form>\n";
}

std::string splits_section(const Json& splits) {
    std::string out =
        "<section id=\"a-corp\"><h2>Splits your file could not tell us about</h2>\n<p class=\"lede\">A share split "
        "moves no money and places no order, so no row of a plain export carries it \xE2\x80\x94 and a holding "
        "showing the wrong number of units is almost always why. A 2-for-1 split halves the cost base per unit and "
        "doubles the position, while the acquisition date stays, so the twelve-month clock is not reset.</p>\n";
    if (auto why = error_of(splits)) return out + error_note(*why) + "</section>\n";
    if (at(splits, "loaded") != Json(true))
        return out + "<p>Nothing to record against yet. Upload a statement first.</p>\n</section>\n";
    const Json& problems = list(splits, "problems");
    if (!problems.empty()) {
        out += "<div class=\"alert\"><h3>Something is holding a negative number of units</h3><ul>";
        for (const Json& p : problems) out += "<li>" + html_escape(str(p)) + "</li>";
        out += "</ul><p>A split is the usual cause: the units changed and the export has no row saying so, because no "
               "money moved and no order was placed.</p></div>\n";
    }
    out += splits_table(at(splits, "rows"));
    out += splits_form(at(splits, "symbols"));
    out += "<p class=\"mute\">Write the ratio as the notice words it: \xE2\x80\x9C" "2 for 1\xE2\x80\x9D when two units "
           "came for every one held, \xE2\x80\x9C" "1 for 50\xE2\x80\x9D for a consolidation. Asking for a multiplier "
           "would make you do the division, and an inverted ratio is a hundredfold error.</p>\n";
    return out + "</section>\n";
}

std::string established(const Json& p) {
    std::string words = str(p, "confidence") == "verified" ? "read from a real export" : "from the platform\xE2\x80\x99s published format";
    std::string source = str(p, "source");
    // Only a web address becomes a link; a source described in words stays words.
    if (is_web_address(source))
        return fmt::format("<a class=\"cite\" href=\"{}\" target=\"_blank\" rel=\"noopener noreferrer\">{}</a>",
                           html_escape(source), words);
    return words;
}

std::string supported_section(const Json& platforms) {
    std::string out =
        "<section id=\"a-supported\"><h2>What can be read</h2>\n<p class=\"lede\">Any spreadsheet or CSV of "
        "transactions can be read, as long as each row has a trade date, a symbol, a quantity and a price per unit. "
        "Its headings are proposed as a mapping, and you confirm that before anything is saved.</p>\n<p class=\"lede\">"
        "A holdings summary alone is not enough: it says what you hold, not what you paid or when. Export the "
        "transactions.</p>\n<p class=\"mute\">.xlsx, .xls, .xlsm, .csv and .txt, up to 40 MB.</p>\n<h3 "
        "class=\"sub2\">Platforms Brelvik already knows</h3>\n<p>For these the column headings are known in advance, so "
        "the mapping arrives filled in and you are checking it rather than building it.</p>\n";
    if (auto why = error_of(platforms)) return out + error_note(*why) + "</section>\n";
    out += "<table><thead><tr><th>Platform</th><th class=\"prose\">Worth knowing</th><th class=\"prose\">Established "
           "from</th></tr></thead><tbody>";
    if (platforms.is_array())
        for (const Json& region : platforms) {
            out += "<tr class=\"grp\"><td colspan=\"3\">" + esc(region, "region") + "</td></tr>";
            for (const Json& p : list(region, "options"))
                out += fmt::format("<tr><td class=\"sym\">{}</td><td class=\"prose\">{}</td><td class=\"prose\">{}</td></tr>",
                                   esc(p, "name"), esc(p, "note"), established(p));
        }
    return out + "</tbody></table>\n</section>\n";
}

}  // namespace

Json gather(const Workspace& ws) {
    Json data;
    data["files"] = attempt("The statement", [&] { return files_of(ws); });
    data["accounts"] = attempt("The import register", [&] { return accounts::describe_all(ws); });
    data["howread"] = attempt("How the statement was read", [&] { return how_read(ws); });
    data["platforms"] = attempt("The list of known platforms", [] { return platforms(); });

    Json splits = Json::object();
    data["combined"] = nullptr;
    try {
        accounts::Loaded loaded = quiet([&] { return accounts::load_all(false, true, ws); });
        splits["loaded"] = loaded.ledger.has_value();
        splits["left_out"] = loaded.left_out;
        Json symbols = Json::array();
        Json problems = Json::array();
        if (loaded.ledger) {
            if (auto combined = consolidate::info(*loaded.ledger)) {
                // The account of every transaction: nothing the page shows, and as long as the log.
                combined->erase("origin");
                data["combined"] = std::move(*combined);
            }
            for (const auto& [symbol, position] : loaded.ledger->positions()) symbols.push_back(symbol);
            for (const std::string& p : loaded.ledger->problems())
                if (lower(p).find("corporate action") != std::string::npos) problems.push_back(p);
        }
        splits["symbols"] = std::move(symbols);
        splits["problems"] = std::move(problems);
        splits["rows"] = attempt("The recorded splits", [&] { return recorded_splits(ws); });
        data["transfer_answers"] = attempt("Your answers about transfers", [&] { return transfer_answers_of(ws); });
    } catch (...) {
        splits = failed("The account", std::current_exception());
    }
    data["splits"] = std::move(splits);
    data["sample"] = ws.user_root == workspace::SAMPLE().user_root;
    return data;
}

std::string render(const Json& data) {
    static const std::vector<std::pair<std::string, std::string>> SECTIONS = {
        {"a-current", "Loaded"},         {"a-upload", "Upload"}, {"a-yours", "Your data"},
        {"a-howread", "How it was read"}, {"a-corp", "Splits"},  {"a-supported", "What can be read"}};
    std::string page = webshell::page_header("Accounts", "Your statement, what has been built from it, and how to remove it.",
                                  "accounts");
    page += "<p class=\"lede\">Everything on every other page is derived from the statement below. Nothing is typed "
            "in, and nothing is estimated.</p>\n";

    page += "<section id=\"a-current\"><h2>What is loaded</h2>\n" + sample_note(data) + loaded_files(at(data, "files"));
    page += not_read(at(at(data, "splits"), "left_out"));
    page += read_together(at(data, "accounts"), at(data, "combined"), at(data, "transfer_answers")) + "</section>\n";
    page += upload_section(at(data, "platforms"));
    page += yours_section();
    page += howread_section(at(data, "howread"));
    page += splits_section(at(data, "splits"));
    page += supported_section(at(data, "platforms"));
    std::string scripts = "<script>" + std::string(web::file("accounts.js")) + "</script>\n";
    return webshell::page({.title = webshell::titled("Accounts"), .css = web::file("accounts.css"),
                           .active = "accounts.html", .sections = SECTIONS, .content = page, .scripts = scripts});
}

serve::Extension routes() {
    return [](serve::PageServer& server) {
        auto page = [](const http::Request&, http::Response& res) { serve::html(res, 200, render(gather())); };
        // Gathering reads the data folder and loads the account: never on the event loop.
        auto waits = [](const http::Request&) { return true; };
        for (const char* path : {"/accounts", "/accounts.html"}) server.http().get(path, page, waits);
    };
}

}  // namespace brelvik::accounts_page
