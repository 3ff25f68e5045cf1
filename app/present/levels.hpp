#pragma once
// Display levels, and the owner's settings file they are kept in (settings.json): how much is
// on screen at once, never which figures exist.
#include <functional>

#include "core/json.hpp"
#include "core/workspace.hpp"

namespace brelvik::levels {

// The settings map. A missing, unreadable or malformed file, or one that is not a JSON object,
// reads as empty: a damaged preferences file never stops a page from rendering.
Json read(const Workspace& ws = workspace::DEFAULT());

// Reads the current map, sets the given keys, and writes the whole object (two-space
// indentation, atomically); keys nobody here knows are kept. One lock spans the read and the
// write, so two writers never lose each other's keys. A write that fails is logged and the
// merged map is still returned.
Json write(const Json& changes, const Workspace& ws = workspace::DEFAULT());

}  // namespace brelvik::levels
