#pragma once
// ATT&CK techniques of one stored item: the phrases of the attack map
// searched in the middle of the item's content, the hits recorded as
// item_techniques rows (only ever added).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/files.h"
#include "store/techniques.h"

namespace orvik::store {
class Connection;
}

namespace orvik::intel {

// How many sentences to leave out at the start and at the end of a long
// content before matching.
struct SentenceWindow {
    std::size_t head = 5;
    std::size_t tail = 5;
};

// False when the word (ASCII letters lower-cased) begins with "http://",
// "https://" or "www."; true otherwise, also for the empty word.
bool is_non_url_word(std::string_view word);

// The content prepared for matching: URL words dropped, "[[...]]" spans
// removed, white space collapsed, the sentences outside the window left out.
// Empty when no sentence is selected.
std::string technique_match_text(std::string_view content, SentenceWindow window);

using TechniqueHit = store::Technique;

// The rules (in order) with a phrase occurring in the match text: phrases
// and text lower-cased, "_" and "-" of a phrase searched as blanks, plain
// substring search. One hit per technique id, named after its first rule.
std::vector<TechniqueHit> match_techniques(const std::vector<config::TechRule>& rules,
                                           std::string_view match_text);

// Where map_item_techniques reads the map: the name when it is a regular
// file relative to the working directory, else <executable folder>/config/<name>
// when anything is there, else the bare name.
std::string locate_attack_map(const std::string& map_file_name);

// Loads the map, matches the item's content and inserts the hits in one
// transaction (ON CONFLICT DO NOTHING). Returns the rows inserted: 0 for a
// NULL content or no hit. Throws the map's reading errors, "no item with id
// {id}" for an unknown item, the store's error, or "failed to upsert
// item_techniques" over the cause (nothing of the run stays then).
std::uint64_t map_item_techniques(store::Connection& conn, std::int64_t item_id, SentenceWindow window,
                                  const std::string& map_file_name);

}  // namespace orvik::intel
