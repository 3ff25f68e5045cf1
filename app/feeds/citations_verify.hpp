#pragma once
// Checks the citation register against the pages themselves: each citation is fetched and must
// answer 200 with its phrase, so no link stays that now leads somewhere else. A page that could
// not be reached is reported as not checked, never as fine.
#include <optional>
#include <string>
#include <vector>

#include "present/citations.hpp"

namespace CLI {
class App;
}

namespace brelvik::citations {

struct Checked {
    std::string key;
    std::string url;
    long status = 0;     // 0 when nothing answered
    bool found = false;  // the phrase is on the page
    std::string final;   // the address after redirects; "" when nothing answered
    std::string error;   // "HTTP <code>" or "<kind>: <message>"; "" when the page answered 200
    std::string agent;   // the request style that got the answer: "browser", "brelvik" or "none"

    bool ok() const { return status == 200 && found; }
};

inline constexpr int VERIFY_TIMEOUT = 25;  // seconds, per request
inline constexpr std::size_t VERIFY_BYTES = 400000;

// One result per citation, all of CITES unless given. A citation on a configured service's site
// is fetched through that service's base (fetch::base), so it follows the configured hosts.
std::vector<Checked> verify(int timeout = VERIFY_TIMEOUT, const std::optional<std::vector<Cite>>& cites = std::nullopt);

// The `citations` report: the register, or with `check` every citation verified. Returns the
// exit status (1 when any citation is not ok).
int report(std::ostream& out, bool check, const std::vector<Cite>& cites, int timeout = VERIFY_TIMEOUT);

// `brelvik citations [--verify]`.
void install_command(CLI::App& root);

}  // namespace brelvik::citations
