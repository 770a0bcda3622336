// PackageConf: which package.conf lines set a key, and which keys make a description valid.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "common/application/PackageConf.h"

using Corvane::Embra::PackageConf;

namespace {

PackageConf readText(const std::string& text) {
    std::istringstream stream(text);
    PackageConf conf;
    conf.read(stream);
    return conf;
}

const char* const REQUIRED = "APPID=\"7\"\nAPPMAJORVERSION=\"1\"\nAPPMINORVERSION=\"2\"\n";

TEST(PackageConf, AFreshDescriptionHasTheFiveKeysEmptyAndIsInvalid) {
    const PackageConf conf;
    const PackageConf::Entries expected{{"APPID", ""},
                                        {"APPMAJORVERSION", ""},
                                        {"APPMICROVERSION", ""},
                                        {"APPMINORVERSION", ""},
                                        {"APPNAME", ""}};
    EXPECT_EQ(conf.entries(), expected);
    EXPECT_FALSE(conf.isValid());
}

// One APPNAME line after the other required keys: what it reads and whether it counts.
TEST(PackageConf, ALineSetsItsKeyOnlyWhenItIsAKnownKeyWithOneValue) {
    const struct {
        const char* line;
        const char* name;
        bool valid;
    } cases[] = {
        {"APPNAME=\"Vistrel\"", "Vistrel", true},
        {"APPNAME=Vistrel", "Vistrel", true},
        {"APPNAME=\"Vistrel\"\r", "Vistrel", true},
        // Only the line's end loses its carriage return.
        {"APPNAME=Vis\rtrel", "Vis\rtrel", true},
        // A key and "=" alone: the key is there, its value empty.
        {"APPNAME=", "", true},
        {"APPNAME=\"\"", "", true},
        // Three pieces, no "=", a different key, a key spelt in another case: ignored.
        {"APPNAME=\"a=b\"", "", false},
        {"APPNAME\"Vistrel\"", "", false},
        {"APPNAMES=\"Vistrel\"", "", false},
        {"appname=\"Vistrel\"", "", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        const PackageConf conf = readText(std::string(REQUIRED) + c.line + "\n");
        EXPECT_EQ(conf.applicationName(), c.name) << c.line;
        EXPECT_EQ(conf.isValid(), c.valid) << c.line;
        EXPECT_EQ(conf.entries().size(), 5u) << c.line;
    }
}

TEST(PackageConf, ValidityNeedsALineForEachOfTheFourRequiredKeys) {
    const std::string all =
        "APPNAME=\"V\"\nAPPID=\"7\"\nAPPMAJORVERSION=\"1\"\nAPPMINORVERSION=\"2\"\n";
    EXPECT_TRUE(readText(all).isValid());
    // The micro version is optional.
    EXPECT_EQ(readText(all).entries().at("APPMICROVERSION"), "");
    for (const char* key : {"APPNAME", "APPID", "APPMAJORVERSION", "APPMINORVERSION"}) {
        std::istringstream lines(all);
        std::string line;
        std::string without;
        while (std::getline(lines, line)) {
            if (line.rfind(std::string(key) + "=", 0) != 0) {
                without += line + "\n";
            }
        }
        EXPECT_FALSE(readText(without + "APPMICROVERSION=\"3\"\n").isValid()) << key;
    }
}

TEST(PackageConf, TheLastLineForAKeyWins) {
    const PackageConf conf =
        readText(std::string(REQUIRED) + "APPNAME=\"first\"\nAPPID=\"8\"\nAPPNAME=\"second\"\n");
    EXPECT_EQ(conf.applicationName(), "second");
    EXPECT_EQ(conf.entries().at("APPID"), "8");
    EXPECT_EQ(conf.entries().at("APPMINORVERSION"), "2");
}

}  // namespace
