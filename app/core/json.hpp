#pragma once
// Data maps handed from a gatherer to a renderer, and the cache files, keep their key order.
#include <nlohmann/json.hpp>

namespace brelvik {
using Json = nlohmann::ordered_json;
}
