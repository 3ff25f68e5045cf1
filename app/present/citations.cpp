/*
 * Holds the fixed register of cited public pages and the map from a figure's layer to the key of
 * its citation, both built once on first use. BY_KEY merges CITES and LEARN so lookups go through
 * one map. reading and for_layer resolve keys against it. anchor and link turn a citation into
 * escaped HTML, falling back to plain escaped text when there is no citation or the address is not
 * a web address. imf_layer makes a citation on the fly that is not in the register.
 */
#include "present/citations.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace brelvik::citations {

// Addresses are the publishers' own pages; each `expect` is a phrase the right page carries, so
// `brelvik citations --verify` notices a page that moved or now says something else.
const std::vector<Cite>& CITES() {
    // The fields are, in order, key, label, address, publisher, expected phrase and note. An empty
    // note is allowed, and a key repeated here would leave only its last entry in BY_KEY.
    static const std::vector<Cite> cites = {
        {"rba_cash_rate", "RBA cash rate decisions", "https://www.rba.gov.au/statistics/cash-rate/",
         "Reserve Bank of Australia", "Cash Rate", "One row per decision, with the statement linked."},
        {"rba_f11", "RBA exchange rates (F11.1)", "https://www.rba.gov.au/statistics/tables/", "Reserve Bank of Australia",
         "Exchange Rates", "Daily AUD/USD. The RBA publishes USD per AUD."},
        {"abs_cpi", "ABS Consumer Price Index",
         "https://www.abs.gov.au/statistics/economy/price-indexes-and-inflation/consumer-price-index-australia",
         "Australian Bureau of Statistics", "Consumer Price Index", ""},
        {"abs_lfs", "ABS Labour Force",
         "https://www.abs.gov.au/statistics/labour/employment-and-unemployment/labour-force-australia",
         "Australian Bureau of Statistics", "Labour Force", ""},
        {"abs_wpi", "ABS Wage Price Index",
         "https://www.abs.gov.au/statistics/economy/price-indexes-and-inflation/wage-price-index-australia",
         "Australian Bureau of Statistics", "Wage Price Index", ""},
        {"ato_cgt", "ATO capital gains tax",
         "https://www.ato.gov.au/individuals-and-families/investments-and-assets/capital-gains-tax",
         "Australian Taxation Office", "Capital gains tax", "The discount, the 12-month rule, and what is a CGT asset."},
        {"fed_decisions", "Federal Reserve monetary policy", "https://www.federalreserve.gov/monetarypolicy/openmarket.htm",
         "Federal Reserve", "Open Market Operations", ""},
        {"fed_calendar", "FOMC meeting calendar", "https://www.federalreserve.gov/monetarypolicy/fomccalendars.htm",
         "Federal Reserve", "FOMC", ""},
        {"treasury_yield", "US Treasury par yield curve",
         "https://home.treasury.gov/resource-center/data-chart-center/interest-rates/TextView?type=daily_treasury_yield_curve",
         "US Treasury", "Yield Curve", ""},
        {"bls_cpi", "US Bureau of Labor Statistics", "https://www.bls.gov/cpi/", "Bureau of Labor Statistics",
         "Consumer Price Index", ""},
        {"imf_datamapper", "IMF DataMapper", "https://www.imf.org/external/datamapper/", "International Monetary Fund",
         "DataMapper", ""},
        {"imf_api", "IMF DataMapper API", "https://www.imf.org/external/datamapper/api/help", "International Monetary Fund",
         "DataMapper", ""},
        {"comtrade", "UN Comtrade", "https://comtradeplus.un.org/", "United Nations", "Comtrade",
         "Merchandise trade, a year behind at best."},
        {"worldbank", "World Bank Open Data", "https://data.worldbank.org/", "World Bank", "World Bank", ""},
        {"ecb_rates", "ECB key interest rates",
         "https://www.ecb.europa.eu/stats/policy_and_exchange_rates/key_ecb_interest_rates/html/index.en.html",
         "European Central Bank", "interest rates", ""},
        {"eurostat", "Eurostat database", "https://ec.europa.eu/eurostat/data/database", "Eurostat", "Eurostat", ""},
        {"boj", "Bank of Japan monetary policy", "https://www.boj.or.jp/en/mopo/mpmdeci/index.htm", "Bank of Japan",
         "Monetary Policy", ""},
    };
    return cites;
}

