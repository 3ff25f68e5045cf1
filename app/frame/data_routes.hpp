#pragma once
// The owner's data over the page server: what is held, deleting one file or all of it, and the
// whole record as a zip archive. Installed before the pages' own data route, whose path they
// share.
namespace brelvik::serve {

class PageServer;

// GET /api/data, POST /api/data/delete, GET /api/data/export.
void install_data_routes(PageServer& server);

}  // namespace brelvik::serve
