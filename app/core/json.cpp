/*
 * Tolerant readers over ordered JSON data maps. Each one looks its key up through `at`, which
 * answers a shared static null for anything that is not an object or lacks the key. It then checks
 * the value's kind and returns nothing, NaN, "" or an empty array instead of throwing. References
 * handed back point into `j` or at these function-local statics.
 */
#include "core/json.hpp"

#include <cmath>
#include <limits>

namespace brelvik::datamap {

const Json& at(const Json& j, std::string_view key) {
    static const Json NONE;
    if (!j.is_object()) return NONE;
    auto it = j.find(std::string(key));
    return it == j.end() ? NONE : *it;
}

std::optional<double> num(const Json& j) {
    if (!j.is_number()) return std::nullopt;
    double v = j.get<double>();
    // NaN and infinity count as nothing here, unlike kept below.
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<double> num(const Json& j, std::string_view key) { return num(at(j, key)); }

std::optional<double> kept(const Json& j, std::string_view key) {
    const Json& v = at(j, key);
    return v.is_number() ? std::optional<double>(v.get<double>()) : std::nullopt;
}

double kept_or_nan(const Json& j, std::string_view key) {
    return kept(j, key).value_or(std::numeric_limits<double>::quiet_NaN());
}

std::optional<std::string> kept_text(const Json& j, std::string_view key) {
    const Json& v = at(j, key);
    return v.is_string() ? std::optional<std::string>(v.get<std::string>()) : std::nullopt;
}

std::vector<std::string> texts(const Json& j, std::string_view key) {
    std::vector<std::string> out;
    for (const Json& v : list(j, key))
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

std::string str(const Json& j) { return j.is_string() ? j.get<std::string>() : std::string(); }

std::string str(const Json& j, std::string_view key) { return str(at(j, key)); }

const Json& list(const Json& j, std::string_view key) {
    static const Json EMPTY = Json::array();
    const Json& v = at(j, key);
    return v.is_array() ? v : EMPTY;
}

// Only the boolean true counts: 1 or "true" is no.
bool yes(const Json& j, std::string_view key) { return at(j, key) == Json(true); }

}  // namespace brelvik::datamap
