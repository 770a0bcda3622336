// Fuzzes the package.conf reader with any text: it keeps exactly its five keys, no value holds a
// delimiter, a key's last line wins, and lines it must ignore change nothing.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "common/application/PackageConf.h"

using Corvane::Embra::PackageConf;

namespace {

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "package.conf: %s\n", what);
    std::abort();
}

PackageConf readText(const std::string& text) {
    std::istringstream stream(text);
    PackageConf conf;
    conf.read(stream);
    return conf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const PackageConf conf = readText(text);
    const PackageConf fresh;
    if (conf.entries().size() != 5) {
        fail("the keys are not the five");
    }
    for (const auto& [key, value] : conf.entries()) {
        if (fresh.entries().count(key) == 0) {
            fail("a key that is not one of the five");
        }
        if (value.find_first_of("=\"\n") != std::string::npos) {
            fail("a value holds a delimiter or a line end");
        }
    }
    // Lines that are not a known key with "=" are ignored wherever they stand.
    const PackageConf ignored = readText(text + "\nOTHER=\"x\"\nAPPID\n\"APPNAME\"\nAPPNAME=a=b\n");
    if (ignored.entries() != conf.entries() || ignored.isValid() != conf.isValid()) {
        fail("an ignored line changed the result");
    }
    // A later line for a key overwrites it and changes no other key.
    const PackageConf renamed = readText(text + "\nAPPNAME=\"zz\"\r\n");
    if (renamed.applicationName() != "zz") {
        fail("the last APPNAME line did not win");
    }
    auto others = renamed.entries();
    others.erase("APPNAME");
    auto expected = conf.entries();
    expected.erase("APPNAME");
    if (others != expected || (conf.isValid() && !renamed.isValid())) {
        fail("a line for one key changed another");
    }
    return 0;
}
