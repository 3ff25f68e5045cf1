#pragma once
// The Australian tax page (tax.html) from the gathered record of the accountant pack, one
// financial year at a time: the year picker asks for tax.html?fy=FY2024, which the server
// renders from the same cached record. The slots the entry and decision sections will fill are
// left out while empty, and the in-page index names only what is on the page.
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "tax/tax_pack.hpp"

namespace brelvik::tax_page {

// Whether the record holds `year` (one of its years with disposals).
bool has_year(const tax::Pack& gathered, std::string_view year);

// The page for `year`. `pdfs` maps year -> file name in the reports folder
// for the working papers already written (empty until the PDF layer exists).
std::string page(const tax::Pack& gathered, std::string_view year, const Json& pdfs);

// The short page for an account that has never sold.
std::string no_disposals_page(const tax::Pack& gathered);

// The unrealised position today, or its reason; empty never.
std::string unrealised_section(const tax::Pack& gathered);

}  // namespace brelvik::tax_page
