// Reading a block's JSON configuration by plain or dotted key.
#include "lumara/BlockConfiguration.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace Lumara {
namespace {

// Builds, for example, "Configuration key fps is not an integer"; callers throw the result.
std::runtime_error wrong_type(const std::string& key, const char* type) {
    return std::runtime_error("Configuration key " + key + " is not " + type);
}

int to_int(const std::string& key, const picojson::value& value) {
    if (value.is<bool>()) {
        return value.get<bool>() ? 1 : 0;
    }
    if (!value.is<double>()) {
        throw wrong_type(key, "an integer");
    }
    double number = value.get<double>();
    if (number != std::floor(number) || number < std::numeric_limits<int>::min() ||
        number > std::numeric_limits<int>::max()) {
        throw wrong_type(key, "an integer");
    }
    return static_cast<int>(number);
}

// A number goes through to_int, so 0 is false and 7 is true, but 0.5 throws "is not an integer"
// rather than "a boolean". A string or array throws.
bool to_bool(const std::string& key, const picojson::value& value) {
    if (value.is<bool>()) {
        return value.get<bool>();
    }
    if (value.is<double>()) {
        return to_int(key, value) != 0;
    }
    throw wrong_type(key, "a boolean");
}

}  // namespace

// Starts as an empty object, because find and set expect the root to be an object.
BlockConfiguration::BlockConfiguration() : root_(picojson::object{}) {}

// Refusing a non-object here keeps root_ an object for the object's whole life.
BlockConfiguration::BlockConfiguration(picojson::value object) : root_(std::move(object)) {
    if (!root_.is<picojson::object>()) {
        throw std::invalid_argument("a block configuration is a JSON object");
    }
}

// picojson::parse returns an empty string on success; valid JSON that is not an object is refused
// by the constructor instead.
BlockConfiguration BlockConfiguration::from_json(const std::string& text) {
    picojson::value value;
    std::string error = picojson::parse(value, text);
    if (!error.empty()) {
        throw std::invalid_argument("configuration: " + error);
    }
    return BlockConfiguration(std::move(value));
}

// A key naming a member directly wins; otherwise each dot steps into a nested object.
const picojson::value* BlockConfiguration::find(const std::string& key) const {
    const picojson::value* node = &root_;
    size_t start = 0;
    while (node->is<picojson::object>()) {
        const auto& members = node->get<picojson::object>();
        // The whole remaining key is tried first, so a member whose own name contains a dot wins
        // over nesting. For "af_cfg.af_enable": the root has no such literal member, so the search
        // steps into af_cfg and then finds "af_enable" whole.
        if (auto whole = members.find(key.substr(start)); whole != members.end()) {
            return &whole->second;
        }
        size_t dot = key.find('.', start);
        if (dot == std::string::npos) {
            return nullptr;
        }
        auto part = members.find(key.substr(start, dot - start));
        if (part == members.end()) {
            return nullptr;
        }
        node = &part->second;
        start = dot + 1;
    }
    // Reached when a step lands on a value that is not an object, such as "channel.x" where
    // channel is 0.
    return nullptr;
}

// Only absence throws here; a wrong type is left to the converters.
const picojson::value& BlockConfiguration::require(const std::string& key) const {
    const picojson::value* value = find(key);
    if (value == nullptr) {
        throw std::runtime_error("Missing configuration key: " + key);
    }
    return *value;
}

bool BlockConfiguration::getBool(const std::string& key) const {
    return to_bool(key, require(key));
}

// The fallback covers only an absent key; a present value of the wrong type still throws.
bool BlockConfiguration::getBool(const std::string& key, bool fallback) const {
    const picojson::value* value = find(key);
    return value ? to_bool(key, *value) : fallback;
}

int BlockConfiguration::getInt(const std::string& key) const {
    return to_int(key, require(key));
}

int BlockConfiguration::getInt(const std::string& key, int fallback) const {
    const picojson::value* value = find(key);
    return value ? to_int(key, *value) : fallback;
}

// Unlike getInt, this refuses booleans. The double is narrowed to float.
float BlockConfiguration::getFloat(const std::string& key) const {
    const picojson::value& value = require(key);
    if (!value.is<double>()) {
        throw wrong_type(key, "a number");
    }
    return static_cast<float>(value.get<double>());
}

std::string BlockConfiguration::getString(const std::string& key) const {
    const picojson::value& value = require(key);
    if (!value.is<std::string>()) {
        throw wrong_type(key, "a string");
    }
    return value.get<std::string>();
}

// Same rule as getBool: the fallback applies only when the key is absent.
std::string BlockConfiguration::getString(const std::string& key,
                                          const std::string& fallback) const {
    return has(key) ? getString(key) : fallback;
}

// Each element goes through to_int with the array's key, so [1, true, 2.0] gives {1, 1, 2}, one
// non-integer element throws, and [] gives an empty vector.
std::vector<int> BlockConfiguration::getIntVector(const std::string& key) const {
    const picojson::value& value = require(key);
    if (!value.is<picojson::array>()) {
        throw wrong_type(key, "an array");
    }
    std::vector<int> numbers;
    for (const auto& element : value.get<picojson::array>()) {
        numbers.push_back(to_int(key, element));
    }
    return numbers;
}

// Returns a copy; changing it leaves this configuration as it was.
BlockConfiguration BlockConfiguration::getSubtree(const std::string& key) const {
    const picojson::value* value = find(key);
    if (value == nullptr) {
        return BlockConfiguration();
    }
    if (!value->is<picojson::object>()) {
        throw wrong_type(key, "an object");
    }
    return BlockConfiguration(*value);
}

// Numbers are stored as doubles to match what to_int reads back.
void BlockConfiguration::set(const std::string& key, const std::vector<int>& values) {
    picojson::array array;
    for (int number : values) {
        array.emplace_back(static_cast<double>(number));
    }
    picojson::value* node = &root_;
    size_t start = 0;
    // Each segment before the last dot names a nested object. A missing member, which operator[]
    // creates as null, or one holding a scalar becomes an empty object: {"a":5} with "a.b" becomes
    // {"a":{"b":[...]}}.
    for (size_t dot; (dot = key.find('.', start)) != std::string::npos; start = dot + 1) {
        auto& members = node->get<picojson::object>();
        picojson::value& child = members[key.substr(start, dot - start)];
        if (!child.is<picojson::object>()) {
            child = picojson::value(picojson::object{});
        }
        node = &child;
    }
    // The last segment is always overwritten with the array; node is an object here because every
    // step made it one.
    node->get<picojson::object>()[key.substr(start)] = picojson::value(std::move(array));
}

}  // namespace Lumara
