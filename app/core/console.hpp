#pragma once
// All console output goes through console(). Each thread has its own destination, so a page
// build can be silenced (quiet) while the server's other threads keep printing. A fault must
// not be silenced with the build it happened in: log_line writes past every Quiet.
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
    std::streambuf* previous_loud_;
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

// Where this thread's log_line writes: the innermost redirect that is not a Quiet, else the
// process default.
std::ostream& log_console();

// One formatted line to this thread's console.
template <class... Args>
void say(fmt::format_string<Args...> format, Args&&... args) {
    std::string line = fmt::format(format, std::forward<Args>(args)...);
    line += '\n';
    console().write(line.data(), static_cast<std::streamsize>(line.size()));
    console().flush();
}

// One formatted line that no Quiet silences (a fault in a build that runs silenced); an
// ordinary redirect still receives it, so a captured console captures it too.
template <class... Args>
void log_line(fmt::format_string<Args...> format, Args&&... args) {
    std::string line = fmt::format(format, std::forward<Args>(args)...);
    line += '\n';
    log_console().write(line.data(), static_cast<std::streamsize>(line.size()));
    log_console().flush();
}

// A report's section heading as the console commands print it: a blank line, the title between
// two rules of `width` hyphens.
void heading(std::string_view title, std::size_t width = 74);

}  // namespace brelvik
