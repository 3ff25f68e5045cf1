// The two statistical answer formats. Both key their values by position, never by period or
// code, so every value is joined to its period (and, in JSON-stat, to its other dimensions)
// through the answer's own structure: a join that is off by one misdates every value while
// every figure still looks reasonable.
#include <algorithm>
#include <charconv>
#include <map>

#include "core/errors.hpp"
#include "core/numbers.hpp"
#include "markets/macro.hpp"

namespace brelvik::macro {
namespace {

using datamap::at;

// A position written as text ("7"), or nothing for anything else.
std::optional<std::size_t> position_of(std::string_view text) {
    std::size_t n = 0;
    if (text.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return n;
}

// An observation as the services write it: a number, or (SDMX-JSON 2.0 allows it) a number as
// text. Null and anything else are no observation.
std::optional<double> observed_value(const Json& v) {
    if (auto n = datamap::num(v)) return n;
    if (v.is_string()) return read_number(v.get_ref<const std::string&>());
    return std::nullopt;
}

// "0:2:1" as positions; nothing when any part is not a whole number.
std::optional<std::vector<std::size_t>> key_positions(std::string_view key) {
    std::vector<std::size_t> out;
    while (true) {
        std::size_t colon = key.find(':');
        auto p = position_of(key.substr(0, colon));
        if (!p) return std::nullopt;
        out.push_back(*p);
        if (colon == std::string_view::npos) return out;
        key.remove_prefix(colon + 1);
    }
}

void sort_by_period(std::vector<Point>& points) {
    std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.period < b.period; });
}

// The structure a data set names (`structure` is its index in `structures`), the first one
// otherwise, or the single `structure` of the older layout.
const Json& sdmx_structure(const Json& data, const Json& dataset) {
    const Json& list = at(data, "structures");
    if (list.is_array() && !list.empty()) {
        auto index = datamap::num(dataset, "structure");
        std::size_t i = index && *index >= 0 && static_cast<std::size_t>(*index) < list.size() ? static_cast<std::size_t>(*index) : 0;
        return list[i];
    }
    return at(data, "structure");
}

// The time dimension among the observation dimensions: the one named TIME_PERIOD, else the first.
const Json& sdmx_time_dimension(const Json& structure) {
    static const Json none;
    const Json& dims = at(at(structure, "dimensions"), "observation");
    if (!dims.is_array() || dims.empty()) return none;
    for (const Json& d : dims)
        if (datamap::str(d, "id") == "TIME_PERIOD") return d;
    return dims[0];
}

// A JSON-stat category index, code to position: written as a map or as a list of codes.
std::map<std::string, std::size_t, std::less<>> category_positions(const Json& dimension) {
    const Json& index = at(at(dimension, "category"), "index");
    std::map<std::string, std::size_t, std::less<>> out;
    if (index.is_object()) {
        for (const auto& [code, pos] : index.items())
            if (auto n = datamap::num(pos); n && *n >= 0) out[code] = static_cast<std::size_t>(*n);
    } else if (index.is_array()) {
        for (std::size_t i = 0; i < index.size(); ++i)
            if (index[i].is_string()) out[index[i].get<std::string>()] = i;
    }
    return out;
}

// "geo=EA21&indic=BS-CSMCI" as dimension id to code.
std::map<std::string, std::string, std::less<>> query_codes(std::string_view query) {
    std::map<std::string, std::string, std::less<>> out;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        if (std::size_t eq = pair.find('='); eq != std::string_view::npos)
            out.emplace(std::string(pair.substr(0, eq)), std::string(pair.substr(eq + 1)));
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return out;
}

}  // namespace

