#include "pages/welcome_page.hpp"

#include <utility>
#include <vector>

#include "frame/special_pages.hpp"

namespace brelvik::welcome_page {

std::string ways_in() {
    std::string content =
        "<section id=\"w-statement\"><h2>Start with a statement</h2>"
        "<p>Go to <a class=\"clink\" href=\"accounts.html\">Accounts</a> and drop your broker\xE2\x80\x99s statement "
        "on the page: an eToro account statement, or the export of some thirty other brokers, which Brelvik reads "
        "through columns you confirm. The portfolio, costs, behaviour and tax pages are all worked out from it.</p>"
        "<p>The first time an eToro statement is read, Brelvik fetches the Reserve Bank of Australia\xE2\x80\x99s "
        "daily exchange rates to put its US-dollar amounts into Australian dollars. That is the only thing a "
        "statement makes it fetch; the statement itself never leaves this computer.</p></section>\n"
        "<section id=\"w-sample\"><h2>Or look around first</h2>"
        "<p>A made-up eToro account (several years of shares, funds, crypto, a CFD, dividends, a split and a "
        "withdrawal) fills every page, marked as a sample on each, and goes again with one button. None of your "
        "files is touched, and it needs no network.</p><p><button type=\"button\" class=\"showall\" "
        "data-sample=\"load\">Try it with a sample account</button> <span class=\"samplemsg\" "
        "role=\"status\"></span></p></section>\n";
    std::vector<std::pair<std::string, std::string>> built = serve::built_context_pages();
    if (!built.empty()) {
        content += "<section id=\"w-now\"><h2>Works now, without a statement</h2><ul>";
        for (const auto& [slug, title] : built)
            content += "<li><a class=\"clink\" href=\"" + slug + ".html\">" + title + "</a></li>";
        content += "</ul></section>\n";
    }
    return content;
}

}  // namespace brelvik::welcome_page
