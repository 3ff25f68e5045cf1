#pragma once
// The pages the server shows instead of a page's own: while it is first built, when there is
// no statement yet, when the tax page is not addressed to this filer, and when a build failed.
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace brelvik::serve {

// A failure as the error page shows it.
struct Failure {
    std::string kind;
    std::string message;
    std::vector<std::string> trace;  // innermost frames, outermost of them first
};

// A caught failure as the error page shows it: kind, message and where it was raised.
Failure failure_of(const std::exception_ptr& failure);

// "Portfolio", "Tax Pack" from "tax_pack": the page's title when the shell has none for it.
std::string page_title(const std::string& name);

// Stands alone (no shell, no external file) and reloads itself every 3 seconds.
std::string building_page(const std::string& name);

// The context pages that need no statement and are built (not planned), as (slug, title).
std::vector<std::pair<std::string, std::string>> built_context_pages();

// The accounts a "no statement" message names as left out, one reason per line after its first.
std::vector<std::string> left_out_of(const std::string& message);

// No statement is loaded: where every account starts, never shown as a fault. When accounts
// were left out, the page names each with why, since then the owner did give a statement.
std::string empty_state(const std::string& name, const std::vector<std::string>& left_out = {});

// The page is not addressed to this filer; `reason` is the jurisdiction gate's text.
std::string elsewhere_page(const std::string& name, const std::string& reason, bool jurisdiction_set);

std::string error_page(const std::string& name, const Failure& failure);

// The built-in icon: the product's initial as open strokes on a dark rounded square.
extern const char* const FAVICON_SVG;

}  // namespace brelvik::serve