std::vector<Point> sdmx_points(const Json& answer) {
    const Json& data = at(answer, "data");
    const Json& datasets = at(data, "dataSets");
    if (!datasets.is_array() || datasets.empty()) return {};
    const Json& dataset = datasets[0];
    const Json& structure = sdmx_structure(data, dataset);
    if (!structure.is_object()) return {};

    std::vector<std::string> periods;
    for (const Json& v : datamap::list(sdmx_time_dimension(structure), "values")) periods.push_back(datamap::str(v, "id"));
    if (periods.empty()) return {};

    const Json& series = at(dataset, "series");
    if (!series.is_object() || series.empty()) return {};
    // Keys are positions into the series dimensions; the first series is the one whose
    // positions come first, compared as numbers ("0:10" after "0:2"). A key that does not
    // decode, or points past a dimension's values, names no series.
    const Json& series_dims = at(at(structure, "dimensions"), "series");
    const Json* first = nullptr;
    std::vector<std::size_t> first_key;
    for (const auto& [key, s] : series.items()) {
        auto positions = key_positions(key);
        if (!positions) continue;
        if (series_dims.is_array() && series_dims.size() == positions->size()) {
            bool inside = true;
            for (std::size_t i = 0; i < positions->size(); ++i)
                inside = inside && (*positions)[i] < datamap::list(series_dims[i], "values").size();
            if (!inside) continue;
        }
        if (!first || *positions < first_key) {
            first = &s;
            first_key = std::move(*positions);
        }
    }
    if (!first) return {};

    std::vector<Point> points;
    const Json& observations = at(*first, "observations");
    if (!observations.is_object()) return {};
    for (const auto& [key, obs] : observations.items()) {
        auto pos = position_of(key);
        if (!pos || *pos >= periods.size() || !obs.is_array() || obs.empty()) continue;
        if (auto v = observed_value(obs[0])) points.push_back({periods[*pos], *v});
    }
    sort_by_period(points);
    return points;
}

std::vector<Point> jsonstat_points(const Json& answer) { return jsonstat_points(answer, ""); }

std::vector<Point> jsonstat_points(const Json& answer, std::string_view query) {
    const Json& ids = at(answer, "id");
    const Json& sizes = at(answer, "size");
    const Json& values = at(answer, "value");
    const Json& dimensions = at(answer, "dimension");
    if (!ids.is_array() || !sizes.is_array() || ids.size() != sizes.size() || !dimensions.is_object())
        throw ValueError("the data set has no dimension list (id, size, dimension)");
    if (!values.is_object() && !values.is_array()) throw ValueError("the data set has no value member");

    const std::size_t n = ids.size();
    std::vector<std::size_t> size(n), stride(n, 1);
    for (std::size_t i = 0; i < n; ++i) {
        auto s = datamap::num(sizes[i]);
        if (!s || *s < 1) throw ValueError("a dimension size is not a positive whole number");
        size[i] = static_cast<std::size_t>(*s);
    }
    for (std::size_t i = n; i-- > 1;) stride[i - 1] = stride[i] * size[i];

    // The time dimension: the one the set's role names, else "time".
    std::string time_id = "time";
    if (const Json& roles = at(at(answer, "role"), "time"); roles.is_array() && !roles.empty() && roles[0].is_string())
        time_id = roles[0].get<std::string>();
    std::optional<std::size_t> time_at;
    for (std::size_t i = 0; i < n; ++i)
        if (datamap::str(ids[i]) == time_id) time_at = i;
    const Json& time_dim = at(dimensions, time_id);
    if (!time_at || !at(at(time_dim, "category"), "index").is_structured())
        throw ValueError("the data set has no dimension.time.category.index");
    std::vector<std::string> periods(size[*time_at]);
    for (const auto& [code, pos] : category_positions(time_dim))
        if (pos < periods.size()) periods[pos] = code;

    // Every other dimension is held at one position: the code the query asked for, else the
    // first. A code the set does not hold matches nothing.
    auto codes = query_codes(query);
    std::vector<std::size_t> wanted(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        if (i == *time_at) continue;
        std::string id = datamap::str(ids[i]);
        auto code = codes.find(id);
        if (code == codes.end()) continue;
        auto positions = category_positions(at(dimensions, id));
        auto found = positions.find(code->second);
        if (found == positions.end()) return {};
        wanted[i] = found->second;
    }

    std::vector<Point> points;
    auto take = [&](std::size_t flat, const Json& v) {
        auto value = observed_value(v);
        if (!value) return;
        for (std::size_t i = 0; i < n; ++i)
            if (i != *time_at && (flat / stride[i]) % size[i] != wanted[i]) return;
        if (flat / stride[0] >= size[0]) return;  // past the end of the cube
        const std::string& period = periods[(flat / stride[*time_at]) % size[*time_at]];
        if (!period.empty()) points.push_back({period, *value});
    };
    if (values.is_object()) {
        for (const auto& [key, v] : values.items())
            if (auto flat = position_of(key)) take(*flat, v);
    } else {
        for (std::size_t i = 0; i < values.size(); ++i) take(i, values[i]);
    }
    sort_by_period(points);
    return points;
}

}  // namespace brelvik::macro
