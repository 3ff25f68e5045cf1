#pragma once
// The sample account a newcomer can try before handing over a statement of their own. It lives
// in a folder of its own (paths::SAMPLE(): its statement, its rates, its settings, whatever the
// pages build from it), and while that folder exists every page shows it, marked as made up.
// Loading and removing it never touch the owner's data or reports folders.
#include <CLI/CLI.hpp>

#include "frame/serve.hpp"

namespace brelvik::sample_account {

// Writes the sample (replacing one already there) with Australia chosen as where its owner
// files, so every page it feeds is on, and switches to it. The caller holds the owner's write lock.
void load();
// Switches back to the owner's folders and deletes the sample's folder whole. A link in its
// place is refused (OSError) and nothing is removed. The caller holds the owner's write lock.
void remove();

// POST /api/sample/load and /api/sample/remove: each runs under `writes()`, then empties the
// page cache and starts the rebuild as an accepted statement does. Both answer
// {"ok": true, "go": <page to open>}, or {"ok": false, "error": <what to do>}.
serve::Extension routes();

// `brelvik demo` writes the sample, `brelvik demo --remove` takes it away.
void install_command(CLI::App& root);

}  // namespace brelvik::sample_account
