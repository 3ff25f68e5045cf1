/*
 * Builds every HTML page as one string from fixed parts: the navigation tables, a head with the
 * inline stylesheet, an early theme script and the glossary, then the drawer and sticky bar with
 * the level bar, the sample band and the scripts. page() assembles them by calling head_with, nav,
 * sample_band and back_to_top in that order; the other functions are pieces a page may also place
 * in its own content. The navigation tables and the combined script bundle are function-local
 * statics, built on first call and shared by every page. If the glossary or the display level
 * cannot be read, the failure is logged and the page is still produced without that part.
 */
#include "present/webshell.hpp"

#include <fmt/format.h>

#include "core/json.hpp"
#include "core/paths.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "present/glossary.hpp"
#include "present/levels.hpp"
#include "web/embedded.hpp"

namespace brelvik::webshell {

namespace {

// The About entries are kept out of GROUPS, so nav draws them only in the drawer, after the other
// groups, and never in the sticky bar's group strip.
const std::vector<NavEntry>& about() {
    static const std::vector<NavEntry> entries = {
        {"sources.html", "Sources", "Sources", "Where every figure comes from", true},
        {"settings.html", "Settings", "Settings", "How much to show", true},
    };
    return entries;
}

// One drawer link. The file, label and description are escaped, the active page gets aria-current,
// and an unbuilt entry gets the class that dims it. nav builds the bar's links the same way, but
// they show only the label and carry the description as a tooltip.
std::string entry_link(const NavEntry& e, std::string_view active) {
    std::string attrs = fmt::format("href=\"{}\"", html_escape(e.file));
    if (e.file == active) attrs += " aria-current=\"page\"";
    if (!e.built) attrs += " class=\"soon\"";
    return fmt::format("<a {}><b>{}</b><span>{}</span></a>", attrs, html_escape(e.label), html_escape(e.description));
}

}  // namespace

// Built once, on first call. This order is the drawer's order. The first group is what nav shows
// in the bar when the active file is in no group.
const std::vector<NavGroup>& GROUPS() {
    static const std::vector<NavGroup> groups = {
        {"Yours",
         {{"overview.html", "Overview", "Overview", "Your position, the market, and what is scheduled"},
          {"portfolio.html", "Portfolio", "Your Portfolio", "Your holdings, performance and contribution"},
          {"behaviour.html", "Behaviour", "Behaviour", "Which of your habits made money, and which cost you"},
          {"costs.html", "Costs", "Costs", "What this account has actually paid, over its whole life"},
          {"tax.html", "Tax", "Your Tax Position", "Capital gains, parcel by parcel, ready to file"},
          {"accounts.html", "Accounts", "Accounts", "Your statement, and what can be read"}}},
        {"The World",
         {{"markets.html", "Markets", "Markets Today", "Live sentiment across the areas you hold"},
          {"economy.html", "Economy", "The Economy", "Yield curves, inflation, growth, currency"},
          {"atlas.html", "Atlas", "Atlas", "The world, country by country"},
          {"policy.html", "Policy", "Policy Watch", "Rates, scheduled decisions and your exposure"}}},
    };
    return groups;
}

const std::map<std::string, std::string>& TITLES() {
    // Filled from GROUPS on first call. Each assignment overwrites, so a file listed twice would
    // keep the later entry's title.
    static const std::map<std::string, std::string> titles = [] {
        std::map<std::string, std::string> out;
        for (const auto& g : GROUPS())
            for (const auto& e : g.entries) out[e.file] = e.title;
        return out;
    }();
    return titles;
}

// Only `title` is escaped, and BRAND is appended as it is. The result is HTML, so escaping it
// again would show the entities as literal text.
std::string titled(std::string_view title) { return html_escape(title) + " &middot; " + std::string(BRAND); }

// Falls back to an empty object, so the script element is always written and the page script
// always finds the global set, even when payload() throws.
std::string glossary_script() {
    Json terms = Json::object();
    try {
        terms = glossary::payload();
    } catch (...) {
        // Without the glossary a page simply has no hover definitions, never a failed page.
        log_fault("Reading the glossary", std::current_exception());
    }
    return glossary_element(terms);
}

std::string glossary_element(const Json& terms) {
    // json_for_script escapes < > & and the two script line ends, so no definition can close
    // the element or end the statement early.
    return "<script>window.BRELVIK_GLOSSARY=" + json_for_script(terms) + ";</script>";
}

namespace {

// Shared by head() and page(). A given `body_attrs` replaces the display level's attributes
// entirely, and the levels are then never read; an empty view gives a bare body tag.
std::string head_with(std::string_view title, std::string_view extra_css, std::optional<std::string_view> body_attrs) {
    std::string out;
    // The extra 2048 covers the fixed markup around the two stylesheets, so most of the appends
    // below fit without growing the buffer.
    out.reserve(SHELL_CSS().size() + extra_css.size() + 2048);
    out += "<!doctype html>\n<html lang=\"en\"><head>\n<meta charset=\"utf-8\">\n"
           "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
    out += title;
    out += "</title>\n"
           // Before any style: the stored theme is on the root when the first frame paints.
           "<script>try{var t=localStorage.getItem(\"brelvik.theme\");"
           "if(t===\"dark\"||t===\"light\")document.documentElement.setAttribute(\"data-theme\",t);}catch(e){}"
           "</script>\n"
           "<link rel=\"icon\" href=\"/favicon.svg\" type=\"image/svg+xml\">\n"
           "<link rel=\"manifest\" href=\"/manifest.webmanifest\">\n"
           "<meta name=\"mobile-web-app-capable\" content=\"yes\">\n"
           "<meta name=\"apple-mobile-web-app-title\" content=\"Brelvik\">\n"
           "<meta name=\"theme-color\" content=\"#14161A\">\n"
           "<link rel=\"stylesheet\" href=\"/static/fonts.css\">\n<style>\n";
    out += SHELL_CSS();
    out += extra_css;
    out += "</style>\n";
    // The glossary global is assigned while the head is parsed, so it is set before any script in
    // the body runs, the shell's included.
    out += glossary_script();
    out += "\n</head>\n<body";
    if (body_attrs) {
        out += *body_attrs;
    } else {
        try {
            out += levels::body_attrs();
        } catch (...) {
            // Without the level settings the page is the plain default, never a failed page.
            log_fault("Reading the display level", std::current_exception());
        }
    }
    out += ">\n";
    return out;
}

}  // namespace

std::string head(std::string_view title, std::string_view extra_css) { return head_with(title, extra_css, std::nullopt); }

std::string page(const Page& p) {
    std::string out = head_with(p.title, p.css, p.body_attrs);
    out += nav(p.active, p.sections);
    out += sample_band();
    // Sizes the buffer once for everything that follows nav: the content, the page's scripts, both
    // shared scripts and about 256 bytes of fixed markup.
    out.reserve(out.size() + p.content.size() + p.scripts.size() + BASE_JS().size() + SHELL_JS().size() + 256);
    out += "<div class=\"wrap\">";
    out += p.content;
    out += "</div>\n";
    out += back_to_top();
    // The helpers' element ends without a line break of its own, so the page reads, outside its
    // scripts, as it did before the helpers were shared.
    out += "<script>";
    out += BASE_JS();
    out += "</script>";
    // The page's own elements go in as given, unescaped and with no wrapper, so each must be a
    // complete script element.
    out += p.scripts;
    out += "<script>";
    out += SHELL_JS();
    out += "</script>\n</body></html>\n";
    return out;
}

// An empty `page` skips the affects() check, so the bar shows for any caller that names no page. A
// failed read is logged and yields "".
std::string level_bar(std::string_view page) {
    if (!page.empty() && !levels::affects(page)) return "";
    Json settings;
    try {
        settings = levels::read();
    } catch (...) {
        log_fault("Reading the display level", std::current_exception());
        return "";
    }
    const levels::Level& level = levels::current_in(settings);
    bool all = levels::show_all_in(settings);
    std::string out = fmt::format("<div class=\"lvlbar\"><span>Showing at <b>{}</b> level.", html_escape(level.name));
    if (!levels::chosen_in(settings)) out += "<span class=\"mute\"> \u2014 the default.</span>";
    // The button's pressed state and its wording both follow show_all_in: "true" with "Showing
    // everything", otherwise "false" with "Show everything".
    out += fmt::format("</span><a class=\"clink\" href=\"settings.html\">Change</a><span class=\"grow\"></span>"
                       "<button type=\"button\" id=\"showall\" class=\"showall\" title=\"Every figure on this page, at "
                       "full density.\" aria-pressed=\"{}\">{}</button></div>",
                       all ? "true" : "false", all ? "Showing everything" : "Show everything");
    return out;
}

std::string nav(std::string_view active, const std::vector<std::pair<std::string, std::string>>& sections) {
    // The bar shows the group that holds `active`. With no match it stays on the first group, and
    // the scan does not stop early, so a file in two groups would pick the later one.
    const NavGroup* current = &GROUPS().front();
    for (const auto& g : GROUPS())
        for (const auto& e : g.entries)
            if (e.file == active) current = &g;

    std::string out = "<div id=\"drawer\" class=\"drawer\" hidden><nav class=\"panel\" aria-label=\"All pages\">"
                      "<div class=\"dhead\"><span class=\"dbrand\">" +
                      std::string(BRAND) +
                      "</span><button type=\"button\" id=\"drawerclose\" aria-label=\"Close\">&times;</button></div>";
    // Appends to `out` by reference, so the drawer's groups land in call order: the GROUPS entries
    // in turn, then About.
    auto group_block = [&](std::string_view name, const std::vector<NavEntry>& entries) {
        out += fmt::format("<h4>{}</h4>", html_escape(name));
        for (const auto& e : entries) out += entry_link(e, active);
    };
    for (const auto& g : GROUPS()) group_block(g.name, g.entries);
    group_block("About", about());
    out += "</nav></div>\n";

    // TITLES is keyed by std::string, so the view is copied for the lookup. An active file missing
    // from TITLES shows BRAND as the page title.
    auto title = TITLES().find(std::string(active));
    std::string page_title = title == TITLES().end() ? std::string(BRAND) : title->second;
    out += "<div class=\"topbar\"><div class=\"row\">"
           "<button type=\"button\" id=\"menubtn\" aria-label=\"Sections\" aria-controls=\"drawer\">"
           "<span></span><span></span><span></span></button>";
    out += fmt::format("<div class=\"titleblock\"><a class=\"brand\" href=\"sources.html\">{}</a>"
                       "<div class=\"pagetitle\">{}</div></div>",
                       BRAND, html_escape(page_title));
    out += fmt::format("<nav class=\"pagenav\" aria-label=\"{0}\"><span class=\"navgrp\">{0}</span><div class=\"navlinks\">",
                       html_escape(current->name));
    for (const auto& e : current->entries) {
        std::string attrs = fmt::format("href=\"{}\" title=\"{}\"", html_escape(e.file), html_escape(e.description));
        if (e.file == active) attrs += " aria-current=\"page\"";
        if (!e.built) attrs += " class=\"soon\"";
        out += fmt::format("<a {}>{}</a>", attrs, html_escape(e.label));
    }
    out += "</div></nav><div class=\"barctl\">"
           "<select id=\"autoref\" class=\"refsel\" title=\"Reload this page on a timer\" aria-label=\"Auto refresh\">"
           "<option value=\"0\">manual</option><option value=\"60\">1 min</option>"
           "<option value=\"300\">5 min</option><option value=\"900\">15 min</option></select>"
           "<button type=\"button\" id=\"installapp\" class=\"showall\" hidden title=\"Install as an app: its own "
           "window and taskbar icon. Same website, no download.\">Open on desktop</button>"
           "<button type=\"button\" id=\"theme\" class=\"themebtn\" title=\"Light or dark\" "
           "aria-label=\"Toggle light or dark\">&#9681;</button></div>";
    out += "</div>";
    // With no sections the in-page strip is left out entirely. Each id is escaped and becomes a
    // fragment link, so the content must carry an element with that id.
    if (!sections.empty()) {
        out += "<nav class=\"secnav\" aria-label=\"On this page\">";
        for (const auto& [id, label] : sections)
            out += fmt::format("<a href=\"#{}\">{}</a>", html_escape(id), html_escape(label));
        out += "</nav>";
    }
    // The lvlwrap div is written even when level_bar returns "", which leaves an empty wrapper.
    out += "</div>\n<div class=\"lvlwrap\">" + level_bar(active) + "</div>\n";
    return out;
}

std::string sample_band() {
    // Outside sample mode this returns "", so page() can append it unconditionally.
    if (!paths::sample_mode()) return "";
    // The shell's script posts the button's action and follows the answer (shell.js).
    return "<div class=\"samplewrap\"><div class=\"sampleband\" role=\"note\"><p><b>Sample account</b> \u2014 made-up figures, not yours.</p>"
           "<button type=\"button\" class=\"showall\" data-sample=\"remove\">Remove the sample account</button>"
           "<span class=\"samplemsg\" role=\"status\"></span></div></div>\n";
}

// Only `kind` is escaped here. `title` and `sub` go in as HTML, and an empty `sub` leaves out its
// paragraph.
std::string page_header(std::string_view title, std::string_view sub, std::string_view kind) {
    std::string eyebrow(BRAND);
    if (!kind.empty()) eyebrow += " &middot; " + html_escape(kind);
    std::string out = fmt::format("<header><p class=\"eyebrow\">{}</p><h1>{}</h1>", eyebrow, title);
    if (!sub.empty()) out += fmt::format("<p class=\"sub\">{}</p>", sub);
    return out + "</header>\n";
}

std::string live_key(std::string_view what) {
    return fmt::format("<span class=\"livekey\">{}<span class=\"dot\"></span></span>", html_escape(what));
}

std::string back_to_top() {
    return "<button type=\"button\" id=\"totop\" title=\"Back to top\" aria-label=\"Back to top\">&uarr;</button>\n";
}

std::string stale_badge(std::string_view generated) {
    // In a "YYYY-MM-DD HH:MM" value, characters 11 to 15 are the "HH:MM" clock shown here. A value
    // shorter than 16 characters is shown whole. The full value stays in data-generated for the
    // page script.
    std::string clock = generated.size() >= 16 ? std::string(generated.substr(11, 5)) : std::string(generated);
    return fmt::format("<span class=\"stale\" data-generated=\"{}\"><span class=\"staleclock\">as at {}</span>"
                       "<span class=\"dot\"></span></span>",
                       html_escape(generated), html_escape(clock));
}

std::string_view SHELL_CSS() { return web::file("shell.css"); }
std::string_view BASE_JS() { return web::file("base.js"); }
std::string_view SHELL_JS() {
    // The glossary's marker runs last over text every other script has already written.
    static const std::string bundle = std::string(web::file("shell.js")) + "\n" + std::string(web::file("glossary.js"));
    return bundle;
}
std::string_view MOOD_CSS() { return web::file("mood.css"); }

}  // namespace brelvik::webshell
