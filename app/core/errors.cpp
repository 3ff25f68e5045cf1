#include "core/errors.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <filesystem>
#include <ios>
#include <new>
#include <system_error>
#include <typeinfo>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/console.hpp"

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

namespace {

// Calls `known` with the failure as a std::exception, or answers `unknown` for anything else.
template <class F, class T>
T examine(const std::exception_ptr& failure, F known, T unknown) {
    if (!failure) return unknown;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return known(e);
    } catch (...) {
        return unknown;
    }
}

}  // namespace

Standing standing_of(const std::exception_ptr& failure) {
    return examine(
        failure,
        [](const std::exception& e) {
            auto* own = dynamic_cast<const Error*>(&e);
            return own ? own->standing() : Standing::fault;
        },
        Standing::fault);
}

std::string kind_of(const std::exception_ptr& failure) {
    return examine(failure, [](const std::exception& e) { return kind_of(e); }, std::string("Error"));
}

std::string message_of(const std::exception_ptr& failure) {
    return examine(failure, [](const std::exception& e) { return std::string(e.what()); },
                   std::string("the build failed without saying why"));
}

std::string describe(const std::exception_ptr& failure) { return kind_of(failure) + ": " + message_of(failure); }

void log_fault(std::string_view doing, const std::exception_ptr& failure) noexcept {
    if (!failure || standing_of(failure) != Standing::fault) return;
    try {
        log_line("  {} failed: {}", doing, describe(failure));
    } catch (...) {
        // A log line that cannot be formatted or written has nowhere left to be reported, and
        // the failure it reports was already absorbed by the caller.
    }
}

StackTrace capture_trace() {
    void* frames[48];
    int n = ::backtrace(frames, 48);
    // The first two frames are this function and the Error constructor.
    int skip = n > 2 ? 2 : 0;
    return StackTrace(frames + skip, frames + n);
}

namespace {

std::string frame_text(void* address) {
    Dl_info info{};
    if (::dladdr(address, &info) == 0 || !info.dli_sname) {
        const char* object = info.dli_fname ? info.dli_fname : "?";
        return fmt::format("{} [{}]", std::filesystem::path(object).filename().string(), address);
    }
    int status = 0;
    char* readable = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
    std::string name = status == 0 && readable ? readable : info.dli_sname;
    std::free(readable);
    return name;
}

}  // namespace

std::vector<std::string> trace_lines(const std::exception& e, std::size_t frames) {
    auto* own = dynamic_cast<const Error*>(&e);
    if (!own) return {};
    const StackTrace& trace = own->trace();
    std::size_t take = std::min(frames, trace.size());
    std::vector<std::string> lines;
    for (std::size_t i = take; i-- > 0;) lines.push_back(frame_text(trace[i]));
    return lines;
}

std::vector<std::string> trace_lines(const std::exception_ptr& failure, std::size_t frames) {
    return examine(failure, [&](const std::exception& e) { return trace_lines(e, frames); },
                   std::vector<std::string>{});
}

}  // namespace brelvik
