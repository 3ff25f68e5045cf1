/*
 * Holds the fixed register of outside sources and the meanings of their standing keys, and derives
 * lookups and a console listing from them. STATUS() and SOURCES() are function-local statics built
 * on first call. BY_ID() and blocking() hand out pointers into the SOURCES() vector, which is
 * never changed after it is built. is_blocking() decides the flag from the status alone. listing()
 * uses it to put flagged sources first and to summarise them at the end, and the `sources` command
 * prints that listing.
 */
#include "present/sources.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/text.hpp"

namespace brelvik::sources {

// An ordered vector of pairs rather than a map, so the keys come out in the order they are
// explained; meaning() looks keys up by a linear scan.
const std::vector<std::pair<std::string, std::string>>& STATUS() {
    static const std::vector<std::pair<std::string, std::string>> status = {
        {"official", "a public-sector publisher; redistribution generally permitted with attribution, to be confirmed per publisher"},
        {"attribution", "usable with credit; the credit is not optional"},
        {"licence-needed", "redistribution in a commercial setting needs a licence the system does not hold"},
        {"undocumented", "not a published interface: no terms exist to comply with; treated as removable"},
        {"external", "a request to someone else's server on every page load: a privacy question as much as a terms question"},
        {"local", "no request at run time"},
    };
    return status;
}

// A status that is not a key of STATUS() yields the empty string, so listing() then prints the key
// followed by a bare colon.
std::string meaning(const std::string& status) {
    for (const auto& [key, text] : STATUS())
        if (key == status) return text;
    return "";
}

// Hosts name what is contacted: every service of fetch::SERVICES belongs to one source here (a
// test holds the two together), and the rest are the sites citations are checked on or that the
// set-up downloads from.
const std::vector<Source>& SOURCES() {
    // Fields follow Source: id, name, provides, hosts, status, attribution, licence, question,
    // used_by. listing() sorts its own pointers and leaves this order untouched, and blocking()
    // keeps it.
    static const std::vector<Source> sources = {
        {"yahoo", "Yahoo Finance",
         "Live and historical prices for every holding, benchmark index levels, country ETF quotes for the Atlas.",
         {"query1.finance.yahoo.com"}, "licence-needed", "", "Yahoo's terms of service",
         "Yahoo's terms allow personal use only; showing its prices in a product others use needs a licensed data vendor.",
         {"live_prices", "benchmark", "markets", "history", "world"}},
        {"ato", "Australian Taxation Office",
         "No data is fetched from the ATO. It is cited from the tax pages so a reader can check the CGT rules the engine "
         "implements against the source.",
         {"www.ato.gov.au"}, "official", "Australian Taxation Office.", "ATO copyright notice: reuse permitted with attribution",
         "", {"citations", "tax"}},
        {"broker_format_docs", "Broker export format documentation",
         "No data is fetched and nothing is reproduced. These are the pages a column mapping was taken from, linked on "
         "the import confirmation screen so a reader can see where the software's guess about their broker's columns "
         "came from.",
         {}, "attribution", "Linked to their own documentation; nothing quoted.", "Each broker's own terms; linked, never copied",
         "", {"tabular", "serve"}},
        {"moneysmart", "ASIC Moneysmart",
         "No data is fetched. Ten pages are cited as further reading from the Practice module - diversification, ETFs, "
         "fees, tax, leverage, crypto and the regulator's own calculators.",
         {"moneysmart.gov.au"}, "official", "Australian Securities and Investments Commission (Moneysmart).",
         "ASIC copyright; linked, never copied", "", {"citations"}},
        {"investor_gov", "Investor.gov, the US SEC's investor education site",
         "No data is fetched. Three pages are cited as further reading where Moneysmart has no equivalent - how stock "
         "markets work, asset allocation, compound interest.",
         {"www.investor.gov"}, "official", "U.S. Securities and Exchange Commission, Investor.gov.",
         "US government work, public domain", "", {"citations"}},
        {"rba", "Reserve Bank of Australia", "Daily AUD/USD (table F11.1), the cash rate target and its decision dates.",
         {"www.rba.gov.au"}, "official", "Source: Reserve Bank of Australia.", "CC BY 4.0", "",
         {"fx_update", "policy", "annotations", "economy"}},
        {"abs", "Australian Bureau of Statistics",
         "CPI, trimmed mean, wage price index, unemployment, participation, and the future-release calendar.",
         {"www.abs.gov.au", "data.api.abs.gov.au"}, "official", "Source: Australian Bureau of Statistics. Licensed CC BY.",
         "CC BY 4.0", "", {"macro", "releases"}},
        {"fed", "US Federal Reserve", "FOMC decision dates and the scheduled meeting calendar.",
         {"www.federalreserve.gov", "markets.newyorkfed.org"}, "official",
         "Source: Board of Governors of the Federal Reserve System.", "US government work, public domain", "",
         {"policy", "annotations"}},
        {"ustreasury", "US Treasury", "The daily par yield curve.", {"home.treasury.gov", "api.fiscaldata.treasury.gov"},
         "official", "Source: U.S. Department of the Treasury.", "US government work, public domain", "",
         {"macro", "economy"}},
        {"bls", "US Bureau of Labor Statistics", "US unemployment and consumer price series.", {"api.bls.gov", "www.bls.gov"},
         "official", "Source: U.S. Bureau of Labor Statistics.", "US government work, public domain", "",
         {"macro", "economy"}},
        {"worldbank", "World Bank Open Data", "Real GDP growth used by the Atlas region layers.",
         {"api.worldbank.org", "data.worldbank.org"}, "attribution", "Source: World Bank Open Data, CC BY 4.0.",
         "CC BY 4.0", "", {"economy", "atlas"}},
        {"cryptofng", "Alternative.me Crypto Fear & Greed Index", "The crypto sentiment gauge on the markets page.",
         {"api.alternative.me"}, "undocumented", "", "No published terms",
         "The publisher asks to be credited next to its figure but publishes no terms of use; the gauge goes when it objects.",
         {"markets"}},
        {"jsdelivr", "jsDelivr CDN (build time only)",
         "Natural Earth TopoJSON, downloaded once by build_map and converted into data/world_geo.json.",
         {"cdn.jsdelivr.net"}, "official", "Natural Earth via jsDelivr. Public domain data.",
         "Public domain data, through jsDelivr's free service", "", {"build_map"}},
        {"imf", "International Monetary Fund",
         "World Economic Outlook country series - growth, debt, current account, inflation, unemployment, GDP per "
         "capita. Every Atlas world layer.",
         {"www.imf.org"}, "attribution", "Source: IMF World Economic Outlook.", "IMF terms of use: free reuse with the source cited",
         "", {"macro", "world", "economy"}},
        {"comtrade", "UN Comtrade", "Merchandise trade flows for the Atlas arcs, and the partner-code reference table.",
         {"comtradeapi.un.org", "comtradeplus.un.org"}, "attribution", "Source: UN Comtrade.", "UN Comtrade terms of use",
         "", {"world"}},
        {"ecb", "European Central Bank", "Euro area policy rate and decision dates.",
         {"www.ecb.europa.eu", "data-api.ecb.europa.eu"}, "official", "Source: European Central Bank.",
         "ECB copyright: reuse permitted with the source named", "", {"policy", "macro"}},
        {"eurostat", "Eurostat", "Euro area confidence and price expectations.", {"ec.europa.eu"}, "official",
         "Source: Eurostat.", "CC BY 4.0", "", {"macro"}},
        {"oecd", "OECD", "Composite leading indicators.", {"sdmx.oecd.org"}, "attribution", "Source: OECD.", "CC BY 4.0",
         "", {"macro"}},
        {"boj", "Bank of Japan", "Policy rate and decision dates.", {"www.boj.or.jp"}, "official", "Source: Bank of Japan.",
         "Bank of Japan terms of use: reuse with the source named", "", {"policy"}},
        {"autreasury", "Australian Treasury", "Ministerial releases linked from the policy page.",
         {"ministers.treasury.gov.au"}, "official", "Source: Australian Treasury.", "CC BY 4.0 unless marked otherwise",
         "", {"policy"}},
        {"cnn", "CNN Fear & Greed", "The equity sentiment gauge on the markets page.",
         {"www.cnn.com", "production.dataviz.cnn.io"}, "undocumented", "", "No published terms",
         "The gauge is read from the data behind CNN's own page, which is not offered to anyone; it goes when it changes.",
         {"markets"}},
        {"googlefonts", "IBM Plex and Newsreader (self-hosted)", "The three typefaces the pages are set in.",
         {"registry.npmjs.org"}, "official", "IBM Plex and Newsreader, SIL Open Font License 1.1.",
         "SIL Open Font License 1.1", "", {"webshell"}},
        {"naturalearth", "Natural Earth", "Country outlines for the Atlas map.", {}, "local",
         "Made with Natural Earth. Public domain.", "Public domain", "", {"build_map", "atlas"}},
        {"echarts", "Apache ECharts",
         "The charting library behind every chart, served by the application so the pages work with the network unplugged.",
         {}, "local", "Apache ECharts, Apache License 2.0.", "Apache License 2.0", "", {"charts"}},
    };
    return sources;
}

const std::map<std::string, const Source*>& BY_ID() {
    // Built once from SOURCES(). The pointers stay valid because the static vector is never
    // resized. If an id appeared twice, out[s.id] would keep the later entry.
    static const std::map<std::string, const Source*> by_id = [] {
        std::map<std::string, const Source*> out;
        for (const auto& s : SOURCES()) out[s.id] = &s;
        return out;
    }();
    return by_id;
}

bool is_blocking(const Source& s) {
    // Only the status decides. These three are the keys whose meanings describe a missing licence,
    // no published terms, or a request on every page load. An unknown status counts as not
    // blocking.
    return s.status == "licence-needed" || s.status == "undocumented" || s.status == "external";
}

std::vector<const Source*> blocking() {
    // Keeps SOURCES() order; with the entries above this gives yahoo, cryptofng, cnn.
    std::vector<const Source*> out;
    for (const auto& s : SOURCES())
        if (is_blocking(s)) out.push_back(&s);
    return out;
}

std::vector<std::string> attributions() {
    // The set both removes duplicates and sorts by byte order. Sources with an empty attribution
    // (yahoo, cryptofng, cnn here) add nothing.
    std::set<std::string> distinct;
    for (const auto& s : SOURCES())
        if (!s.attribution.empty()) distinct.insert(s.attribution);
    return {distinct.begin(), distinct.end()};
}

namespace {

// Words into lines of at most `width` characters; a word longer than a line is cut.
std::vector<std::string> wrapped(std::string_view text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    // Splits on single spaces only; a run of spaces produces empty words, which are skipped below.
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string_view::npos) end = text.size();
        std::string word(text.substr(at, end - at));
        // Steps past the space. At the end of the text this sets at to one past size(), which also
        // ends the loop.
        at = end + 1;
        if (word.empty()) continue;
        // A word wider than a line first flushes any partly filled line. It then goes out in
        // pieces, each on a line of its own. Each piece is removed by its byte size, and any
        // remainder that fits joins the next line.
        while (utf8_length(word) > width) {
            if (!line.empty()) lines.push_back(std::move(line)), line.clear();
            std::string piece = truncate_utf8(word, width);
            lines.push_back(piece);
            word.erase(0, piece.size());
        }
        // The +1 counts the joining space. At width 64, a 60-character line plus a 3-character
        // word makes 64 and fits, while a 4-character word makes 65 and starts a new line.
        if (!line.empty() && utf8_length(line) + 1 + utf8_length(word) > width) lines.push_back(std::move(line)), line.clear();
        if (!line.empty()) line += ' ';
        line += word;
    }
    // Flushes the last partial line. Empty or all-space text returns no lines.
    if (!line.empty()) lines.push_back(std::move(line));
    return lines;
}

}  // namespace

