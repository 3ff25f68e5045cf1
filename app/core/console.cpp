#include "core/console.hpp"

#include <atomic>
#include <iostream>

namespace brelvik {

namespace {

std::atomic<std::streambuf*> default_sink{nullptr};
thread_local std::streambuf* thread_sink = nullptr;
// The innermost redirect on this thread that is not a Quiet: where log_line writes.
thread_local std::streambuf* thread_loud = nullptr;

std::streambuf* process_sink() {
    if (auto* sink = default_sink.load()) return sink;
    return std::cout.rdbuf();
}

std::streambuf* current_sink() { return thread_sink ? thread_sink : process_sink(); }

std::streambuf* loud_sink() { return thread_loud ? thread_loud : process_sink(); }

// Holds nothing itself: every write is handed whole to the calling thread's current sink,
// so one line from one thread reaches stdout in one piece.
class DispatchBuf : public std::streambuf {
public:
    explicit DispatchBuf(std::streambuf* (*target)()) : target_(target) {}

protected:
    int_type overflow(int_type ch) override {
        if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
        return target_()->sputc(traits_type::to_char_type(ch));
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override { return target_()->sputn(s, n); }
    int sync() override { return target_()->pubsync(); }

private:
    std::streambuf* (*target_)();
};

class NullBuf : public std::streambuf {
protected:
    int_type overflow(int_type ch) override { return traits_type::not_eof(ch); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

DispatchBuf dispatch(current_sink);
DispatchBuf dispatch_loud(loud_sink);
NullBuf discard;

}  // namespace

std::ostream& console() {
    // Per thread, so one thread's formatting flags never leak into another's output.
    thread_local std::ostream stream(&dispatch);
    return stream;
}

std::ostream& log_console() {
    thread_local std::ostream stream(&dispatch_loud);
    return stream;
}

void set_console_default(std::streambuf* sink) { default_sink.store(sink); }

ConsoleRedirect::ConsoleRedirect(std::streambuf* sink) : previous_(thread_sink), previous_loud_(thread_loud) {
    thread_sink = sink;
    if (sink != &discard) thread_loud = sink;
}
ConsoleRedirect::~ConsoleRedirect() {
    thread_sink = previous_;
    thread_loud = previous_loud_;
}

Quiet::Quiet() : redirect_(&discard) {}

void heading(std::string_view title, std::size_t width) {
    std::string line(width, '-');
    say("");
    say("{}", line);
    say("{}", title);
    say("{}", line);
}

}  // namespace brelvik
