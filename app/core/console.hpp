#pragma once
// All console output goes through console(). Each thread has its own destination, so a page
// build can be silenced (quiet) while the server's other threads keep printing.
#include <functional>
#include <ostream>
#include <streambuf>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace brelvik {

// This thread's console stream. Writes go to the thread's current sink: the one set by the
// innermost ConsoleRedirect or Quiet on this thread, else the process default (stdout).
std::ostream& console();

// Where threads without a redirect write. The desktop launcher points it at its log file.
// The buffer must outlive every later write; nullptr restores stdout.
void set_console_default(std::streambuf* sink);

// Sends this thread's console output to `sink` until destroyed, then restores the previous
// destination, whether the scope ends normally or by an exception. Guards nest.
class ConsoleRedirect {
public:
    explicit ConsoleRedirect(std::streambuf* sink);
    ~ConsoleRedirect();
    ConsoleRedirect(const ConsoleRedirect&) = delete;
    ConsoleRedirect& operator=(const ConsoleRedirect&) = delete;

private:
    std::streambuf* previous_;
};

// Discards this thread's console output for its lifetime.
class Quiet {
public:
    Quiet();

private:
    ConsoleRedirect redirect_;
};

// Runs `f(args...)` with this thread's console output discarded, and returns its result.
template <class F, class... Args>
decltype(auto) quiet(F&& f, Args&&... args) {
    Quiet silence;
    return std::invoke(std::forward<F>(f), std::forward<Args>(args)...);
}

// One formatted line to this thread's console.
template <class... Args>
void say(fmt::format_string<Args...> format, Args&&... args) {
    std::string line = fmt::format(format, std::forward<Args>(args)...);
    line += '\n';
    console().write(line.data(), static_cast<std::streamsize>(line.size()));
    console().flush();
}

// A report's section heading as the console commands print it: a blank line, the title between
// two rules of `width` hyphens.
void heading(std::string_view title, std::size_t width = 74);

}  // namespace brelvik
