/*
 * Keeps the list of modules announced before they are built. Each one renders as an HTML planned
 * page inside the site shell, and the `upcoming` command prints a console listing of them.
 * UPCOMING() is the source. BY_SLUG() copies its records into a map keyed by slug, which
 * _planned_page() uses to turn a slug into a page or a KeyError.
 */
#include "present/upcoming.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "present/webshell.hpp"

namespace brelvik::upcoming {

// Every page the navigation offers that is not built yet. A module leaves this list in the
// change that builds it; until then its link answers a page that says so, never "Not found".
const std::vector<Planned>& UPCOMING() {
    // Fields follow Planned: slug, title, phase, lede, answers, needs, note. An empty note leaves
    // the note section out of the page.
    static const std::vector<Planned> records = {
        {"atlas", "Atlas", 39, "The world, country by country.",
         {"One figure per country across six layers", "Trade partners and each country's share market"},
         "The economy and policy pages and the world layers.", ""},
    };
    return records;
}

const std::map<std::string, Planned>& BY_SLUG() {
    // Holds copies of the records, not pointers. A repeated slug would keep the later record.
    static const std::map<std::string, Planned> by_slug = [] {
        std::map<std::string, Planned> out;
        for (const auto& r : UPCOMING()) out[r.slug] = r;
        return out;
    }();
    return by_slug;
}

std::string planned_page(const Planned& r) {
    std::string lower = r.title;
    // Lowercases byte by byte through std::tolower. The cast to unsigned char keeps bytes above
    // 127 valid arguments. For "Atlas" the banner reads "where atlas will live".
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Every text field goes through html_escape before it enters the markup; the phase is an int
    // and needs none.
    std::string out = fmt::format(
        "<h1>{}</h1>\n<p class=\"stub-flag\"><b>Not built yet.</b> This is where {} will live. "
        "It is in the nav so the shape of the software is visible before the work happens \xE2\x80\x94 there is "
        "nothing to read here yet.</p>\n<p class=\"lede\">{}</p>\n",
        html_escape(r.title), html_escape(lower), html_escape(r.lede));
    out += "<section id=\"u-answers\"><h2>What it will answer</h2><ul class=\"obs\">";
    for (const auto& a : r.answers) out += "<li>" + html_escape(a) + "</li>";
    out += "</ul></section>\n";
    out += fmt::format(
        "<section id=\"u-needs\"><h2>What has to exist first</h2><p>{}</p><p class=\"mute\">Planned for phase {} of "
        "the build. That says what has to happen before it, not when it will happen \xE2\x80\x94 there is no "
        "schedule.</p></section>\n",
        html_escape(r.needs), r.phase);
    if (!r.note.empty())
        out += fmt::format("<section id=\"u-note\"><h2>Worth knowing now</h2><p>{}</p></section>\n",
                           html_escape(r.note));
    // The active navigation entry is the slug plus .html, e.g. atlas.html, the same target the
    // console listing prints.
    std::string active = r.slug + ".html";
    return webshell::page({.title = webshell::titled(r.title), .active = active, .content = out});
}

std::string _planned_page(const std::string& slug) {
    auto found = BY_SLUG().find(slug);
    // An unknown slug throws instead of producing an empty page.
    if (found == BY_SLUG().end()) throw KeyError("no planned module is called " + slug);
    return planned_page(found->second);
}

std::string listing(const std::vector<Planned>& records) {
    std::vector<const Planned*> sorted;
    for (const auto& r : records) sorted.push_back(&r);
    // Sorts pointers so the caller's vector keeps its order. Records with the same phase fall back
    // to title in byte order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Planned* a, const Planned* b) {
        return a->phase != b->phase ? a->phase < b->phase : a->title < b->title;
    });
    std::string out = fmt::format("\n  Planned modules: {}\n  {}\n", records.size(), std::string(52, '-'));
    for (const Planned* r : sorted) {
        out += fmt::format("\n  {}  (phase {})  -> {}.html\n    {}\n", r->title, r->phase, r->slug, r->lede);
        for (const auto& a : r->answers) out += "      - " + a + "\n";
    }
    return out;
}

void install_command(CLI::App& root) {
    add_command(root, "upcoming", "List the modules announced before they are built", [] {
        console() << listing(UPCOMING());
        console().flush();
        return 0;
    });
}

}  // namespace brelvik::upcoming
