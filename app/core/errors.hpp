#pragma once
// One exception hierarchy for the whole program. Pages and JSON replies print `kind()`, so the
// names here are the ones an owner sees ("NoStatement", "ValueError"); standard exceptions get
// their kind from one table in errors.cpp.
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brelvik {

// What a failure is to whoever shows it. A state is where the account or the program stands
// (no statement yet, a page not addressed to this filer, a part not built yet): it has an answer
// of its own and is never logged. Everything else is a fault: the page's error page, and a line
// in the log.
enum class Standing {
    fault,
    no_statement,    // the empty-state page
    not_applicable,  // the not-applicable page, with the failure's text as the reason
    not_built,       // the page's own error page, as a fault would show it, but not logged
};

// Return addresses of the call stack where an error was made, innermost first.
using StackTrace = std::vector<void*>;
StackTrace capture_trace();

class Error : public std::runtime_error {
public:
    // Each error records where it was raised, so a page that failed can show the detail.
    explicit Error(const std::string& what)
        : std::runtime_error(what), trace_(std::make_shared<const StackTrace>(capture_trace())) {}
    virtual std::string kind() const { return "Error"; }
    virtual Standing standing() const { return Standing::fault; }
    const StackTrace& trace() const { return *trace_; }

private:
    std::shared_ptr<const StackTrace> trace_;  // shared: exceptions are copied when thrown
};

// A value the owner or a file supplied is not acceptable; the message says what to write instead.
class ValueError : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "ValueError"; }
};

// A name or key was looked up and is not there.
class KeyError : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "KeyError"; }
};

// The file system refused (a missing file, a read-only folder, a failed rename).
class OSError : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "OSError"; }
};

// No account is loaded: the state every installation starts in, never shown as a fault.
class NoStatement : public Error {
public:
    explicit NoStatement(const std::string& what = "no statement is loaded") : Error(what) {}
    std::string kind() const override { return "NoStatement"; }
    Standing standing() const override { return Standing::no_statement; }
};

// The tax page is not addressed to this filer; the message is the jurisdiction gate's reason.
// `chosen`: the owner has named a place, so the page asks them to correct it rather than set it.
class WrongJurisdiction : public Error {
public:
    explicit WrongJurisdiction(const std::string& what, bool chosen = false) : Error(what), chosen_(chosen) {}
    std::string kind() const override { return "WrongJurisdiction"; }
    Standing standing() const override { return Standing::not_applicable; }
    bool chosen() const { return chosen_; }

private:
    bool chosen_;
};

// A part of the program this build does not contain yet; the message names what is missing.
class NotImplementedError : public Error {
public:
    using Error::Error;
    std::string kind() const override { return "NotImplementedError"; }
    Standing standing() const override { return Standing::not_built; }
};

// The name pages print for any failure: ours report their own, standard ones come from a table.
std::string kind_of(const std::exception& e);

// "<kind>: <message>", the form JSON replies and logs use.
std::string describe(const std::exception& e);

// The same for a failure caught as it flew: anything that is not a std::exception is a fault
// of kind "Error" that did not say why.
Standing standing_of(const std::exception_ptr& failure);
std::string kind_of(const std::exception_ptr& failure);
std::string message_of(const std::exception_ptr& failure);
std::string describe(const std::exception_ptr& failure);

// "  <doing> failed: <kind>: <message>" on the console (log_line: past a Quiet, so a build that
// runs silenced still reports it) when `failure` is a fault; a state, or no failure at all (a
// null pointer), says nothing. Wherever a fault is absorbed or answered with an error page, so
// that none goes by without a word in the log.
void log_fault(std::string_view doing, const std::exception_ptr& failure) noexcept;

// The innermost `frames` frames of where `e` was raised, outermost of them first, as
// readable function names; empty for errors that recorded no trace (standard exceptions).
std::vector<std::string> trace_lines(const std::exception& e, std::size_t frames = 6);
std::vector<std::string> trace_lines(const std::exception_ptr& failure, std::size_t frames = 6);

}  // namespace brelvik