const std::vector<Cite>& LEARN() {
    // LEARN is empty, so it adds nothing to BY_KEY.
    static const std::vector<Cite> learn;
    return learn;
}

const std::map<std::string, Cite>& BY_KEY() {
    // The lambda runs once, at the first call. CITES is read before LEARN, so a LEARN entry with a
    // CITES key would replace the CITES one.
    static const std::map<std::string, Cite> by_key = [] {
        std::map<std::string, Cite> out;
        for (const auto& c : CITES()) out[c.key] = c;
        for (const auto& c : LEARN()) out[c.key] = c;
        return out;
    }();
    return by_key;
}

const std::map<std::string, std::string>& FOR_LAYER() {
    // Every value must be a key in BY_KEY for for_layer to find it. A value with no matching key
    // makes that layer behave as if it had no citation.
    static const std::map<std::string, std::string> layers = {
        {"w_growth", "imf_datamapper"}, {"w_debt", "imf_datamapper"},  {"w_ca", "imf_datamapper"},
        {"w_inflation", "imf_datamapper"}, {"w_unemp", "imf_datamapper"}, {"w_gdppc", "imf_datamapper"},
        {"cash_rate_au", "rba_cash_rate"}, {"cash_rate_us", "fed_decisions"}, {"cash_rate_eu", "ecb_rates"},
        {"cash_rate_jp", "boj"},           {"cpi_au", "abs_cpi"},             {"unemp_au", "abs_lfs"},
        {"wpi_au", "abs_wpi"},             {"cpi_us", "bls_cpi"},             {"curve_us", "treasury_yield"},
        {"fx", "rba_f11"},                 {"trade", "comtrade"},             {"cgt", "ato_cgt"},
        {"growth_wb", "worldbank"},        {"eu_conf", "eurostat"},
    };
    return layers;
}

// The result keeps the given order, and a key given twice appears twice. Example: {"abs_cpi",
// "nope", "abs_cpi"} gives the CPI citation twice.
std::vector<Cite> reading(const std::vector<std::string>& keys) {
    std::vector<Cite> out;
    for (const auto& k : keys) {
        auto found = BY_KEY().find(k);
        if (found != BY_KEY().end()) out.push_back(found->second);
    }
    return out;
}

// Two lookups, layer to key and key to citation; a miss at either gives nullopt. Example: "cgt"
// gives "ato_cgt" and then the ATO citation, while "cpi_nz" gives nothing.
std::optional<Cite> for_layer(std::string_view layer) {
    auto found = FOR_LAYER().find(std::string(layer));
    if (found == FOR_LAYER().end()) return std::nullopt;
    auto cite = BY_KEY().find(found->second);
    if (cite == BY_KEY().end()) return std::nullopt;
    return cite->second;
}

// The key, label and expected phrase all carry the indicator code as given. Only the address
// percent-encodes it, in front of the fixed "@WEO/WEOWORLD" suffix. This citation is made on each
// call and never enters BY_KEY, so for_layer and reading cannot find it.
Cite imf_layer(std::string_view indicator) {
    std::string code(indicator);
    return {"imf_" + code, "IMF DataMapper: " + code,
            "https://www.imf.org/external/datamapper/" + percent_encode(code) + "@WEO/WEOWORLD",
            "International Monetary Fund", code, "World Economic Outlook, the series this layer is coloured from."};
}

std::string anchor(const Cite& cite, std::string_view text) {
    // `shown` is escaped once here and used both as the whole result and as the link text, so the
    // text is never escaped twice.
    std::string shown = html_escape(text.empty() ? std::string_view(cite.label) : text);
    // An address that is not the web's (a script, a file) never becomes a link.
    if (!is_web_address(cite.url)) return shown;
    // The address and publisher are escaped for the attributes, and the title pairs the publisher
    // with a note that the link opens a new tab.
    return fmt::format("<a class=\"cite\" href=\"{}\" target=\"_blank\" rel=\"noopener noreferrer\" "
                       "title=\"{} \xE2\x80\x94 opens in a new tab\">{}</a>",
                       html_escape(cite.url), html_escape(cite.publisher), shown);
}

std::string link(std::string_view layer, std::string_view text) {
    auto cite = for_layer(layer);
    // With no citation and no text the result is an empty string, because the label that anchor
    // would fall back to is not available here.
    if (!cite) return html_escape(text);
    return anchor(*cite, text);
}

}  // namespace brelvik::citations
