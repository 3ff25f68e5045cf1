#include "feeds/citations_verify.hpp"

#include <ostream>

#include <fmt/format.h>

#include "core/command.hpp"
#include "core/console.hpp"
#include "core/errors.hpp"
#include "core/text.hpp"
#include "feeds/fetch.hpp"

namespace brelvik::citations {

namespace {

struct Style {
    const char* name;
    fetch::Headers headers;
};

// Some publishers answer a browser, some refuse one that is not, and a few refuse any stated
// identity: each style is tried until one gets an answer.
const std::vector<Style>& styles() {
    static const std::vector<Style> list = {
        {"browser", {{"User-Agent", std::string(fetch::USER_AGENT)}, {"Accept", "text/html,application/xhtml+xml"}}},
        {"brelvik", {{"User-Agent", "Brelvik/1.0"}, {"Accept", "text/html"}}},
        {"none", {{"Accept", "text/html"}}},
    };
    return list;
}

// The citation's address on the configured base when its site is one of the services, so the
// check follows a service pointed elsewhere (a fixture server under tests).
std::string configured(const std::string& url) {
    for (const auto& s : fetch::SERVICES) {
        std::string base(s.base);
        if (url == base || url.rfind(base + "/", 0) == 0 || url.rfind(base + "?", 0) == 0)
            return fetch::base(s.id) + url.substr(base.size());
    }
    return url;
}

Checked check(const Cite& cite, int timeout) {
    Checked out;
    out.key = cite.key;
    out.url = configured(cite.url);
    const std::string phrase = lower(cite.expect);
    for (const Style& style : styles()) {
        try {
            fetch::Probe reply = fetch::probe(out.url, style.headers, VERIFY_BYTES, timeout);
            out.status = reply.status;
            out.final = reply.final_url;
            out.agent = style.name;
            if (reply.status >= 400) {
                out.error = fmt::format("HTTP {}", reply.status);
                continue;
            }
            out.error.clear();
            out.found = lower(valid_utf8(reply.body)).find(phrase) != std::string::npos;
            return out;
        } catch (const FetchError& e) {
            // Nothing answered in this style; the next may be let in. The reason already names
            // its kind ("ConnectionError: ...").
            if (out.status == 0) out.error = e.reason();
        }
    }
    return out;
}

std::string without_slash(std::string address) {
    while (!address.empty() && address.back() == '/') address.pop_back();
    return address;
}

std::string padded(std::string_view text, std::size_t n) {
    std::string out(text);
    std::size_t length = utf8_length(out);
    if (length < n) out.append(n - length, ' ');
    return out;
}

}  // namespace

std::vector<Checked> verify(int timeout, const std::optional<std::vector<Cite>>& cites) {
    std::vector<Checked> out;
    for (const Cite& c : cites ? *cites : CITES()) out.push_back(check(c, timeout));
    return out;
}

int report(std::ostream& out, bool check_pages, const std::vector<Cite>& cites, int timeout) {
    const std::string rule(68, '-');
    if (!check_pages) {
        out << fmt::format("\n  Citations \xE2\x80\x94 where a figure comes from: {}\n  {}\n", cites.size(), rule);
        for (const Cite& c : cites) out << fmt::format("  {}{}\n      {}\n", padded(c.key, 18), c.publisher, c.url);
        return 0;
    }
    out << fmt::format("\n  Verifying {} citations\n  {}\n", cites.size(), rule);
    out.flush();
    std::size_t good = 0;
    for (const Checked& r : verify(timeout, cites)) {
        if (r.ok()) ++good;
        if (r.status == 0) {
            // Nothing answered: the citation may be fine or not, and the report must not guess.
            out << fmt::format("  ??  {}   -  could not check: {}\n", padded(r.key, 18), r.error);
            continue;
        }
        out << fmt::format("  {:<4}{}{:>4}  expect-found={}{}\n", r.ok() ? "ok" : "BAD", padded(r.key, 18), r.status,
                           r.found ? "true" : "false", r.error.empty() ? "" : "  " + r.error);
        if (!r.final.empty() && without_slash(r.final) != without_slash(r.url))
            out << fmt::format("      redirected -> {}\n", r.final);
    }
    out << fmt::format("\n  {}/{} verified\n", good, cites.size());
    return good == cites.size() ? 0 : 1;
}

void install_command(CLI::App& root) {
    static bool check_pages = false;
    CLI::App& cmd = add_command(root, "citations", "List the citations, or check each page still says what it is cited for",
                                [] {
                                    int status = report(console(), check_pages, CITES());
                                    console().flush();
                                    return status;
                                });
    cmd.add_flag("--verify", check_pages, "Fetch every citation and check its phrase is on the page");
}

}  // namespace brelvik::citations
