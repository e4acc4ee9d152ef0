#include "base/error.h"

namespace orvik {

Error::Error(std::string message) : message_(std::move(message)) {}

Error::Error(std::string message, std::vector<std::string> causes)
    : message_(std::move(message)), causes_(std::move(causes)) {}

Error::Error(std::string message, const Error& cause) : message_(std::move(message)) {
    causes_.reserve(cause.causes_.size() + 1);
    causes_.push_back(cause.message_);
    causes_.insert(causes_.end(), cause.causes_.begin(), cause.causes_.end());
}

}  // namespace orvik
