#include "pages/settings_page.hpp"

#include <exception>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/text.hpp"
#include "frame/http_server.hpp"
#include "pages/support.hpp"
#include "present/levels.hpp"
#include "present/webshell.hpp"
#include "tax/jurisdiction.hpp"
#include "web/embedded.hpp"

namespace brelvik::settings_page {

using http::Request;
using http::Response;

namespace {

constexpr std::string_view DASH = "\xE2\x80\x94";  // em dash

// ---- Reading the form ----

// A flag as a person or a script may send one: true, 1, "1", "true", "yes", "on".
bool flag(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) {
        std::string t = lower(trim(v.get_ref<const std::string&>()));
        return !(t.empty() || t == "0" || t == "false" || t == "no" || t == "off");
    }
    return false;
}

// ---- Rendering: every value may be missing or of the wrong kind. ----

using datamap::at;
using datamap::list;
using datamap::str;
using datamap::yes;

std::string esc(const Json& j, std::string_view key) { return html_escape(str(j, key)); }

std::string level_section(const Json& data) {
    std::string out =
        "<section id=\"set-level\"><h2>Your level</h2>\n<p class=\"lede\">This changes the order things come in, how "
        "much is on screen at once, and whether terms are explained where they appear. <b>It never changes which "
        "figures exist.</b> Every page carries a control to show everything at full density, and you can change this "
        "at any time.</p>\n<div class=\"lvlgrid\">";
    for (const Json& l : list(data, "levels")) {
        bool on = yes(l, "on");
        out += fmt::format("<div class=\"lvl{}\" data-level=\"{}\"><h3>{}</h3><ul class=\"obs\">", on ? " lvl-on" : "",
                           esc(l, "key"), esc(l, "name"));
        for (const Json& e : list(l, "examples"))
            if (e.is_string()) out += "<li>\xE2\x80\x9C" + html_escape(e.get<std::string>()) + "\xE2\x80\x9D</li>";
        out += fmt::format(
            "</ul><p>{}</p><button type=\"button\" class=\"showall lvlpick\" data-pick=\"{}\"{}>{}</button></div>",
            esc(l, "blurb"), esc(l, "key"), on ? " aria-pressed=\"true\"" : "", on ? "Current" : "Use this");
    }
    return out + "</div>\n</section>\n";
}

std::string where_section(const Json& data) {
    std::string out =
        "<section id=\"set-where\"><h2>Where you file</h2>\n<p class=\"lede\">This setting affects only the tax pages. "
        "Every other page measures your account rather than your return, and that is the same arithmetic wherever "
        "you are.</p>\n";
    std::string statement = str(data, "statement");
    if (statement.empty())
        out += "<p class=\"stub-flag\"><b>Not set.</b> Until you answer this, the tax pages stay off \xE2\x80\x94 showing "
               "you a tax position computed under the wrong country\xE2\x80\x99s rules would be worse than showing you "
               "none.</p>\n";
    else
        out += "<p class=\"stub-flag\">" + html_escape(statement) + "</p>\n";

    out += "<p class=\"jrow\"><label for=\"jpick\">I file my tax return in</label> <select id=\"jpick\"><option "
           "value=\"\">Choose\xE2\x80\xA6</option>";
    for (const Json& p : list(data, "places")) {
        std::string name = esc(p, "name");
        if (!yes(p, "supported")) name += " \xE2\x80\x94 tax pages off";
        if (yes(p, "suggested")) name += " (matches your account currency)";
        out += fmt::format("<option value=\"{}\"{}>{}</option>", esc(p, "key"), yes(p, "selected") ? " selected" : "",
                           name);
    }
    out += "</select> <span id=\"jnote\" role=\"status\"></span></p>\n";

    out += "<h3 class=\"sub2\">Why the answer matters</h3>\n<table><thead><tr><th>Country</th><th>Tax year ends</th>"
           "<th>Rules held</th><th class=\"prose\">Worth knowing</th></tr></thead><tbody>";
    for (const Json& p : list(data, "places")) {
        // "Somewhere else" is no country: it has no year, no rules and nothing to say.
        if (str(p, "key") == "XX") continue;
        std::string year = str(p, "year_end");
        out += fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td class=\"prose\">{}</td></tr>", esc(p, "name"),
                           year.empty() ? std::string(DASH) : html_escape(year), yes(p, "supported") ? "yes" : "no",
                           esc(p, "note"));
    }
    out += "</tbody></table>\n<p class=\"mute\">Adding a second country is a second tax engine, not a setting: the "
           "parcel rules, the year boundary and the treatment of a loss all differ. Saying which one you need is the "
           "most useful thing you can tell us.</p>\n</section>\n";
    return out;
}

