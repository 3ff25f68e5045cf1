#pragma once
// The Australian tax page (tax.html) from the gathered record of the accountant pack. Every
// year with disposals is rendered, one shown at a time behind the year picker, so the cached
// page answers for any year. The slots the entry and decision sections will fill are left out
// while empty, and the in-page index names only what is on the page.
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace brelvik::tax_page {

// The page for `year`, the year shown first. `pdfs` maps year -> file name in the reports folder
// for the working papers already written (empty until the PDF layer exists).
std::string page(const Json& gathered, std::string_view year, const Json& pdfs);

// The short page for an account that has never sold.
std::string no_disposals_page(const Json& gathered);

// The unrealised position today, or its reason; empty never.
std::string unrealised_section(const Json& gathered);

}  // namespace brelvik::tax_page
