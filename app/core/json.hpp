#pragma once
// Data maps handed from a gatherer to a renderer, and the cache files, keep their key order.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/dates.hpp"

namespace brelvik {
using Json = nlohmann::ordered_json;

// A figure or text that may be unknown goes into a map as itself or as null, never as 0 or "".
template <class T>
Json or_null(const std::optional<T>& x) {
    return x ? Json(*x) : Json(nullptr);
}

// A record's date goes out as the text it carries.
inline void to_json(Json& out, const RecordDate& d) { out = d.text(); }

// Reading a data map where every value may be missing, null or of the wrong kind: a renderer
// shows what is there and never throws on what is not.
namespace datamap {

// The value under `key`, or null when `j` is no object or has no such key.
const Json& at(const Json& j, std::string_view key);
// A finite number, else nothing.
std::optional<double> num(const Json& j);
std::optional<double> num(const Json& j, std::string_view key);
// A number as the map holds it, NaN included, else nothing: a typed record read back from a kept
// map takes its figures as they were written.
std::optional<double> kept(const Json& j, std::string_view key);
// The same with NaN for nothing, for a record's figure that has no room for "absent".
double kept_or_nan(const Json& j, std::string_view key);
// Text as the map holds it, else nothing (where "" and absent differ).
std::optional<std::string> kept_text(const Json& j, std::string_view key);
// The texts of a list, passing over what is not text.
std::vector<std::string> texts(const Json& j, std::string_view key);
// Text, else "".
std::string str(const Json& j);
std::string str(const Json& j, std::string_view key);
// A list, else an empty one.
const Json& list(const Json& j, std::string_view key);
// Exactly true.
bool yes(const Json& j, std::string_view key);

}  // namespace datamap
}  // namespace brelvik
