#include "core/errors.hpp"

#include <filesystem>
#include <ios>
#include <new>
#include <system_error>
#include <typeinfo>

#include <nlohmann/json.hpp>

namespace brelvik {

std::string kind_of(const std::exception& e) {
    if (auto* own = dynamic_cast<const Error*>(&e)) return own->kind();
    // Most derived first: the first match wins.
    if (dynamic_cast<const nlohmann::json::type_error*>(&e)) return "TypeError";
    if (dynamic_cast<const nlohmann::json::out_of_range*>(&e)) return "KeyError";
    if (dynamic_cast<const nlohmann::json::exception*>(&e)) return "ValueError";
    if (dynamic_cast<const std::filesystem::filesystem_error*>(&e)) return "OSError";
    if (dynamic_cast<const std::ios_base::failure*>(&e)) return "OSError";
    if (dynamic_cast<const std::system_error*>(&e)) return "OSError";
    if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError";
    if (dynamic_cast<const std::invalid_argument*>(&e)) return "ValueError";
    if (dynamic_cast<const std::domain_error*>(&e)) return "ValueError";
    if (dynamic_cast<const std::out_of_range*>(&e)) return "LookupError";
    if (dynamic_cast<const std::overflow_error*>(&e)) return "ArithmeticError";
    if (dynamic_cast<const std::underflow_error*>(&e)) return "ArithmeticError";
    if (dynamic_cast<const std::range_error*>(&e)) return "ArithmeticError";
    if (dynamic_cast<const std::bad_cast*>(&e)) return "TypeError";
    if (dynamic_cast<const std::logic_error*>(&e)) return "LogicError";
    if (dynamic_cast<const std::runtime_error*>(&e)) return "RuntimeError";
    return "Error";
}

std::string describe(const std::exception& e) { return kind_of(e) + ": " + e.what(); }

}  // namespace brelvik
