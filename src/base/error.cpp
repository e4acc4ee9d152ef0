/*
 * Builds errors from a message and a flat list of cause strings, and formats them for display.
 * Wrapping an error copies its message and then its causes, so the chain stays flat, with the
 * outermost cause first. one_line joins the parts with ": ", and format_error_report lays them out
 * as a multi-line block.
 */
#include "base/error.h"

namespace orvik {

Error::Error(std::string message) : message_(std::move(message)) {}

Error::Error(std::string message, std::vector<std::string> causes)
    : message_(std::move(message)), causes_(std::move(causes)) {}

Error::Error(std::string message, const Error& cause) : message_(std::move(message)) {
    causes_.reserve(cause.causes_.size() + 1);
    // Flattening example: wrapping Error("b", {"c"}) under "a" gives the causes ["b", "c"].
    causes_.push_back(cause.message_);
    causes_.insert(causes_.end(), cause.causes_.begin(), cause.causes_.end());
}

}  // namespace orvik

namespace orvik {

namespace {

// Appends `message`, continuing every further line after `indent` blanks.
void append_indented(std::string& out, const std::string& message, std::size_t indent) {
    for (char c : message) {
        out.push_back(c);
        if (c == '\n') out.append(indent, ' ');
    }
}

}  // namespace

std::string Error::one_line() const {
    std::string out = message_;
    for (const std::string& c : causes_) out += ": " + c;
    return out;
}

std::string format_error_report(const Error& error) {
    std::string out = kErrorPrefix;
    out += error.message();
    const auto& causes = error.causes();
    if (!causes.empty()) {
        out += "\n\nCaused by:";
        // A single cause is unnumbered and indented 4 columns. With several causes, each index is
        // right-aligned in 5 columns and followed by ": ", so text starts at column 7, and
        // continuation lines are indented 7 to line up under it, for example "    0: x".
        if (causes.size() == 1) {
            out += "\n    ";
            append_indented(out, causes[0], 4);
        } else {
            for (std::size_t i = 0; i < causes.size(); ++i) {
                std::string index = std::to_string(i);
                out += '\n';
                if (index.size() < 5) out.append(5 - index.size(), ' ');
                out += index;
                out += ": ";
                append_indented(out, causes[i], 7);
            }
        }
    }
    out += '\n';
    return out;
}

}  // namespace orvik
