#pragma once
// Every request to an outside service goes through this module. A GET has two routes: the
// HTTP client (libcurl, certificate chain and host name always verified) and, after it fails,
// the operating system's own web client, which trusts the system's certificate store. Only
// Windows offers that second route; elsewhere a GET fails after the first. Nothing is cached
// or retried here: each caller keeps its own cache and decides what a failure shows.
//
// Every outside service has an id and a base address in SERVICES, and callers build their
// addresses with `address(id, path)`. Under tests (BRELVIK_TESTING=1, set by the test runner)
// any address not on loopback is refused at once, so a test that forgot to point a service at
// a fixture server fails with a FetchError naming the address instead of waiting on a time-out.
#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/json.hpp"

namespace brelvik {

// No route completed a request. The message is the reason callers show or keep in their
// error records.
class FetchError : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "FetchError"; }
    std::string reason() const { return what(); }
};

namespace fetch {

// Header names compare without regard to case, as HTTP defines them, so a caller's "accept"
// replaces the default "Accept".
struct NoCase {
    bool operator()(std::string_view a, std::string_view b) const;
    using is_transparent = void;
};
using Headers = std::map<std::string, std::string, NoCase>;

inline constexpr std::string_view USER_AGENT =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 Safari/537.36";
inline constexpr int TIMEOUT = 45;  // seconds, per request
// The largest answer kept. The biggest feed (the IMF's all-country tables) is a few MB; a
// larger answer is refused while it streams rather than filling memory.
inline constexpr std::size_t MAX_BODY = 32u << 20;
inline constexpr int MAX_REDIRECTS = 5;

// User-Agent and Accept "*/*".
Headers default_headers();
// The caller's headers over the defaults.
Headers merged(const Headers& caller);

std::string get_bytes(const std::string& url, const Headers& headers = {}, int timeout = TIMEOUT);
// The body as UTF-8: a leading byte-order mark removed, undecodable bytes as U+FFFD.
std::string get_text(const std::string& url, const Headers& headers = {}, int timeout = TIMEOUT);
// Parsed from get_text. A body that is not JSON fails with the JSON reader's own error.
Json get_json(const std::string& url, const Headers& headers = {}, int timeout = TIMEOUT);
// What one GET brought back, whatever its status.
struct Probe {
    long status = 0;
    std::string final_url;  // after every redirect
    std::string body;       // cut at the bytes asked for
    std::string status_line;
};
// One GET over the first route with exactly `headers` (no defaults: a missing User-Agent is not
// sent), redirects followed as every GET follows them, the body cut after `keep` bytes (at least
// one). For checking that a page is there, not for reading a feed. FetchError, "<kind>: <reason>",
// when nothing answered.
Probe probe(const std::string& url, const Headers& headers, std::size_t keep, int timeout = TIMEOUT);

// One POST over the first route only: repeating a POST through another client could act
// twice, so any failure, including an answer that is not JSON, is a FetchError.
Json post_json(const std::string& url, const Json& payload, const Headers& headers = {}, int timeout = TIMEOUT);

// One outside service: its id, the real base address (scheme and host, no trailing slash),
// and who runs it.
struct Service {
    std::string_view id;
    std::string_view base;
    std::string_view name;
};

inline constexpr std::array<Service, 21> SERVICES = {{
    {"rba", "https://www.rba.gov.au", "Reserve Bank of Australia"},
    {"abs", "https://www.abs.gov.au", "Australian Bureau of Statistics"},
    {"abs_data", "https://data.api.abs.gov.au", "Australian Bureau of Statistics data API"},
    {"au_treasury", "https://ministers.treasury.gov.au", "Australian Treasury ministers"},
    {"us_treasury", "https://home.treasury.gov", "US Treasury"},
    {"fiscal_data", "https://api.fiscaldata.treasury.gov", "US Treasury Fiscal Data"},
    {"fed", "https://www.federalreserve.gov", "US Federal Reserve"},
    {"ny_fed", "https://markets.newyorkfed.org", "Federal Reserve Bank of New York"},
    {"bls", "https://api.bls.gov", "US Bureau of Labor Statistics"},
    {"ecb", "https://www.ecb.europa.eu", "European Central Bank"},
    {"ecb_data", "https://data-api.ecb.europa.eu", "European Central Bank data API"},
    {"eurostat", "https://ec.europa.eu", "Eurostat"},
    {"boj", "https://www.boj.or.jp", "Bank of Japan"},
    {"imf", "https://www.imf.org", "IMF DataMapper"},
    {"oecd", "https://sdmx.oecd.org", "OECD"},
    {"world_bank", "https://api.worldbank.org", "World Bank"},
    {"comtrade", "https://comtradeapi.un.org", "UN Comtrade"},
    {"cnn", "https://www.cnn.com", "CNN"},
    {"cnn_data", "https://production.dataviz.cnn.io", "CNN data service"},
    {"crypto_fng", "https://api.alternative.me", "Crypto Fear & Greed index"},
    {"yahoo", "https://query1.finance.yahoo.com", "Yahoo Finance"},
}};

// The service's base address, overridden or as in SERVICES; KeyError for an unknown id. Under
// tests a loopback address in BRELVIK_SERVICE_<ID> ("BRELVIK_SERVICE_YAHOO") also overrides it,
// so a test can run the whole program against a fixture server.
std::string base(std::string_view id);
// The base address followed by `path` ("/statistics/tables/csv/f11.1-data.csv").
std::string address(std::string_view id, std::string_view path);

// Points one service at another base address (a fixture server) until destroyed, then
// restores what was there. Overrides are process-wide.
class BaseOverride {
public:
    BaseOverride(std::string_view id, std::string base);
    ~BaseOverride();
    BaseOverride(const BaseOverride&) = delete;
    BaseOverride& operator=(const BaseOverride&) = delete;

private:
    std::string id_;
    std::optional<std::string> previous_;
};

// True when BRELVIK_TESTING is "1": only loopback addresses are fetched.
bool under_tests();
// The address's host is localhost, 127.0.0.0/8 or ::1.
bool is_loopback(const std::string& url);

}  // namespace fetch
}  // namespace brelvik
