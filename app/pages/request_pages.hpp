#pragma once
// The Behaviour and Costs pages, gathered and rendered on every request rather than cached:
// they read the account as it is now.
#include "frame/serve.hpp"

namespace brelvik::request_pages {

// GET /behaviour, /costs and their .html forms.
serve::Extension routes();

}  // namespace brelvik::request_pages
