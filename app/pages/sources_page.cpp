#include "pages/sources_page.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "frame/http_server.hpp"
#include "present/webshell.hpp"

namespace brelvik::sources_page {

namespace {

bool contains(const std::string& haystack, const std::string& needle) {
    return !needle.empty() && lower(haystack).find(lower(needle)) != std::string::npos;
}

std::string row(const sources::Source& s, const std::vector<citations::Cite>& cites) {
    std::string where = s.hosts.empty() ? "<span class=\"mute\">No request is made at run time.</span>"
                                        : html_escape(join(s.hosts, ", "));
    std::string check;
    for (const auto& c : checks_for(s, cites)) {
        if (!check.empty()) check += "<br>";
        check += citations::anchor(c);
    }
    if (check.empty()) check = "<span class=\"mute\">\xE2\x80\x94</span>";
    std::string credit = html_escape(s.attribution);
    if (!s.licence.empty())
        credit += fmt::format("<span class=\"mute srclic\">{}</span>", html_escape(s.licence));
    return fmt::format("<tr data-source=\"{}\"><td class=\"prose\"><b>{}</b></td><td class=\"prose\">{}</td>"
                       "<td class=\"prose srchost\">{}</td><td class=\"prose\">{}</td><td class=\"prose\">{}</td></tr>\n",
                       html_escape(s.id), html_escape(s.name), html_escape(s.provides), where, check, credit);
}

}  // namespace

std::vector<citations::Cite> checks_for(const sources::Source& source, const std::vector<citations::Cite>& cites) {
    std::vector<citations::Cite> out;
    for (const auto& c : cites)
        if (lower(c.publisher) == lower(source.name)) out.push_back(c);
    if (!out.empty()) return out;
    std::string publisher;
    for (const auto& c : cites)
        if (contains(c.publisher, source.name) || contains(source.name, c.publisher)) {
            publisher = c.publisher;
            break;
        }
    if (publisher.empty()) return out;
    for (const auto& c : cites)
        if (c.publisher == publisher) out.push_back(c);
    return out;
}

// Five columns of prose: fixed widths so the credits never run off the page, and host names
// that break where they must.
constexpr std::string_view SOURCES_CSS =
    ".srctbl{table-layout:fixed;width:100%}.srctbl td{vertical-align:top;font-size:13px}"
    ".srctbl .c1{width:15%}.srctbl .c2{width:27%}.srctbl .c3{width:18%}.srctbl .c4{width:20%}.srctbl .c5{width:20%}"
    ".srchost{font-family:var(--mono);font-size:12px!important;overflow-wrap:anywhere}"
    ".srclic{display:block;margin-top:4px;font-size:12px}\n";

std::string render(const std::vector<sources::Source>& list, const std::vector<citations::Cite>& cites) {
    std::vector<const sources::Source*> order;
    for (const auto& s : list) order.push_back(&s);
    std::stable_sort(order.begin(), order.end(),
                     [](const sources::Source* a, const sources::Source* b) { return lower(a->name) < lower(b->name); });

    std::string body = webshell::page_header("Where every figure comes from",
                                             "Every external source this software reads, and who publishes it.", "sources");
    body += "<p class=\"lede\">Every number on every page is computed from one of these. Nothing here is estimated, "
            "modelled or filled in where a source is silent \xE2\x80\x94 a gap is reported as a gap.</p>\n";
    body += "<section id=\"src\"><h2>Sources</h2>\n<table class=\"srctbl\"><colgroup><col class=\"c1\"><col class=\"c2\">"
            "<col class=\"c3\"><col class=\"c4\"><col class=\"c5\"></colgroup><thead><tr><th class=\"prose\">Source</th>"
            "<th class=\"prose\">What it provides</th><th class=\"prose\">Where from</th><th class=\"prose\">Check it "
            "yourself</th><th class=\"prose\">Attribution</th></tr></thead><tbody>\n";
    for (const auto* s : order) body += row(*s, cites);
    body += "</tbody></table>\n</section>\n";
    body += "<section id=\"terms\"><h2>What this software is not</h2><p>It does not give financial or tax advice, it "
            "does not recommend buying or selling anything, and it never executes a trade or holds money. It measures "
            "what has already happened and places it in context. The decisions, and the return you file, remain "
            "yours.</p></section>\n";
    static const std::vector<std::pair<std::string, std::string>> SECTIONS = {{"src", "Sources"},
                                                                              {"terms", "What this is not"}};
    return webshell::page({.title = webshell::titled("Sources"),
                           .css = SOURCES_CSS,
                           .active = "sources.html",
                           .sections = SECTIONS,
                           .content = body});
}

std::string render() { return render(sources::SOURCES(), citations::CITES()); }

serve::Extension routes() {
    return [](serve::PageServer& server) {
        // The shell reads the display level from the owner's settings file: off the event loop.
        auto waits = [](const http::Request&) { return true; };
        auto page = [](const http::Request&, http::Response& res) { serve::html(res, 200, render()); };
        for (const char* path : {"/sources", "/sources.html"}) server.http().get(path, page, waits);
    };
}

}  // namespace brelvik::sources_page
