// Typed parameter tree: a definition of what each flat parameter name addresses, and the value
// tree that flat name/value pairs are converted into.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <boost/exception/all.hpp>
#include <boost/variant.hpp>

namespace Corvane {
namespace Embra {
namespace Parameters {

// String records attached to parameter errors (shown by boost::diagnostic_information).
using ErrorRecord = boost::error_info<struct tag_ParameterErrorRecord, std::string>;
using KeyRecord = boost::error_info<struct tag_ParameterKeyRecord, std::string>;
using NodeTypeRecord = boost::error_info<struct tag_ParameterNodeTypeRecord, std::string>;

// A runtime error that carries boost error information.
struct ParameterError : virtual boost::exception, std::runtime_error {
    explicit ParameterError(const std::string& what) : std::runtime_error(what) {}
};
// The error that wraps a caught one (nested) and only adds records; its message is the wrapped one.
struct ParameterWrappedError : virtual boost::exception, std::runtime_error {
    explicit ParameterWrappedError(const std::string& what) : std::runtime_error(what) {}
};
// A map lookup that found nothing; carries the "Invalid key: " record.
struct ParameterOutOfRange : virtual boost::exception, std::out_of_range {
    explicit ParameterOutOfRange(const std::string& what) : std::out_of_range(what) {}
};

enum Types : int { Integer = 0, Double = 1, Boolean = 2, String = 3 };
std::ostream& operator<<(std::ostream& os, Types type);

struct LeafDefinition;
struct MapDefinition;
struct ListDefinition;
class Key;

using DefinitionVariant = boost::variant<boost::recursive_wrapper<MapDefinition>,
                                         boost::recursive_wrapper<ListDefinition>, LeafDefinition>;

struct LeafDefinition {
    Types type = String;
    void dump(std::ostream& os, unsigned level) const;
};

struct MapDefinition : std::map<std::string, DefinitionVariant> {
    using std::map<std::string, DefinitionVariant>::map;
    const DefinitionVariant& at(const std::string& name) const;
    const DefinitionVariant& find(const Key& key) const;
    const LeafDefinition& findLeaf(const Key& key) const;
    void dump(std::ostream& os, unsigned level) const;
};

struct ListDefinition {
    DefinitionVariant element;
    DefinitionVariant length;
    void dump(std::ostream& os, unsigned level) const;
};

// One step of a path: a list index (alternative 0) or a name (alternative 1).
class KeyComponent : public boost::variant<uint32_t, std::string> {
public:
    using boost::variant<uint32_t, std::string>::variant;
    std::string str() const;
};
std::ostream& operator<<(std::ostream& os, const KeyComponent& component);

// A path into the tree, from a flat parameter name ("Areas01Left") or built by push("Areas").
class Key : public std::vector<KeyComponent> {
public:
    Key() = default;
    explicit Key(std::vector<KeyComponent> components)
        : std::vector<KeyComponent>(std::move(components)) {}

    static std::vector<KeyComponent> tokenize(const std::string& name);

    template <typename... Names>
    Key& push(const std::string& name, const Names&... names) {
        emplace_back(name);
        if constexpr (sizeof...(names) > 0) {
            push(names...);
        }
        return *this;
    }

    std::string str() const;
};
std::ostream& operator<<(std::ostream& os, const Key& key);

struct ParameterValueList;
struct ParameterValueMap;

using ParameterValue =
    boost::variant<boost::blank, int64_t, double, bool, std::string,
                   boost::recursive_wrapper<ParameterValueList>, boost::recursive_wrapper<ParameterValueMap>>;

// A list node: its length entry and its elements. Nothing keeps the two equal.
struct ParameterValueList : std::pair<ParameterValue, std::vector<ParameterValue>> {
    using std::pair<ParameterValue, std::vector<ParameterValue>>::pair;
};

struct ParameterValueMap : std::map<std::string, ParameterValue> {
    using std::map<std::string, ParameterValue>::map;
};

// The most elements a list may be grown to by one key: a flat name can name any 32-bit index, and
// growing a list to it would exhaust memory.
constexpr size_t MAX_LIST_ELEMENTS = 65536;

template <typename Value, typename List, typename Map>
class AbstractParametersView {
public:
    virtual const Value& getVariant() const = 0;
    virtual Value& getVariant() = 0;

    const Value& findNode(const Key& key) const;
    Value& insertNode(const Key& key);

protected:
    static const Value& findChild(const Value& node, const KeyComponent& component);
};

// Path operations over any sub-tree that someone else owns.
class ParametersView
    : public AbstractParametersView<ParameterValue, ParameterValueList, ParameterValueMap> {
public:
    explicit ParametersView(ParameterValue* node) : node_(node) {}
    const ParameterValue& getVariant() const override { return *node_; }
    ParameterValue& getVariant() override { return *node_; }

private:
    ParameterValue* node_;
};

// Stores `text` converted by the leaf's type in `node`. A text that does not convert to an
// integer raises the conversion's error; one that does not convert to a double is logged and
// leaves `node` as it was.
void assignLeaf(const LeafDefinition& leaf, const std::string& text, ParameterValue& node);

// Owns a definition and the value tree filled from flat name/value pairs.
class Parameters
    : public AbstractParametersView<ParameterValue, ParameterValueList, ParameterValueMap> {
public:
    Parameters() = default;
    explicit Parameters(MapDefinition definition) : definition_(std::move(definition)) {}

    void setDefinition(MapDefinition definition) { definition_ = std::move(definition); }
    const MapDefinition& getDefinition() const { return definition_; }

    void addData(const std::map<std::string, std::string>& data);

    const ParameterValue& getVariant() const override { return root_; }
    ParameterValue& getVariant() override { return root_; }

private:
    MapDefinition definition_;
    ParameterValue root_;
};

extern template class AbstractParametersView<ParameterValue, ParameterValueList, ParameterValueMap>;

}  // namespace Parameters
}  // namespace Embra
}  // namespace Corvane
