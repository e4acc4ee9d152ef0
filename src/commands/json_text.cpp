#include "commands/json_text.h"

#include <nlohmann/json.hpp>

namespace orvik::commands {

std::string json_string_object(const std::map<std::string, std::string>& members) {
    // nlohmann's objects are std::map as well: the same byte order of keys.
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [k, v] : members) object[k] = v;
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace orvik::commands
