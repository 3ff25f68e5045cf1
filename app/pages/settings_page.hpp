#pragma once
// The Settings page and the settings routes: the owner picks a display level by recognising
// their own sentence, says where they file their tax return, and prepares a problem report.
// The page is rendered on every request, outside the page cache: it shows settings.json as it
// is now, and the owner changes it from this very page.
#include <string>

#include "core/json.hpp"
#include "frame/serve.hpp"

namespace brelvik::settings_page {

// The largest settings change accepted; a real one is a few dozen bytes.
inline constexpr std::size_t MAX_SETTINGS_BODY = 16 * 1024;

// What GET /api/settings answers, read now: {ok, level, name, density, chosen, show_all,
// jurisdiction, jurisdiction_name, tax_applies}; the jurisdiction keys are "" when none is set.
Json state();

// Applies a settings change (the POST body, any JSON; anything but an object changes nothing):
// a known `level` and `show_all` (taken as a flag) are written together; `jurisdiction` goes to
// the gate, whose refusal is thrown as its ValueError before anything is written. Returns which
// kinds of setting it wrote: {"display": bool, "jurisdiction": bool}.
Json apply(const Json& change);

// Everything the page shows, read now.
//
// Keys:
//   levels        [{key, name, examples, blurb, on}] in their order, `on` for the level in force
//   statement     the gate's one-line statement, or "" when no place is set
//   places        [{key, name, year_end, supported, note, selected, suggested}] in the gate's order
//   email         the support address, "" when none is configured
Json gather();

// The page in the shell. Every text is escaped; any part missing renders as empty.
std::string render(const Json& data);

// GET /settings and /settings.html, GET and POST /api/settings, GET /api/support.
serve::Extension routes();

}  // namespace brelvik::settings_page
