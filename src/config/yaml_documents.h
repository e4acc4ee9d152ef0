#pragma once
// Reading YAML texts safely. The YAML library's multi-document loader never
// returns on some malformed texts (a stray ',' at document level makes it
// produce empty documents without end); every reader goes through here.
#include <cstddef>
#include <string_view>

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

namespace orvik {

struct YamlDocuments {
    std::size_t count = 0;  // documents in the text
    YAML::Node first;       // the first of them (a null node when there is none)
};

// Throws YAML::Exception, as the library does, on a malformed text; a text
// on which the parser stops advancing gets "did not find expected node
// content" at the place where it stopped.
YamlDocuments load_yaml_documents(std::string_view text);

// The documents in the text, counted as load_yaml_documents counts them
// (and throwing as it does), with the events of the first document handed
// to `first`: a reader that needs no tree of the whole text.
std::size_t read_yaml_events(std::string_view text, YAML::EventHandler& first);

}  // namespace orvik
