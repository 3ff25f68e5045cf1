#include "frame/multipart.hpp"

#include <utility>
#include <vector>

#include "core/text.hpp"

namespace brelvik::multipart {

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

bool is_space(char c) { return c == ' ' || c == '\t'; }

// `type; name=value; name="quoted \" value"`: the leading type, then its parameters, names in
// lower case. False on an unclosed quote.
bool split_header(std::string_view value, std::string& type, Params& params) {
    std::size_t i = value.find(';');
    type = lower(trim(value.substr(0, i)));
    while (i != std::string_view::npos && i < value.size()) {
        ++i;  // past the ';'
        std::size_t stop = value.find_first_of("=;", i);
        std::string name = lower(trim(value.substr(i, stop == std::string_view::npos ? std::string_view::npos : stop - i)));
        if (stop == std::string_view::npos || value[stop] == ';') {
            i = stop;
            continue;  // a parameter without a value says nothing we use
        }
        i = stop + 1;
        while (i < value.size() && is_space(value[i])) ++i;
        std::string text;
        if (i < value.size() && value[i] == '"') {
            bool closed = false;
            for (++i; i < value.size(); ++i) {
                // Browsers send a backslash as it is, so it escapes only a quote or a backslash:
                // a Windows path (C:\Users\me\x.csv) keeps its separators, and the upload keeps
                // its last part.
                if (value[i] == '\\' && i + 1 < value.size() && (value[i + 1] == '"' || value[i + 1] == '\\')) {
                    text += value[++i];
                } else if (value[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    text += value[i];
                }
            }
            if (!closed) return false;
            i = value.find(';', i);
        } else {
            stop = value.find(';', i);
            text = std::string(trim(value.substr(i, stop == std::string_view::npos ? std::string_view::npos : stop - i)));
            i = stop;
        }
        params.emplace_back(std::move(name), std::move(text));
    }
    return true;
}

const std::string* param(const Params& params, std::string_view name) {
    for (const auto& [key, value] : params)
        if (key == name) return &value;
    return nullptr;
}

// RFC 2046's bchars: what a boundary may be made of.
bool boundary_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("'()+_,-./:=? ").find(c) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> boundary(std::string_view content_type) {
    std::string type;
    Params params;
    if (!split_header(content_type, type, params) || type != "multipart/form-data") return std::nullopt;
    const std::string* b = param(params, "boundary");
    if (!b || b->empty() || b->size() > 70 || b->back() == ' ') return std::nullopt;
    for (char c : *b)
        if (!boundary_char(c)) return std::nullopt;
    return *b;
}

// The body is read as if it began with CRLF, so the first delimiter, which may open the body
// with no line before it, is found as every later one is.
Reader::Reader(std::string_view boundary, Events events, std::size_t head_cap)
    : delimiter_("\r\n--" + std::string(boundary)), events_(std::move(events)), head_cap_(head_cap), buf_("\r\n") {}

bool Reader::feed(std::string_view chunk) {
    if (malformed_ || stopped_) return false;
    if (state_ == State::epilogue) return true;  // after the closing delimiter: ignored
    buf_.append(chunk);
    std::size_t at = 0;
    std::string_view rest;
    for (;;) {
        rest = std::string_view(buf_).substr(at);
        std::size_t used = 0;
        bool more = false;
        switch (state_) {
        case State::preamble:
        case State::data: {
            std::size_t hit = rest.find(delimiter_);
            // Bytes that may begin a delimiter wait for the next piece.
            std::size_t safe = hit != std::string_view::npos ? hit
                               : rest.size() >= delimiter_.size() ? rest.size() - (delimiter_.size() - 1)
                                                                  : 0;
            if (state_ == State::data && safe > 0 && events_.data && !events_.data(rest.substr(0, safe))) {
                stopped_ = true;
                break;
            }
            used = safe;
            if (hit != std::string_view::npos) {
                used += delimiter_.size();
                if (state_ == State::data && events_.end && !events_.end()) {
                    stopped_ = true;
                    break;
                }
                state_ = State::after_delimiter;
                more = true;
            }
            break;
        }
        case State::after_delimiter: {
            if (rest.size() < 2) break;
            if (rest.starts_with("--")) {
                state_ = State::epilogue;
                break;
            }
            // Transport padding, then the line's end.
            std::size_t i = 0;
            while (i < rest.size() && is_space(rest[i])) ++i;
            if (i > 1024) return fail();
            if (rest.size() < i + 2) break;
            if (rest.substr(i, 2) != "\r\n") return fail();
            used = i + 2;
            state_ = State::head;
            more = true;
            break;
        }
        case State::head: {
            std::size_t end = rest.starts_with("\r\n") ? 0 : rest.find("\r\n\r\n");
            if (end == std::string_view::npos) {
                if (rest.size() > head_cap_) return fail();
                break;
            }
            if (end > head_cap_) return fail();
            if (!parse_head(rest.substr(0, end))) return fail();
            used = end == 0 ? 2 : end + 4;
            state_ = State::data;
            more = !stopped_;
            break;
        }
        case State::epilogue:
            break;
        }
        at += used;
        if (!more || stopped_) break;
    }
    buf_.erase(0, at);
    if (state_ == State::epilogue) buf_.clear();
    return !stopped_;
}

bool Reader::fail() {
    malformed_ = true;
    buf_.clear();
    return false;
}

bool Reader::parse_head(std::string_view block) {
    PartHead head;
    while (!block.empty()) {
        std::size_t eol = block.find("\r\n");
        std::string_view line = block.substr(0, eol);
        block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 2);
        // A folded line or one without a name is no header this reader will guess at.
        std::size_t colon = line.find(':');
        if (line.empty() || is_space(line[0]) || colon == std::string_view::npos || colon == 0) return false;
        std::string name = lower(trim(line.substr(0, colon)));
        std::string_view value = trim(line.substr(colon + 1));
        if (name == "content-type") {
            head.content_type = std::string(value);
        } else if (name == "content-disposition") {
            std::string type;
            Params params;
            if (!split_header(value, type, params)) return false;
            if (type != "form-data") continue;
            if (const std::string* n = param(params, "name")) head.name = *n;
            if (const std::string* f = param(params, "filename")) head.filename = *f;
        }
    }
    if (events_.head && !events_.head(head)) stopped_ = true;
    return true;
}

}  // namespace brelvik::multipart
