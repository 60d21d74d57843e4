// result.h - the outcome of one step of the datafile library.
//
// Every step that can fail (reading a datafile, checking it, merging into
// it, writing it) returns a result: success, or an error code of hostlib.h
// with the message that zor_error_make_message will give for it.  A step
// that knows more (the datafile's path) adds it with `in_context`.
#pragma once

#include <string>
#include <utility>

#include "hostlib.h"

class [[nodiscard]] result {
public:
    // Success.
    result() = default;

    static result failure(zor_error_code code, std::string message)
    {
        result r;
        r.code_ = code;
        r.message_ = std::move(message);
        return r;
    }

    bool ok() const { return code_ == 0; }
    int code() const { return code_; }
    const std::string &message() const { return message_; }

    std::string take_message() && { return std::move(message_); }

    // The same failure with `prefix` put before its message.
    result in_context(const std::string &prefix) &&
    {
        message_.insert(0, prefix);
        return std::move(*this);
    }

private:
    int code_ = 0;
    std::string message_;
};
