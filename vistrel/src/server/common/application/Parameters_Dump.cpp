// Diagnostic printing of parameter definitions.
#include <string>

#include "common/application/Parameters.h"

namespace Corvane {
namespace Embra {
namespace Parameters {

namespace {

// Two spaces per level, so level 3 gives six spaces; the cast to size_t makes the doubling happen
// in the wider type.
std::string indent(unsigned level) { return std::string(2 * static_cast<size_t>(level), ' '); }

// The pointer form of boost::get returns null on a type mismatch, so Map and List are tried in
// turn; whatever remains is taken as a leaf, and the reference form throws boost::bad_get if it is
// not one.
void dumpVariant(const DefinitionVariant& node, std::ostream& os, unsigned level) {
    if (const auto* map = boost::get<MapDefinition>(&node)) {
        map->dump(os, level);
    } else if (const auto* list = boost::get<ListDefinition>(&node)) {
        list->dump(os, level);
    } else {
        boost::get<LeafDefinition>(node).dump(os, level);
    }
}

}  // namespace

void LeafDefinition::dump(std::ostream& os, unsigned level) const {
    os << indent(level) << "type: " << type << std::endl;
}

void MapDefinition::dump(std::ostream& os, unsigned level) const {
    os << indent(level) << "Map {" << std::endl;
    // Each key line sits two spaces inside "Map {", and its value is dumped at level + 2, four
    // spaces in; at level 0 a leaf child prints "  key = x:" and then "    type: ...".
    for (const auto& [name, child] : *this) {
        os << indent(level) << "  key = " << name << ":" << std::endl;
        dumpVariant(child, os, level + 2);
    }
    os << indent(level) << "}" << std::endl;
}

void ListDefinition::dump(std::ostream& os, unsigned level) const {
    os << indent(level) << "List [" << std::endl;
    // A list directly inside a list has no printable form.
    if (boost::get<ListDefinition>(&element) != nullptr) {
        // "List [" has already been written when this throws, so the stream is left holding an
        // unclosed list.
        throw boost::bad_get();
    }
    // The element is printed one level deeper than its brackets.
    dumpVariant(element, os, level + 1);
    os << indent(level) << "]" << std::endl;
}

}  // namespace Parameters
}  // namespace Embra
}  // namespace Corvane
