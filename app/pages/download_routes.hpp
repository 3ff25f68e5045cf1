#pragma once
// Files handed to the owner: the desktop window's embedded browser does not download, so the
// server writes the file into the owner's Downloads folder itself, says where, and can show it
// in the file manager.
#include "frame/serve.hpp"

namespace brelvik::download_routes {

// POST /api/download {"what": "data" | "taxpdf" | "report" | "mock"} ("taxpdf" may name its
// "file": one of the reports for where the owner files), POST /api/reveal {"path"}.
serve::Extension routes();

}  // namespace brelvik::download_routes