std::string listing() {
    std::vector<const Source*> order;
    for (const auto& s : SOURCES()) order.push_back(&s);
    // Pointers are sorted, not copies. Blocking sources come first, then ids in byte order within
    // each group. When the flags differ, the comparator returns is_blocking(*a), which is true
    // only for a blocking a placed before a non-blocking b.
    std::stable_sort(order.begin(), order.end(), [](const Source* a, const Source* b) {
        if (is_blocking(*a) != is_blocking(*b)) return is_blocking(*a);
        return a->id < b->id;
    });
    // The header counts every source. The rule is a fixed 58 dashes, whatever the width of the
    // lines below.
    std::string out = fmt::format("\n  External sources: {}\n  {}\n", SOURCES().size(), std::string(58, '-'));
    // Twelve spaces: the two leading spaces plus the ten-wide flag column, so the detail lines sit
    // under the name.
    const std::string indent(12, ' ');
    for (const Source* s : order) {
        // A non-blocking source gets ten blank spaces instead of the flag, which keeps every name
        // in one column.
        out += fmt::format("\n  {:<10}{}\n", is_blocking(*s) ? "BLOCKING" : "", s->name);
        out += fmt::format("{}{}: {}\n", indent, s->status, meaning(s->status));
        // Sources with no hosts skip this line, but used_by is printed even when it is empty.
        if (!s->hosts.empty()) out += fmt::format("{}hosts: {}\n", indent, join(s->hosts, ", "));
        out += fmt::format("{}used by: {}\n", indent, join(s->used_by, ", "));
        // An empty question wraps to no lines and prints nothing. Otherwise each 64-character line
        // gets "? " under the indent.
        for (const auto& piece : wrapped(s->question, 64)) out += fmt::format("{}? {}\n", indent, piece);
    }
    // Called again rather than taken from order, so the summary uses SOURCES() order: yahoo,
    // cryptofng, cnn, not the sorted cnn, cryptofng, yahoo.
    auto flagged = blocking();
    out += fmt::format("\n  {} of {} sources are flagged\n", flagged.size(), SOURCES().size());
    // Ids are padded to twelve characters; a longer id just pushes its status to the right.
    for (const Source* s : flagged) out += fmt::format("    {:<12}{}\n", s->id, s->status);
    return out;
}

void install_command(CLI::App& root) {
    add_command(root, "sources", "List every outside source, its standing and what uses it", [] {
        console() << listing();
        console().flush();
        return 0;
    });
}

}  // namespace brelvik::sources
