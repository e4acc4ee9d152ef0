#pragma once
// Bodies of the console subcommands that add indicators by hand.
#include <cstdint>
#include <optional>
#include <string>

namespace orvik::store {
class Connection;
}

namespace orvik::ioc {

// `ioc-add`: parses the value (with the type, when given, as "value,type")
// and stores what it yields for the item. Lines go to standard error. Throws
// orvik::Error when the item id is missing, the input yields no indicator,
// no item has the id ("no item with id {id}") or the store fails.
void run_ioc_add(store::Connection& conn, const std::string& value, const std::optional<std::string>& type,
                 std::optional<std::int64_t> item_id);

// `ioc-import`: the same for every line of a text file. A file that cannot
// be read, or is not UTF-8, fails with the system's error and no context.
void run_ioc_import(store::Connection& conn, const std::string& file, std::optional<std::int64_t> item_id);

}  // namespace orvik::ioc
