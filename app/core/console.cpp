#include "core/console.hpp"

#include <atomic>
#include <iostream>

namespace brelvik {

namespace {

std::atomic<std::streambuf*> default_sink{nullptr};
thread_local std::streambuf* thread_sink = nullptr;

std::streambuf* current_sink() {
    if (thread_sink) return thread_sink;
    if (auto* sink = default_sink.load()) return sink;
    return std::cout.rdbuf();
}

// Holds nothing itself: every write is handed whole to the calling thread's current sink,
// so one line from one thread reaches stdout in one piece.
class DispatchBuf : public std::streambuf {
protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        return current_sink()->sputc(traits_type::to_char_type(ch));
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override { return current_sink()->sputn(s, n); }
    int sync() override { return current_sink()->pubsync(); }
};

class NullBuf : public std::streambuf {
protected:
    int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

DispatchBuf dispatch;
NullBuf discard;

}  // namespace

std::ostream& console() {
    // Per thread, so one thread's formatting flags never leak into another's output.
    thread_local std::ostream stream(&dispatch);
    return stream;
}

void set_console_default(std::streambuf* sink) { default_sink.store(sink); }

ConsoleRedirect::ConsoleRedirect(std::streambuf* sink) : previous_(thread_sink) { thread_sink = sink; }
ConsoleRedirect::~ConsoleRedirect() { thread_sink = previous_; }

Quiet::Quiet() : redirect_(&discard) {}

void heading(std::string_view title, std::size_t width) {
    std::string line(width, '-');
    say("");
    say("{}", line);
    say("{}", title);
    say("{}", line);
}

}  // namespace brelvik
