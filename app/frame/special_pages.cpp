/*
 * Builds the HTML of the server's special pages: the self-refreshing page a first visit sees while
 * its page is built, the empty state when no statement is loaded or it could not be read, the page
 * for tax rules that do not apply to the user, and the error page carrying a failure's trace.
 * Apart from the building page, each goes through document(), which composes the web shell and, if
 * that throws, falls back to a bare document with the same texts but no navigation or script. Page
 * names such as "cost_base" become titles through the shell's title table or words(). Text from
 * names, reasons and failures is escaped here before it is placed into markup.
 */
#include "frame/special_pages.hpp"

#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "core/errors.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "present/upcoming.hpp"
#include "present/webshell.hpp"

namespace brelvik::serve {

// Adjacent raw string literals, which the compiler joins into one string so each piece of the SVG
// stays readable.
const char* const FAVICON_SVG =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">)"
    R"(<rect width="32" height="32" rx="6" ry="6" fill="#1c1f24"/>)"
    R"(<path d="M11 8V24M11 8H17A4 4 0 0 1 17 16H11M11 16H18A4 4 0 0 1 18 24H11" fill="none" )"
    R"(stroke="#e9eae7" stroke-width="2.6" stroke-linecap="square"/></svg>)";

namespace {

// Turns a page name into a title: underscores become spaces and each word's first letter is
// uppercased, so "cost_base" gives "Cost Base"; other letters keep their case.
std::string words(const std::string& name) {
    std::string out;
    bool start = true;
    for (char c : name) {
        if (c == '_') {
            out += ' ';
            start = true;
            continue;
        }
        out += start ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        // A character after whitespace in the name also starts a word. The cast to unsigned char
        // keeps toupper and isspace defined for bytes above 127.
        start = std::isspace(static_cast<unsigned char>(c)) != 0;
    }
    return out;
}

// Unlike words(), keeps the case and only swaps underscores, so "cost_base" gives "cost base".
std::string eyebrow_kind(const std::string& name) {
    std::string out = name;
    for (char& c : out)
        if (c == '_') c = ' ';
    return out;
}

// What a special page falls back to when the shell itself cannot be composed: the same texts,
// a plain heading, a way back to the overview, no navigation and no script.
std::string bare_document(const std::string& title_text, const std::string& eyebrow, const std::string& subline,
                          const std::string& body) {
    // Escaped once and used twice, in <title> and <h1>. The body goes in as ready HTML, so callers
    // escape whatever text they put in it.
    std::string title = html_escape(title_text);
    return fmt::format(
        "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>{0} &middot; {1}</title><link rel=\"icon\" href=\"/favicon.svg\" type=\"image/svg+xml\"></head>\n"
        "<body><div class=\"wrap\"><header class=\"page-header\"><p class=\"eyebrow\">{1} &middot; {2}</p>"
        "<h1>{0}</h1><p class=\"sub\">{3}</p></header>\n{4}\n"
        "<p><a href=\"/\">Back to the overview</a></p></div></body></html>\n",
        title, BRAND, html_escape(eyebrow), html_escape(subline), body);
}

// A special page inside the shell, or the bare document when composing the shell fails.
std::string document(const std::string& name, const std::string& title, const std::string& eyebrow,
                     const std::string& subline, const std::string& body) {
    // Any exception while composing the shell is logged and answered with the bare document, so a
    // special page still renders.
    try {
        // The shell's active entry is keyed by file name, the same key that page_title() looks up
        // in TITLES.
        std::string active = name + ".html";
        std::string content = webshell::page_header(html_escape(title), html_escape(subline), eyebrow) + body + "\n";
        return webshell::page({.title = webshell::titled(title), .active = active, .content = content});
    } catch (...) {
        log_fault("Composing the page shell for " + name, std::current_exception());
        return bare_document(title, eyebrow, subline, body);
    }
}

// The way to see every page filled before handing over a statement; shell.js posts the button.
std::string sample_offer() {
    return "\n<section id=\"e-sample\"><h2>Or look around first</h2><p>A made-up account fills every page, clearly "
           "marked, and goes again with one button; none of your files is touched.</p><p><button type=\"button\" "
           "class=\"showall\" data-sample=\"load\">Try it with a sample account</button> <span class=\"samplemsg\" "
           "role=\"status\"></span></p></section>";
}

}  // namespace

// Flattens an exception into kind, message and trace lines, so error_page() can render it after
// the exception is gone.
Failure failure_of(const std::exception_ptr& failure) {
    return Failure{kind_of(failure), message_of(failure), trace_lines(failure)};
}

std::string page_title(const std::string& name) {
    // TITLES is keyed by file name, hence the ".html". A name with no entry falls back to
    // words(name).
    auto known = webshell::TITLES().find(name + ".html");
    return known == webshell::TITLES().end() ? words(name) : known->second;
}

// A standalone document with its own inline style, independent of the shell. The meta refresh
// makes the browser request the same path every 3 seconds until the page is built. Braces are
// doubled because fmt::format reads single ones as fields.
std::string building_page(const std::string& name) {
    std::string title = html_escape(words(name));
    std::string shown = html_escape(name);
    return fmt::format(
        R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8">
<meta http-equiv="refresh" content="3">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{0} &middot; {1}</title>
<link rel="icon" href="/favicon.svg" type="image/svg+xml">
<style>
html,body{{margin:0;height:100%;background:#14161A;color:#E9EAE7}}
body{{display:flex;align-items:center;justify-content:center;font:15px/1.7 ui-monospace,"IBM Plex Mono",Menlo,Consolas,monospace}}
.box{{max-width:30em;padding:2em;text-align:center}}
h1{{font-size:13px;font-weight:500;letter-spacing:.34em;text-transform:uppercase;color:#A8ADB4;margin:0 0 1.4em}}
p{{font-size:13.5px;color:#8A9098;margin:0 0 1em}}
.note{{font-size:11.5px;letter-spacing:.12em;text-transform:uppercase;color:#6B7178;margin-top:1.6em}}
.bar{{position:relative;width:190px;height:2px;margin:1.6em auto 0;background:#262A30;overflow:hidden}}
.bar::after{{content:"";position:absolute;top:0;left:-40%;width:38%;height:100%;background:linear-gradient(90deg,transparent,#5EC8A0,transparent);animation:sweep 1.7s linear infinite}}
@keyframes sweep{{from{{left:-40%}}to{{left:100%}}}}
@media (prefers-reduced-motion: reduce){{.bar::after{{animation:none;left:31%}}}}
</style></head>
<body><div class="box">
<h1>{1}</h1>
<p>Building the {2} page for the first time.</p>
<p>It is fetching from the official sources it cites. Later visits read from the cache and open at once.</p>
<div class="bar" role="progressbar" aria-label="Building"></div>
<p class="note">This page refreshes itself</p>
</div></body></html>
)",
        title, BRAND, shown);
}

// The four context pages that need no user data, in fixed order. Any whose slug appears in
// upcoming::BY_SLUG is dropped, so only those left are offered as working.
std::vector<std::pair<std::string, std::string>> built_context_pages() {
    std::vector<std::pair<std::string, std::string>> built;
    for (const auto& [slug, title] : {std::pair{"markets", "Markets"}, std::pair{"economy", "Economy"},
                                      std::pair{"atlas", "Atlas"}, std::pair{"policy", "Policy"}})
        if (!upcoming::BY_SLUG().count(slug)) built.emplace_back(slug, title);
    return built;
}

// Everything before the first newline is skipped. Each following line is trimmed and kept unless
// blank. For example, "Could not read\n  no trades \n\nbad date" gives ["no trades", "bad date"].
// A message with no newline gives an empty list.
std::vector<std::string> left_out_of(const std::string& message) {
    std::vector<std::string> reasons;
    std::size_t at = message.find('\n');
    while (at != std::string::npos) {
        std::size_t next = message.find('\n', at + 1);
        // The length next - at - 1 excludes both newlines. On the last line, npos takes the rest
        // of the message.
        std::string line(trim(message.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1)));
        if (!line.empty()) reasons.push_back(std::move(line));
        at = next;
    }
    return reasons;
}

// An empty left_out means no statement is loaded. A non-empty one lists the reasons, each escaped,
// under "Left out". Both variants then point to Accounts, name the working context pages and offer
// the sample account.
std::string empty_state(const std::string& name, const std::vector<std::string>& left_out) {
    std::string body;
    if (left_out.empty()) {
        body =
            "<p class=\"stub-flag\"><b>Nothing to show yet.</b> This page is computed entirely from a broker "
            "statement, and there is not one loaded. That is not a fault \xE2\x80\x94 it is where every account "
            "starts, and where you land again if you delete your data.</p>\n";
    } else {
        std::string items;
        for (const std::string& why : left_out) items += "<li>" + html_escape(why) + "</li>";
        body = "<p class=\"stub-flag\"><b>Nothing to show yet.</b> There is a statement, but it could not be read, "
               "so nothing here is computed from it. What was left out, and what to do:</p>\n"
               "<section id=\"e-leftout\"><h2>Left out</h2><ul>" +
               items + "</ul></section>\n";
    }
    body +=
        "<section id=\"e-start\"><h2>To fill this page</h2>"
        "<p>Go to <a class=\"clink\" href=\"accounts.html\">Accounts</a> and upload a statement. Everything here "
        "is derived from it, so it appears as soon as one is read.</p>";
    std::vector<std::string> working;
    for (const auto& [slug, title] : built_context_pages())
        working.push_back(fmt::format("<a class=\"clink\" href=\"{}.html\">{}</a>", slug, title));
    // Builds the sentence from however many pages remain. One gives "The Markets page", and three
    // give "The Markets, Economy and Atlas pages". None leaves the sentence out.
    if (working.size() == 1)
        body += "<p>The " + working.front() + " page needs no data of yours and works now.</p>";
    else if (!working.empty())
        body += "<p>The " + join(std::vector<std::string>(working.begin(), working.end() - 1), ", ") + " and " +
                working.back() + " pages need no data of yours and work now.</p>";
    body += "</section>";
    body += sample_offer();
    return document(name, page_title(name), eyebrow_kind(name),
                    left_out.empty() ? "Waiting on a broker statement." : "The statement could not be read.", body);
}

// The reason comes from the caller and is escaped. The action text is fixed HTML with a link, so
// it is inserted as is. Only the closing sentence changes, depending on whether a jurisdiction is
// already set.
std::string elsewhere_page(const std::string& name, const std::string& reason, bool jurisdiction_set) {
    std::string action = jurisdiction_set
                             ? "If that is wrong, change it in <a href=\"settings.html\">Settings</a>."
                             : "Tell Brelvik where you file and this page turns on if the rules here apply to "
                               "you: <a href=\"settings.html\">Settings</a>.";
    std::string body = fmt::format(
        "<p class=\"stub-flag\">{}</p>\n<p>{}</p>\n"
        "<section id=\"e-works\"><h2>What does work, wherever you are</h2>"
        "<p>Only the tax pages are jurisdictional. Everything that measures the account rather than the return "
        "is the same arithmetic in every country, and none of it is affected: "
        "<a class=\"clink\" href=\"portfolio.html\">Portfolio</a>, <a class=\"clink\" href=\"costs.html\">Costs</a>, "
        "<a class=\"clink\" href=\"behaviour.html\">Behaviour</a>, <a class=\"clink\" href=\"markets.html\">Markets</a>, "
        "<a class=\"clink\" href=\"economy.html\">Economy</a> and the <a class=\"clink\" href=\"atlas.html\">Atlas</a>.</p>"
        "<p>Your cost base per parcel is still computed and still shown on the portfolio page \xE2\x80\x94 what you "
        "paid for a holding is not a jurisdictional question. What is not shown is a capital gain computed under "
        "another country\xE2\x80\x99s rules.</p></section>",
        html_escape(reason), action);
    return document(name, page_title(name), eyebrow_kind(name), "Not addressed to you.", body);
}

// Uses words(name) for the title rather than page_title(), and the raw name as eyebrow. The
// message is cut to 400 through truncate_utf8 before escaping, so a long failure does not flood
// the page.
std::string error_page(const std::string& name, const Failure& failure) {
    std::string trace;
    for (const auto& frame : failure.trace) trace += html_escape(frame) + "\n";
    // A failure with no recorded frames still fills the <pre> with a line that says so, rather
    // than leaving it empty.
    if (trace.empty()) trace = "(no trace was recorded for this failure)\n";
    std::string body = fmt::format(
        "<p class=\"stub-flag\"><b>This page failed on its own.</b> Everything else still works \xE2\x80\x94 the "
        "navigation above will take you there.</p>\n"
        "<section id=\"e-what\"><h2>What went wrong</h2><p><b>{}</b>: {}</p>"
        "<p><a href=\"/refresh/{}\">Try building it again</a> \xE2\x80\x94 a page that reads a live feed can fail "
        "because the feed was briefly unavailable, and often works on a second attempt.</p></section>\n"
        "<section id=\"e-detail\"><h2>The detail</h2><p>Worth copying if this keeps happening.</p>"
        "<div class=\"tscroll\"><pre>{}</pre></div></section>",
        html_escape(failure.kind), html_escape(truncate_utf8(failure.message, 400)), html_escape(name), trace);
    return document(name, words(name), name, "This page could not be built.", body);
}

}  // namespace brelvik::serve
