#pragma once
// multipart/form-data read as it arrives: an upload of tens of megabytes passes through in
// pieces of any size and is never held whole. Only a part's head is kept (a few kilobytes at
// most); its data is handed on as soon as it cannot be the start of a delimiter.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brelvik::multipart {

// The boundary of a multipart/form-data Content-Type, quoted or bare; nothing for any other
// type, or a boundary outside RFC 2046's limits (1 to 70 of its characters, no trailing space).
std::optional<std::string> boundary(std::string_view content_type);

// A part's head, from its Content-Disposition (form-data; name="..."; filename="...").
struct PartHead {
    std::string name;                     // the form field's name; "" when none was given
    std::optional<std::string> filename;  // as sent: never a path to be trusted
    std::string content_type;             // the part's own Content-Type, "" when none
};

// What the reader reports, in order. A false answer from any of them stops the reader.
struct Events {
    std::function<bool(const PartHead&)> head;
    std::function<bool(std::string_view)> data;  // the part's bytes in order, in pieces
    std::function<bool()> end;                   // the part's closing delimiter was seen
};

class Reader {
public:
    // Part heads longer than `head_cap` bytes are malformed.
    explicit Reader(std::string_view boundary, Events events, std::size_t head_cap = 8192);

    // The next bytes of the body, split anywhere. False once the body is malformed or an event
    // said stop; everything fed after that is ignored.
    bool feed(std::string_view chunk);

    bool malformed() const { return malformed_; }
    bool stopped() const { return stopped_; }
    // Whether the closing delimiter (--boundary--) was seen: without it the body was cut short.
    bool complete() const { return state_ == State::epilogue; }

private:
    enum class State { preamble, after_delimiter, head, data, epilogue };

    bool step();  // one step over buf_; false when it needs more bytes or has stopped
    bool fail();
    bool parse_head(std::string_view block);

    std::string delimiter_;  // CRLF "--" boundary
    Events events_;
    std::size_t head_cap_;
    std::string buf_;  // bytes not yet reported: never more than a piece, a head or a delimiter
    State state_ = State::preamble;
    bool malformed_ = false;
    bool stopped_ = false;
};

}  // namespace brelvik::multipart
