#pragma once
// The one error type of the system: a message with a chain of causes.
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvik {

class Error : public std::exception {
public:
    explicit Error(std::string message);
    Error(std::string message, std::vector<std::string> causes);
    // So that Error("outer", {"cause"}) picks the list of causes.
    Error(std::string message, std::initializer_list<std::string> causes)
        : Error(std::move(message), std::vector<std::string>(causes)) {}
    // Wraps `cause` under a new outer message: causes become
    // [cause.message, cause.causes...].
    Error(std::string message, const Error& cause);

    const std::string& message() const noexcept { return message_; }
    const std::vector<std::string>& causes() const noexcept { return causes_; }
    const char* what() const noexcept override { return message_.c_str(); }

    // A copy of this error under a new outer message.
    Error context(std::string outer) const { return Error(std::move(outer), *this); }
    // The message and its causes on one line: "message: cause: cause".
    std::string one_line() const;

private:
    std::string message_;
    std::vector<std::string> causes_;
};

// The store's "no rows" error, so callers can tell it apart.
class NoRowsError : public Error {
public:
    NoRowsError() : Error("Query returned no rows") {}
    // Names what was looked for ("no item with id 42"), in place of the
    // store's text, which tells the user nothing more.
    explicit NoRowsError(std::string subject) : Error(std::move(subject)) {}
};

// "Error: <message>" and, when there are causes, an empty line, "Caused by:"
// and one indented line per cause. Ends with a line feed.
inline constexpr const char* kErrorPrefix = "Error: ";
std::string format_error_report(const Error& error);

}  // namespace orvik
