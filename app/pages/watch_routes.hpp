#pragma once
// The watch over HTTP: what moved since the owner last looked, and recording the figures as seen.
#include "frame/serve.hpp"

namespace brelvik::watch_routes {

// GET /api/watch: the watch's result as JSON; it reads caches and fetches nothing.
// POST /api/seen: records the current figures as seen ({"ok": true, "at": <the snapshot's time>})
// and drops the cached overview, so its next visit measures from now. A GET of /api/seen is
// refused (405): a visit or a prefetch must never change what the owner has seen.
serve::Extension routes();

}  // namespace brelvik::watch_routes
