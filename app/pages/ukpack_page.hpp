#pragma once
// The United Kingdom tax page (tax.html for a filer there) from the record ukpack::gather
// returns. It reads only the record: a refused record gets the reason in words and no figures.
#include <string>

#include "core/json.hpp"

namespace brelvik::ukpack {

// The page. `pdf_ready`: the working papers are in the reports folder under file_name.
std::string page(const Json& gathered, bool pdf_ready);

}  // namespace brelvik::ukpack