// "Brelvik problem report" as a mailto: query value.
std::string subject_query() {
    std::string out;
    for (char c : std::string_view(support::SUBJECT)) out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
}

std::string support_section(const Json& data) {
    std::string out =
        "<section id=\"set-support\"><h2>Report a problem, or suggest something</h2>\n<p class=\"lede\">Nothing here "
        "is sent by itself. The button builds a report on this machine and shows you every line of it; it reaches "
        "anyone only when you copy it into your own email. It carries the shape of things \xE2\x80\x94 which broker, "
        "how many rows, the last lines of the log \xE2\x80\x94 and no figures and no holdings\xE2\x80\x99 "
        "values.</p>\n<label for=\"supmsg\">What happened, or what you wish existed</label>\n<textarea id=\"supmsg\" "
        "rows=\"4\" spellcheck=\"true\" placeholder=\"In your own words. What you did, what you expected, what you "
        "saw.\"></textarea>\n<p class=\"suprow\"><button type=\"button\" id=\"supmake\" class=\"showall\">Prepare the "
        "report</button> <button type=\"button\" id=\"supcopy\" class=\"showall\" hidden>Copy it</button> ";
    std::string email = str(data, "email");
    if (email.empty())
        out += "<span class=\"mute\">the address to send it to is on the website\xE2\x80\x99s support page</span>";
    else
        out += fmt::format("<a id=\"supmail\" href=\"mailto:{}?subject={}\">email {}</a>", html_escape(email),
                           subject_query(), html_escape(email));
    out += "</p>\n<p id=\"supnote\" class=\"mute\" role=\"status\"></p>\n<pre id=\"supout\" hidden></pre>\n</section>\n";
    return out;
}

// ---- The routes ----

void refuse(Response& res, int status, const std::string& why) {
    serve::json(res, status, Json{{"ok", false}, {"error", why}});
}

}  // namespace

Json state() {
    const auto& level = levels::current();
    std::optional<jurisdiction::Place> place = jurisdiction::current();
    return Json{{"ok", true},
                {"level", level.key},
                {"name", level.name},
                {"density", level.density},
                {"chosen", levels::chosen()},
                {"show_all", levels::show_all()},
                {"jurisdiction", place ? place->key : ""},
                {"jurisdiction_name", place ? place->name : ""},
                {"tax_applies", jurisdiction::tax_applies()}};
}

Json apply(const Json& change) {
    Json wrote{{"display", false}, {"jurisdiction", false}};
    if (!change.is_object()) return wrote;
    // Every refusal comes before any write, so a refused request changes nothing at all.
    Json display = Json::object();
    if (auto it = change.find("level"); it != change.end())
        display["level"] = levels::known_level(it->is_string() ? it->get<std::string>() : it->dump()).key;
    if (auto it = change.find("jurisdiction"); it != change.end()) {
        jurisdiction::set_to(it->is_string() ? it->get<std::string>() : it->dump());
        wrote["jurisdiction"] = true;
    }
    if (auto it = change.find("show_all"); it != change.end()) display["show_all"] = flag(*it);
    if (!display.empty()) {
        // One write for both, so the level and show-everything never disagree on disk.
        levels::write(display);
        wrote["display"] = true;
    }
    return wrote;
}

