// Flat parameter names to typed tree paths, definition lookup and filling of the value tree.
#include "common/application/Parameters.h"

#include <boost/core/demangle.hpp>
#include <boost/throw_exception.hpp>
#include <sstream>

#include "common/Common.h"
#include "common/log/LoggerCreater.h"
#include "common/log/LoggerItemStream.h"

namespace Corvane {
namespace Embra {
namespace Parameters {

namespace {

// Only ASCII letters count, whatever the locale. A name's letter runs become name components, and
// any other character except the '0' escape is refused.
bool isCLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The highest list index a flat name may carry: indexes are unsigned 32-bit.
constexpr unsigned long long MAX_INDEX = 4294967295ULL;

// Call this only inside a catch block: boost::current_exception() captures the exception being
// handled, which the thrown ParameterWrappedError carries nested beside the record.
[[noreturn]] void rethrowWrapped(const char* record) {
    BOOST_THROW_EXCEPTION(ParameterWrappedError(record)
                          << ErrorRecord(record)
                          << boost::errinfo_nested_exception(boost::current_exception()));
}

}  // namespace

// Prints the enum's number, so Boolean prints as 2.
std::ostream& operator<<(std::ostream& os, Types type) { return os << static_cast<int>(type); }

// An index prints as decimal text (index 1 gives "1"); a name prints as it is.
std::string KeyComponent::str() const {
    if (const auto* index = boost::get<uint32_t>(this)) {
        return std::to_string(*index);
    }
    return boost::get<std::string>(*this);
}

std::ostream& operator<<(std::ostream& os, const KeyComponent& component) {
    return os << component.str();
}

// Reads letter runs as names and a '0' followed by digits as an index. For example, "Areas01Left"
// gives [Areas][1][Left], and "Areas0l" gives [Areas][l], where "l" addresses a list's length
// entry.
std::vector<KeyComponent> Key::tokenize(const std::string& name) {
    std::vector<KeyComponent> components;
    const size_t size = name.size();
    size_t pos = 0;
    while (pos < size) {
        const char c = name[pos];
        if (isCLetter(c)) {
            size_t end = pos;
            while (end < size && isCLetter(name[end])) {
                ++end;
            }
            components.emplace_back(name.substr(pos, end - pos));
            pos = end;
            continue;
        }
        // Digits 1 to 9 may not stand alone: every index must be introduced by '0'.
        if (c != '0') {
            BOOST_THROW_EXCEPTION(ParameterError(
                "Invalid character " + std::to_string(static_cast<unsigned>(static_cast<unsigned char>(c))) +
                "(decimal): " + name));
        }
        if (pos + 1 >= size) {
            BOOST_THROW_EXCEPTION(ParameterError("'0' cannot be the last character: " + name));
        }
        const char escaped = name[pos + 1];
        // "0l" may only close the name, so a length can never be followed by further components.
        if (escaped == 'l') {
            if (pos + 2 != size) {
                BOOST_THROW_EXCEPTION(
                    ParameterError("'0' 'l' sequence must be the last characters: " + name));
            }
            components.emplace_back(std::string("l"));
            pos += 2;
            continue;
        }
        if (!isDigit(escaped)) {
            BOOST_THROW_EXCEPTION(ParameterError("Invalid character following '0': " + name));
        }
        // The run starts at the escaped digit itself, so "012" gives index 12 and "00" gives index
        // 0.
        size_t end = pos + 1;
        while (end < size && isDigit(name[end])) {
            ++end;
        }
        const std::string digits = name.substr(pos + 1, end - pos - 1);
        // A run beyond 32 bits would alias to a small index; refuse it instead.
        const size_t significant = digits.find_first_not_of('0');
        // Leading zeros are skipped; an all-zero run gives npos and index 0. Testing the digit
        // count first keeps stoull from overflowing: at most 10 digits fit in unsigned long long.
        // "4294967296" has 10 digits but exceeds MAX_INDEX and is refused.
        if (significant != std::string::npos &&
            (digits.size() - significant > 10 || std::stoull(digits.substr(significant)) > MAX_INDEX)) {
            BOOST_THROW_EXCEPTION(ParameterError("List index out of range: " + name));
        }
        // The range check above guarantees the value fits in 32 bits.
        components.emplace_back(static_cast<uint32_t>(std::stoll(digits)));
        pos = end;
    }
    return components;
}

std::string Key::str() const {
    std::ostringstream os;
    os << *this;
    return os.str();
}

// Components are bracketed and joined by dots, as in "[Areas].[1].[Left]".
std::ostream& operator<<(std::ostream& os, const Key& key) {
    if (key.empty()) {
        return os << "(empty key)";
    }
    const char* separator = "";
    for (const auto& component : key) {
        os << separator << '[' << component << ']';
        separator = ".";
    }
    return os;
}

// std::map's find is named explicitly because the member find(const Key&) hides it.
const DefinitionVariant& MapDefinition::at(const std::string& name) const {
    const auto it = std::map<std::string, DefinitionVariant>::find(name);
    if (it == end()) {
        BOOST_THROW_EXCEPTION(ParameterOutOfRange("map::at") << ErrorRecord("Invalid key: " + name));
    }
    return it->second;
}

// Walks the definition tree. Every index steps into the one element definition shared by all list
// entries, "l" steps into the length definition, and any other name is looked up in a map. A
// component that does not fit the node's kind makes boost::get throw; that error is wrapped with
// the key.
const DefinitionVariant& MapDefinition::find(const Key& key) const {
    try {
        if (key.empty()) {
            BOOST_THROW_EXCEPTION(std::out_of_range("empty key"));
        }
        // A key that starts with an index has no definition to begin from.
        const auto* first = boost::get<std::string>(&key.front());
        if (first == nullptr) {
            BOOST_THROW_EXCEPTION(std::invalid_argument("a key must start with a name"));
        }
        const DefinitionVariant* node = &at(*first);
        for (size_t i = 1; i < key.size(); ++i) {
            const auto* name = boost::get<std::string>(&key[i]);
            if (name == nullptr) {
                node = &boost::get<ListDefinition>(*node).element;
            } else if (*name == "l") {
                node = &boost::get<ListDefinition>(*node).length;
            } else {
                node = &boost::get<MapDefinition>(*node).at(*name);
            }
        }
        return *node;
    } catch (const std::exception&) {
        BOOST_THROW_EXCEPTION(ParameterWrappedError("Error finding a parameter definition")
                              << ErrorRecord("Error finding a parameter definition")
                              << KeyRecord("Key: " + key.str())
                              << boost::errinfo_nested_exception(boost::current_exception()));
    }
}

// Only leaves have a value type; a key that stops at a map or list definition is refused, and the
// record names the actual node type.
const LeafDefinition& MapDefinition::findLeaf(const Key& key) const {
    const DefinitionVariant& node = find(key);
    if (const auto* leaf = boost::get<LeafDefinition>(&node)) {
        return *leaf;
    }
    BOOST_THROW_EXCEPTION(ParameterError("Specified parameter key does not represent a leaf.")
                          << NodeTypeRecord("Actual definition node type: " +
                                            boost::core::demangle(node.type().name()))
                          << KeyRecord("Key: " + key.str()));
}

template <typename Value, typename List, typename Map>
const Value& AbstractParametersView<Value, List, Map>::findChild(const Value& node,
                                                                 const KeyComponent& component) {
    // An index needs a list node; boost::get throws for any other kind or for a blank node.
    if (const auto* index = boost::get<uint32_t>(&component)) {
        const List& list = boost::get<List>(node);
        if (*index >= list.second.size()) {
            // Reading the length entry may itself fail (still empty); that error is what nests.
            const int64_t length = boost::get<int64_t>(list.first);
            BOOST_THROW_EXCEPTION(std::runtime_error(
                "list index out of bound: key=" + component.str() + ": " + std::to_string(*index) +
                " / " + std::to_string(list.second.size()) + " (l=" + std::to_string(length) + ")"));
        }
        return list.second[*index];
    }
    const std::string& name = boost::get<std::string>(component);
    // The length entry is returned even when it is still blank.
    if (name == "l") {
        return boost::get<List>(node).first;
    }
    const Map& map = boost::get<Map>(node);
    const auto it = map.find(name);
    if (it == map.end()) {
        BOOST_THROW_EXCEPTION(std::runtime_error("map key not found: key=" + name));
    }
    return it->second;
}

// Only reads: nothing is created. Any failure along the path is rethrown wrapped with the
// "findNode() const" record.
template <typename Value, typename List, typename Map>
const Value& AbstractParametersView<Value, List, Map>::findNode(const Key& key) const {
    try {
        const Value* node = &getVariant();
        for (const auto& component : key) {
            node = &findChild(*node, component);
        }
        return *node;
    } catch (const std::exception&) {
        rethrowWrapped("Error in findNode() const");
    }
}

// Creates missing nodes along the key. A blank node (alternative 0) becomes a list or a map, as
// the next component needs. A node of a different kind makes boost::get throw. For example,
// [Areas][3][Left] on an empty root gives Map → List grown to 4 blank elements → Map → blank leaf.
template <typename Value, typename List, typename Map>
Value& AbstractParametersView<Value, List, Map>::insertNode(const Key& key) {
    try {
        Value* node = &getVariant();
        for (const auto& component : key) {
            const bool empty = node->which() == 0;
            if (const auto* index = boost::get<uint32_t>(&component)) {
                if (empty) {
                    *node = List();
                }
                auto& elements = boost::get<List>(*node).second;
                if (*index >= elements.size()) {
                    // With a limit of 65536, index 65535 is the highest allowed; the list then
                    // holds 65536 elements.
                    if (static_cast<uint64_t>(*index) >= MAX_LIST_ELEMENTS) {
                        BOOST_THROW_EXCEPTION(std::length_error(
                            "list index " + std::to_string(*index) + " exceeds the list limit"));
                    }
                    // Elements added in front of the requested index stay blank.
                    elements.resize(static_cast<size_t>(*index) + 1);
                }
                node = &elements[*index];
                continue;
            }
            const std::string& name = boost::get<std::string>(component);
            if (name == "l") {
                if (empty) {
                    *node = List();
                }
                node = &boost::get<List>(*node).first;
            } else {
                if (empty) {
                    *node = Map();
                }
                node = &boost::get<Map>(*node)[name];
            }
        }
        return *node;
    } catch (const std::exception&) {
        rethrowWrapped("Error in findNode()");
    }
}

// The template's members are defined only in this file. This instantiation provides what the
// header's extern template declaration relies on.
template class AbstractParametersView<ParameterValue, ParameterValueList, ParameterValueMap>;

void assignLeaf(const LeafDefinition& leaf, const std::string& text, ParameterValue& node) {
    switch (leaf.type) {
        case Integer:
            // A text that is not an integer, or is out of range, throws from stoll and reaches the
            // caller.
            node = static_cast<int64_t>(std::stoll(text));
            break;
        case Double:
            try {
                node = std::stod(text);
            } catch (const std::exception&) {
                LoggerItemStream(safeDeref(LoggerCreater::getLogger()->get()), Logger::ERROR, __FILE__, __LINE__)
                    << "stod error";
            }
            break;
        case Boolean:
            // Any text other than "off" is true: "on", "1" and "" all give true.
            node = text != "off";
            break;
        case String:
            node = std::string(text);
            break;
        default:
            BOOST_THROW_EXCEPTION(
                std::invalid_argument("unknown leaf type " + std::to_string(static_cast<int>(leaf.type))));
    }
}

// Entries are handled in the map's sorted name order. Entries before a failing one stay in the
// tree.
void Parameters::addData(const std::map<std::string, std::string>& data) {
    for (const auto& [name, text] : data) {
        // Tokenizing is outside the try, so a malformed name raises its ParameterError unwrapped
        // and without the key record.
        const Key key(Key::tokenize(name));
        try {
            const LeafDefinition& leaf = definition_.findLeaf(key);
            // findLeaf runs before insertNode, so an undefined name creates no nodes. If
            // assignLeaf then throws, the node insertNode created stays in the tree, blank.
            assignLeaf(leaf, text, insertNode(key));
        } catch (const std::exception&) {
            BOOST_THROW_EXCEPTION(ParameterError("Error processing config entry.")
                                  << KeyRecord("Key: " + key.str())
                                  << boost::errinfo_nested_exception(boost::current_exception()));
        }
    }
}

}  // namespace Parameters
}  // namespace Embra
}  // namespace Corvane
