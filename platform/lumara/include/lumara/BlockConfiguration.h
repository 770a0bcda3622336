// A block's configuration: the JSON object of its graph entry, read by key. A dotted key
// ("af_cfg.af_enable") walks nested objects.
#pragma once

#include <picojson.h>

#include <string>
#include <vector>

namespace Lumara {

class BlockConfiguration {
public:
    BlockConfiguration();  // an empty object
    // Throws std::invalid_argument when the value is not an object.
    explicit BlockConfiguration(picojson::value object);
    // Parses a JSON object; throws std::invalid_argument on malformed text.
    static BlockConfiguration from_json(const std::string& text);

    // Getters without a default throw std::runtime_error "Missing configuration key: <key>" when
    // the key is absent, and every getter throws std::runtime_error when the value has another
    // type ("Configuration key <key> is not <type>").
    bool getBool(const std::string& key) const;
    bool getBool(const std::string& key, bool fallback) const;
    int getInt(const std::string& key) const;
    int getInt(const std::string& key, int fallback) const;
    float getFloat(const std::string& key) const;
    std::string getString(const std::string& key) const;
    std::string getString(const std::string& key, const std::string& fallback) const;
    std::vector<int> getIntVector(const std::string& key) const;
    // The nested object under key; an empty configuration when it is absent.
    BlockConfiguration getSubtree(const std::string& key) const;
    // Writes an integer array under key, creating nested objects for a dotted key.
    void set(const std::string& key, const std::vector<int>& values);

    bool has(const std::string& key) const { return find(key) != nullptr; }
    const picojson::value& value() const { return root_; }
    std::string to_json() const { return root_.serialize(); }

private:
    const picojson::value* find(const std::string& key) const;
    const picojson::value& require(const std::string& key) const;

    picojson::value root_;
};

}  // namespace Lumara