Json gather() {
    Json data;
    Json levels_list = Json::array();
    const std::string_view in_force = levels::current().key;
    for (const levels::Level& l : levels::LEVELS)
        levels_list.push_back({{"key", l.key},
                               {"name", l.name},
                               {"examples", l.examples},
                               {"blurb", l.blurb},
                               {"on", l.key == in_force}});
    data["levels"] = std::move(levels_list);

    std::optional<jurisdiction::Place> place = jurisdiction::current();
    data["statement"] = place ? jurisdiction::statement() : "";
    // A suggestion is offered only while nothing is set, and never applied.
    std::optional<jurisdiction::Place> suggested;
    if (!place) suggested = jurisdiction::suggestion();
    Json places = Json::array();
    for (const jurisdiction::Place& p : jurisdiction::PLACES())
        places.push_back({{"key", p.key},
                          {"name", p.name},
                          {"year_end", p.year_end},
                          {"supported", p.supported},
                          {"note", p.note},
                          {"selected", place && place->key == p.key},
                          {"suggested", suggested && suggested->key == p.key}});
    data["places"] = std::move(places);
    data["email"] = support::address();
    return data;
}

std::string render(const Json& data) {
    static const std::vector<std::pair<std::string, std::string>> SECTIONS = {
        {"set-level", "Detail"}, {"set-where", "Where you file"}, {"set-support", "Report a problem"}};
    std::string page = webshell::page_header("Settings", "How much detail to show, and which country's tax rules apply to you.",
                                  "settings");
    page += level_section(data);
    page += where_section(data);
    page += support_section(data);
    std::string scripts = "<script>" + std::string(web::file("settings.js")) + "</script>\n";
    return webshell::page({.title = webshell::titled("Settings"), .css = web::file("settings.css"),
                           .active = "settings.html", .sections = SECTIONS, .content = page, .scripts = scripts});
}

serve::Extension routes() {
    return [](serve::PageServer& server) {
        // The page asks the account for a suggestion, and every route here reads or writes the
        // owner's files: none of them runs on the event loop.
        auto waits = [](const Request&) { return true; };

        auto page = [](const Request&, Response& res) { serve::html(res, 200, render(gather())); };
        for (const char* path : {"/settings", "/settings.html"}) server.http().get(path, page, waits);

        server.http().get("/api/settings", [](const Request&, Response& res) { serve::json(res, 200, state()); }, waits);

        auto change = [&server](const Request& req, Response& res) {
            if (!serve::json_body(req))
                return refuse(res, 400,
                              "Settings are sent as JSON, and this request was not JSON, so nothing was changed. "
                              "Reload the page and choose again.");
            // Nothing sent, or text that is not JSON, is an empty change: the answer is the settings as they are.
            Json form = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
            Json wrote;
            try {
                std::lock_guard lock(server.writes());
                wrote = apply(form);
            } catch (...) {
                auto failure = std::current_exception();
                if (kind_of(failure) == "ValueError") return refuse(res, 400, message_of(failure));
                log_fault("Changing the settings", failure);
                return refuse(res, 500, kind_of(failure));
            }
            // The tax and portfolio pages were built under the old rules; the next visit builds them anew.
            if (wrote["jurisdiction"] == Json(true)) server.cache().invalidate({"tax", "portfolio"});
            // The cached pages carry the level in their body tag: rendered again from their stored
            // data, they follow the new level without rebuilding anything.
            if (wrote["display"] == Json(true)) server.cache().rerender();
            serve::json(res, 200, state());
        };
        server.http().post("/api/settings", change, MAX_SETTINGS_BODY, waits);

        server.http().get("/api/support", [](const Request&, Response& res) {
            serve::json(res, 200, Json{{"ok", true}, {"text", support::report_or_failure()}, {"email", support::address()}});
        }, waits);
    };
}

}  // namespace brelvik::settings_page
