// The graph file: JSON text to a checked description.
#include "lumara/host/GraphDescription.h"

#include <picojson.h>

#include <set>
#include <stdexcept>

namespace Lumara {
namespace {

[[noreturn]] void refuse(const std::string& what) {
    throw std::invalid_argument("Graph: " + what);
}

// Returns a reference into the parsed object, or throws with the place where the key was expected,
// e.g. "Graph: the graph has no \"blocks\"".
const picojson::value& member(const picojson::object& object, const std::string& key,
                              const std::string& where) {
    auto found = object.find(key);
    if (found == object.end()) {
        refuse(where + " has no \"" + key + "\"");
    }
    return found->second;
}

std::string text_member(const picojson::object& object, const std::string& key,
                        const std::string& where) {
    const picojson::value& value = member(object, key, where);
    if (!value.is<std::string>()) {
        refuse(where + " \"" + key + "\" is not a string");
    }
    return value.get<std::string>();
}

// Splits at the first dot, so "a.b.c" gives block "a" and port "b.c". A missing dot or an empty
// side is refused, and the block must already be among the names read from "blocks".
PortReference port_reference(const std::string& text, const std::set<std::string>& blocks) {
    size_t dot = text.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == text.size()) {
        refuse("connection end \"" + text + "\" is not <block>.<port>");
    }
    PortReference reference{text.substr(0, dot), text.substr(dot + 1)};
    if (blocks.count(reference.block) == 0) {
        refuse("connection names unknown block \"" + reference.block + "\"");
    }
    return reference;
}

}  // namespace

// Parses the whole text and checks the top object. It reads blocks in file order and connections
// last, so every connection end is checked against all block names. The first problem throws
// std::invalid_argument prefixed "Graph: ".
GraphDescription parse_graph(const std::string& text) {
    picojson::value root;
    std::string error = picojson::parse(root, text);
    if (!error.empty()) {
        refuse("not JSON: " + error);
    }
    if (!root.is<picojson::object>()) {
        refuse("the file is not a JSON object");
    }
    const auto& top = root.get<picojson::object>();
    const picojson::value& blocks = member(top, "blocks", "the graph");
    if (!blocks.is<picojson::array>()) {
        refuse("\"blocks\" is not an array");
    }

    GraphDescription graph;
    std::set<std::string> names;
    for (const auto& entry : blocks.get<picojson::array>()) {
        if (!entry.is<picojson::object>()) {
            refuse("a block entry is not an object");
        }
        const auto& object = entry.get<picojson::object>();
        BlockDescription block;
        block.name = text_member(object, "name", "a block");
        // A dot is refused because connection ends are split at the first dot, which would make
        // such a block unreachable.
        if (block.name.empty() || block.name.find('.') != std::string::npos) {
            refuse("block name \"" + block.name + "\" is empty or has a '.'");
        }
        block.type = text_member(object, "type", "block " + block.name);
        // "config" is optional; without it the block keeps a default BlockConfiguration.
        if (auto config = object.find("config"); config != object.end()) {
            if (!config->second.is<picojson::object>()) {
                refuse("block " + block.name + " \"config\" is not an object");
            }
            block.configuration = BlockConfiguration(config->second);
        }
        // The duplicate check follows the type and config checks, so a repeated name with a
        // missing type reports the type first.
        if (!names.insert(block.name).second) {
            refuse("block name \"" + block.name + "\" is used twice");
        }
        graph.blocks.push_back(std::move(block));
    }

    // "connections" is optional; a graph without it has only blocks.
    if (auto connections = top.find("connections"); connections != top.end()) {
        if (!connections->second.is<picojson::array>()) {
            refuse("\"connections\" is not an array");
        }
        for (const auto& entry : connections->second.get<picojson::array>()) {
            if (!entry.is<picojson::object>()) {
                refuse("a connection is not an object");
            }
            const auto& object = entry.get<picojson::object>();
            // Port names are not checked here; the Graph constructor checks them against the
            // blocks it created.
            graph.connections.push_back(
                {port_reference(text_member(object, "from", "a connection"), names),
                 port_reference(text_member(object, "to", "a connection"), names)});
        }
    }
    return graph;
}

}  // namespace Lumara
