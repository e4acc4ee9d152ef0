#pragma once
// The command-line definition as data: each argument of the top level and of
// every subcommand, bound to the member of the record it fills. The parser,
// the help texts and the usage lines all read this one table. Internal to
// the cli library.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli.h"

namespace orvik::cli::table {

// What an argument's words become; follows from the member's type.
enum class Kind { Text, OptText, List, Flag, Unsigned, I64, U8, OptI64 };

// An argument once its words are checked.
struct Value {
    bool given = false;                // a word or a fallback supplied it
    std::string text;                  // Text, OptText
    std::vector<std::string> list;     // List
    bool flag = false;                 // Flag
    std::int64_t signed_value = 0;     // I64, OptI64
    std::uint64_t unsigned_value = 0;  // Unsigned, U8
};

struct ArgDef {
    std::string id;  // "item_url": shown as --item-url and <ITEM_URL>
    Kind kind = Kind::Text;
    bool positional = false;
    bool required = false;
    // Also the value when the argument is absent, but for an optional text:
    // then the command applies it and the record tells it was not given.
    std::optional<std::string> default_text;
    std::string help;
    bool env_db = false;  // falls back to ORVIK_TI_DB (shown in help)
    bool path = false;    // a file or folder path: an empty one is refused before the run

    std::string long_name() const;
    std::string value_name() const;
    bool takes_value() const { return kind != Kind::Flag; }
    // Required here, given what the environment supplies.
    bool required_in(const ParseEnv& env) const { return required && !(env_db && env.orvik_ti_db); }
    // How the argument is named in usage lines and messages.
    std::string display() const;
};

struct CommandDef {
    std::string name;
    std::string help;
    std::vector<ArgDef> args;
};

// A subcommand: its definition and how checked values make its record.
struct CommandEntry {
    CommandDef def;
    std::function<Commands(const std::vector<Value>&)> build;  // one Value per def.args
};

// The program itself and its global options.
struct TopEntry {
    CommandDef def;
    std::function<Cli(const std::vector<Value>&)> build;  // the command is set afterwards
};

TopEntry top_entry();
// In the order of the Commands alternatives (the order of the help).
std::vector<CommandEntry> command_entries();

}  // namespace orvik::cli::table
