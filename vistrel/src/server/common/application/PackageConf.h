// The package description (package.conf): the five keys the controller reads and the rule that
// makes a description valid.
#pragma once

#include <istream>
#include <map>
#include <set>
#include <string>

namespace Corvane {
namespace Embra {

extern const std::string APPLICATION_NAME;
extern const std::string APPLICATION_ID;
extern const std::string APPLICATION_MAJOR_VERSION;
extern const std::string APPLICATION_MINOR_VERSION;
extern const std::string APPLICATION_MICRO_VERSION;

class PackageConf {
public:
    using Entries = std::map<std::string, std::string>;

    // The five keys, each with an empty value, none of them read yet.
    PackageConf();

    // Reads the file's lines in order. A line is split at "=" and the double quote (empty pieces
    // dropped): a known key with one value piece takes that value (a later line overwrites), a
    // known key followed by "=" alone is read with its value left empty, everything else is
    // ignored. A carriage return that ends a line is not part of the value.
    void read(std::istream& text);
    void readLine(std::string line);

    // True when APPNAME, APPID, APPMAJORVERSION and APPMINORVERSION each had a line; the micro
    // version is not required and values may be empty.
    bool isValid() const;

    const std::string& applicationName() const { return entries_.at(APPLICATION_NAME); }
    // Always exactly the five keys.
    const Entries& entries() const { return entries_; }

private:
    Entries entries_;
    std::set<std::string> keysRead_;
};

}  // namespace Embra
}  // namespace Corvane
