// The parameter tree: key format, definition lookup, value paths, filling and dump.
#include <gtest/gtest.h>

#include <sstream>

#include "TestLogger.h"
#include "common/application/Parameters.h"

using namespace Corvane::Embra::Parameters;

namespace {

// Tokenizes and prints a name, so the tests can compare keys as text. Tokenizer errors are passed
// on to the caller.
std::string keyText(const std::string& name) { return Key(Key::tokenize(name)).str(); }

// The innermost message of an error chain built with errinfo_nested_exception.
std::string innermostMessage(const boost::exception& error) {
    // Follows the errinfo_nested_exception chain until it ends. When there is no nested record, or
    // it is null, it takes what() through a reference dynamic_cast, which throws std::bad_cast if
    // the error is not also a std::exception.
    const auto* nested = boost::get_error_info<boost::errinfo_nested_exception>(error);
    if (nested == nullptr || !*nested) {
        return dynamic_cast<const std::exception&>(error).what();
    }
    try {
        boost::rethrow_exception(*nested);
    } catch (const boost::exception& inner) {
        return innermostMessage(inner);
    } catch (const std::exception& inner) {
        return inner.what();
    }
    return {};
}

template <typename Record>
std::string record(const boost::exception& error) {
    const auto* value = boost::get_error_info<Record>(error);
    return value ? *value : std::string("<none>");
}

// Areas is a list of maps {Left:int, Name:string}; the rest are leaves of every type.
MapDefinition exampleDefinition() {
    MapDefinition area;
    area.emplace("Left", LeafDefinition{Integer});
    area.emplace("Name", LeafDefinition{String});
    MapDefinition root;
    root.emplace("Areas", ListDefinition{area, LeafDefinition{Integer}});
    root.emplace("Count", LeafDefinition{Integer});
    root.emplace("Gain", LeafDefinition{Double});
    root.emplace("Enabled", LeafDefinition{Boolean});
    root.emplace("Title", LeafDefinition{String});
    return root;
}

}  // namespace

// The cases show the rules: letters make names, '0' starts an index whose digit run keeps inner
// zeros and drops leading zeros, and "0l" makes the length entry. A key may start with an index,
// and 4294967295 is still accepted.
TEST(KeyTokenize, ReadsNamesIndexesAndLengthEntries) {
    const struct {
        const char* name;
        const char* key;
    } cases[] = {
        {"", "(empty key)"},
        {"Sensitivity", "[Sensitivity]"},
        {"Areas01Left", "[Areas].[1].[Left]"},
        {"Areas0l", "[Areas].[l]"},
        {"Area00", "[Area].[0]"},
        {"Area0102", "[Area].[102]"},  // the digit run swallows the following zeros
        {"Abc01l", "[Abc].[1].[l]"},   // a one-letter run "l" is the length entry too
        {"a00b", "[a].[0].[b]"},
        {"012Left", "[12].[Left]"},
        {"Zones04294967295", "[Zones].[4294967295]"},
        {"Zones0004294967295", "[Zones].[4294967295]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keyText(c.name), c.key) << c.name;
    }
}

// Each message ends with the whole name. Digits are allowed only after '0'. A bad character is
// reported as its decimal byte value, for example '_' as 95 and the first UTF-8 byte of é as 195.
// Both 2^32 and longer runs are out of range.
TEST(KeyTokenize, RefusesMalformedNames) {
    const struct {
        const char* name;
        const char* message;
    } cases[] = {
        {"Areas0", "'0' cannot be the last character: Areas0"},
        {"Areas0lx", "'0' 'l' sequence must be the last characters: Areas0lx"},
        {"Areas0x", "Invalid character following '0': Areas0x"},
        {"Areas1", "Invalid character 49(decimal): Areas1"},
        {"Are_as", "Invalid character 95(decimal): Are_as"},
        {"A\xc3\xa9", "Invalid character 195(decimal): A\xc3\xa9"},
        // Indexes are 32-bit: a longer run must not alias to a small index.
        {"Zones04294967296", "List index out of range: Zones04294967296"},
        {"Zones099999999999999999999999", "List index out of range: Zones099999999999999999999999"},
    };
    for (const auto& c : cases) {
        try {
            Key::tokenize(c.name);
            ADD_FAILURE() << "no error for " << c.name;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), c.message);
            EXPECT_NE(boost::get_error_info<boost::throw_function>(error), nullptr);
        }
    }
}

// A KeyComponent holding 7 prints as "7", and Types::Boolean streams as "2", the same number that
// dump prints for the Enabled leaf.
TEST(Key, PushBuildsNameComponentsAndPrints) {
    Key key;
    key.push("Areas", "Left");
    EXPECT_EQ(key.str(), "[Areas].[Left]");
    std::ostringstream os;
    os << KeyComponent(uint32_t{7}) << Types::Boolean;
    EXPECT_EQ(os.str(), "72");
}

// findLeaf walks from the map through a list element into the map inside it. "Areas0l" resolves to
// the list's length definition, and find on "Areas" returns the list node itself.
TEST(MapDefinition, FindsThroughListsAndMaps) {
    const MapDefinition def = exampleDefinition();
    EXPECT_EQ(def.findLeaf(Key(Key::tokenize("Areas07Left"))).type, Integer);
    EXPECT_EQ(def.findLeaf(Key(Key::tokenize("Areas0l"))).type, Integer);
    EXPECT_EQ(def.findLeaf(Key(Key::tokenize("Gain"))).type, Double);
    EXPECT_NE(boost::get<ListDefinition>(&def.find(Key(Key::tokenize("Areas")))), nullptr);
}

// The missing-name error is a std::out_of_range that is also a boost::exception and carries an
// ErrorRecord with the name.
TEST(MapDefinition, AtRecordsTheMissingName) {
    const MapDefinition def = exampleDefinition();
    try {
        def.at("Nope");
        FAIL();
    } catch (const std::out_of_range& error) {
        EXPECT_EQ(record<ErrorRecord>(dynamic_cast<const boost::exception&>(error)), "Invalid key: Nope");
    }
}

// The cases cover an empty key, a key starting with an index, an unknown name, an unknown name
// inside an element, an index under a leaf and a length entry under a leaf. Each must come back
// wrapped, with the printed key and a nested original error.
TEST(MapDefinition, FindWrapsLookupErrors) {
    const MapDefinition def = exampleDefinition();
    for (const char* name : {"", "012Left", "Nope", "Areas01Nope", "Count01", "Gain0l"}) {
        try {
            def.find(Key(Key::tokenize(name)));
            ADD_FAILURE() << name;
        } catch (const ParameterWrappedError& error) {
            EXPECT_EQ(record<ErrorRecord>(error), "Error finding a parameter definition") << name;
            EXPECT_EQ(record<KeyRecord>(error), "Key: " + keyText(name)) << name;
            EXPECT_NE(boost::get_error_info<boost::errinfo_nested_exception>(error), nullptr);
        }
    }
}

// "Areas01" stops at the element map, and the NodeTypeRecord names the node type that was found.
TEST(MapDefinition, FindLeafRefusesInnerNodes) {
    const MapDefinition def = exampleDefinition();
    try {
        def.findLeaf(Key(Key::tokenize("Areas01")));
        FAIL();
    } catch (const ParameterError& error) {
        EXPECT_STREQ(error.what(), "Specified parameter key does not represent a leaf.");
        EXPECT_EQ(record<KeyRecord>(error), "Key: [Areas].[1]");
        EXPECT_NE(record<NodeTypeRecord>(error).find("MapDefinition"), std::string::npos);
    }
}

// Inserting index 3 creates the root map with one entry and a list of 4 elements. The length slot
// (first) and every element hold the variant's first alternative, which() 0.
TEST(ValuePaths, InsertNodeCreatesMapsListsAndEmptyElements) {
    Parameters params;
    Key key;
    key.emplace_back(std::string("Zones"));
    key.emplace_back(uint32_t{3});
    params.insertNode(key);
    const auto& root = boost::get<ParameterValueMap>(params.getVariant());
    ASSERT_EQ(root.size(), 1u);
    const auto& zones = boost::get<ParameterValueList>(root.at("Zones"));
    EXPECT_EQ(zones.second.size(), 4u);
    EXPECT_EQ(zones.first.which(), 0);
    for (const auto& element : zones.second) {
        EXPECT_EQ(element.which(), 0);
    }
}

// The list has 4 elements and length 4, so index 4 is refused. The inner message shows the index,
// the element count and the length, and the outer record names the const overload.
TEST(ValuePaths, FindNodeBoundsIndexesByElementCount) {
    Parameters params;
    params.insertNode(Key(Key::tokenize("Zones03")));
    params.insertNode(Key(Key::tokenize("Zones0l"))) = int64_t{4};
    try {
        params.findNode(Key(Key::tokenize("Zones04")));
        FAIL();
    } catch (const ParameterWrappedError& error) {
        EXPECT_EQ(record<ErrorRecord>(error), "Error in findNode() const");
        EXPECT_EQ(innermostMessage(error), "list index out of bound: key=4: 4 / 4 (l=4)");
    }
}

// Here the length slot was never set. The nested error for index 9 is a boost::bad_get instead of
// the bound message seen in the test above.
TEST(ValuePaths, FindNodeWithEmptyLengthNestsTheBadAccess) {
    Parameters params;
    params.insertNode(Key(Key::tokenize("Zones03")));
    try {
        params.findNode(Key(Key::tokenize("Zones09")));
        FAIL();
    } catch (const ParameterWrappedError& error) {
        const auto* nested = boost::get_error_info<boost::errinfo_nested_exception>(error);
        ASSERT_NE(nested, nullptr);
        EXPECT_THROW(boost::rethrow_exception(*nested), boost::bad_get);
    }
}

// Looking up a missing map name reports that name. Indexing under an integer leaf is wrapped both
// by findNode and by insertNode.
TEST(ValuePaths, FindNodeReportsMissingMapKeysAndWrongKinds) {
    Parameters params;
    params.insertNode(Key(Key::tokenize("Count"))) = int64_t{1};
    try {
        params.findNode(Key(Key::tokenize("Other")));
        FAIL();
    } catch (const ParameterWrappedError& error) {
        EXPECT_EQ(innermostMessage(error), "map key not found: key=Other");
    }
    EXPECT_THROW(params.findNode(Key(Key::tokenize("Count01"))), ParameterWrappedError);
    EXPECT_THROW(params.insertNode(Key(Key::tokenize("Count01"))), ParameterWrappedError);
}

// Index 4294967295 is refused by the non-const findNode that insertNode uses, without allocating.
// MAX_LIST_ELEMENTS - 1 succeeds, so the limit is exclusive.
TEST(ValuePaths, HugeIndexIsRefusedInsteadOfExhaustingMemory) {
    Parameters params;
    try {
        params.insertNode(Key(Key::tokenize("Zones04294967295")));
        FAIL();
    } catch (const ParameterWrappedError& error) {
        EXPECT_EQ(record<ErrorRecord>(error), "Error in findNode()");
        EXPECT_NE(innermostMessage(error).find("exceeds the list limit"), std::string::npos);
    }
    // The largest allowed index still works.
    const std::string last = "Zones0" + std::to_string(MAX_LIST_ELEMENTS - 1);
    params.insertNode(Key(Key::tokenize(last))) = int64_t{5};
    EXPECT_EQ(boost::get<int64_t>(params.findNode(Key(Key::tokenize(last)))), 5);
}

// A view works on a value owned elsewhere. Inserting into an empty value turns it into a map with
// one entry.
TEST(ParametersView, RunsPathOperationsOnASubTree) {
    ParameterValue subtree;
    ParametersView view(&subtree);
    view.insertNode(Key(Key::tokenize("Left"))) = int64_t{9};
    EXPECT_EQ(boost::get<int64_t>(view.findNode(Key(Key::tokenize("Left")))), 9);
    EXPECT_EQ(boost::get<ParameterValueMap>(subtree).size(), 1u);
}

// Integer text is read as a leading number, so "12abc" gives 12, and "off" gives false. The length
// entry Areas0l is stored as an integer like any other leaf.
TEST(AddData, ConvertsByLeafType) {
    Parameters params(exampleDefinition());
    params.addData({{"Count", "12abc"},
                    {"Gain", "0.25"},
                    {"Enabled", "off"},
                    {"Title", "front door"},
                    {"Areas01Left", "-7"},
                    {"Areas0l", "2"}});
    auto value = [&](const char* name) -> const ParameterValue& {
        return params.findNode(Key(Key::tokenize(name)));
    };
    EXPECT_EQ(boost::get<int64_t>(value("Count")), 12);
    EXPECT_DOUBLE_EQ(boost::get<double>(value("Gain")), 0.25);
    EXPECT_FALSE(boost::get<bool>(value("Enabled")));
    EXPECT_EQ(boost::get<std::string>(value("Title")), "front door");
    EXPECT_EQ(boost::get<int64_t>(value("Areas01Left")), -7);
    EXPECT_EQ(boost::get<int64_t>(value("Areas0l")), 2);
}

// Only the exact text "off" gives false, so "OFF", "0" and the empty text all give true. Each call
// overwrites the same leaf.
TEST(AddData, OnlyOffIsFalse) {
    Parameters params(exampleDefinition());
    for (const char* text : {"on", "true", "0", "", "OFF"}) {
        params.addData({{"Enabled", text}});
        EXPECT_TRUE(boost::get<bool>(params.findNode(Key(Key::tokenize("Enabled"))))) << text;
    }
}

// The second call names only Count, so Title keeps the value from the first call.
TEST(AddData, LaterCallsOverwriteOnlyWhatTheyName) {
    Parameters params(exampleDefinition());
    params.addData({{"Count", "1"}, {"Title", "a"}});
    params.addData({{"Count", "2"}});
    EXPECT_EQ(boost::get<int64_t>(params.findNode(Key(Key::tokenize("Count")))), 2);
    EXPECT_EQ(boost::get<std::string>(params.findNode(Key(Key::tokenize("Title")))), "a");
}

// A double that does not parse is logged once at error level with ": stod error". The node stays
// at which() 0, and the later Title pair is still stored.
TEST(AddData, BadDoubleIsLoggedAndTheCallGoesOn) {
    Corvane::Testing::installTestLogger();
    Parameters params(exampleDefinition());
    params.addData({{"Gain", "abc"}, {"Title", "after"}});
    const auto messages = Corvane::Testing::SyslogCapture::messages();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].level(), 3);  // ERROR
    EXPECT_NE(messages[0].text.find(": stod error"), std::string::npos) << messages[0].text;
    EXPECT_EQ(params.findNode(Key(Key::tokenize("Gain"))).which(), 0);
    EXPECT_EQ(boost::get<std::string>(params.findNode(Key(Key::tokenize("Title")))), "after");
}

// Each case fails a different way: an empty key, a non-numeric integer, an overflowing integer, an
// unknown name, or a name that is not a leaf. Each must give the same outer message, the failing
// key and the inner error text.
TEST(AddData, FailuresAbortWithTheKeyAndKeepEarlierPairs) {
    const struct {
        const char* name;
        const char* value;
        const char* key;
        const char* inner;
    } cases[] = {
        {"", "1", "Key: (empty key)", "Error finding a parameter definition"},
        {"Count", "abc", "Key: [Count]", "stoll"},
        {"Count", "99999999999999999999", "Key: [Count]", "stoll"},
        {"Unknown", "1", "Key: [Unknown]", "Error finding a parameter definition"},
        {"Areas01", "1", "Key: [Areas].[1]", "Specified parameter key does not represent a leaf."},
    };
    for (const auto& c : cases) {
        Parameters params(exampleDefinition());
        try {
            // "Area" sorts first and is processed before the failing pair.
            params.addData({{"Areas00Name", "kept"}, {c.name, c.value}});
            ADD_FAILURE() << c.name;
        } catch (const ParameterError& error) {
            EXPECT_STREQ(error.what(), "Error processing config entry.");
            EXPECT_EQ(record<KeyRecord>(error), c.key);
            const auto* nested = boost::get_error_info<boost::errinfo_nested_exception>(error);
            ASSERT_NE(nested, nullptr);
            try {
                boost::rethrow_exception(*nested);
            } catch (const std::exception& inner) {
                EXPECT_STREQ(inner.what(), c.inner) << c.name;
            }
        }
        // Only the empty name sorts before "Areas00Name". For every other case the kept pair was
        // stored before the failure, so it must still be there.
        if (std::string(c.name) > "Areas00Name") {
            EXPECT_EQ(boost::get<std::string>(params.findNode(Key(Key::tokenize("Areas00Name")))),
                      "kept");
        }
    }
}

// A tokenizer error is not wrapped: what() is the tokenizer's own message, not "Error processing
// config entry.".
TEST(AddData, TokenizerErrorsPropagateUnwrapped) {
    Parameters params(exampleDefinition());
    try {
        params.addData({{"Count1", "1"}});
        FAIL();
    } catch (const ParameterError& error) {
        EXPECT_STREQ(error.what(), "Invalid character 49(decimal): Count1");
    }
}

// The diagnostic text holds all three levels: the outer key, the wrapped lookup error and the
// innermost at() record.
TEST(AddData, DiagnosticTextShowsRecordsAndNestedErrors) {
    Parameters params(exampleDefinition());
    try {
        params.addData({{"Unknown", "1"}});
        FAIL();
    } catch (const boost::exception& error) {
        const std::string text = boost::diagnostic_information(error);
        EXPECT_NE(text.find("Key: [Unknown]"), std::string::npos) << text;
        EXPECT_NE(text.find("Error finding a parameter definition"), std::string::npos) << text;
        EXPECT_NE(text.find("Invalid key: Unknown"), std::string::npos) << text;
    }
}

// Indentation grows by two spaces per level, and map keys come out sorted, so Enabled comes before
// Gain. Types print as numbers: Integer 0, Double 1, Boolean 2, String 3. A list prints only its
// element definition.
TEST(Dump, PrintsTheDefinitionTree) {
    std::ostringstream os;
    exampleDefinition().dump(os, 0);
    EXPECT_EQ(os.str(),
              "Map {\n"
              "  key = Areas:\n"
              "    List [\n"
              "      Map {\n"
              "        key = Left:\n"
              "          type: 0\n"
              "        key = Name:\n"
              "          type: 3\n"
              "      }\n"
              "    ]\n"
              "  key = Count:\n"
              "    type: 0\n"
              "  key = Enabled:\n"
              "    type: 2\n"
              "  key = Gain:\n"
              "    type: 1\n"
              "  key = Title:\n"
              "    type: 3\n"
              "}\n");
}

// Dumping a list whose element is itself a list throws boost::bad_get.
TEST(Dump, ListOfListsIsNotPrintable) {
    ListDefinition inner{LeafDefinition{Integer}, LeafDefinition{Integer}};
    ListDefinition outer{inner, LeafDefinition{Integer}};
    std::ostringstream os;
    EXPECT_THROW(outer.dump(os, 0), boost::bad_get);
}

// The leaf conversion on its own, over a node that already holds a value: a refused text leaves
// the node as it was.
TEST(AssignLeaf, ConvertsByTypeAndARefusedTextKeepsTheNode) {
    // Each node starts as the string "before". A refused integer throws and a refused double is
    // only logged, and in both cases the node keeps "before".
    Corvane::Testing::installTestLogger();
    const struct {
        Types type;
        const char* text;
        ParameterValue expected;
        bool throws;
    } cases[] = {
        {Integer, "12abc", ParameterValue(int64_t{12}), false},
        {Integer, "-7", ParameterValue(int64_t{-7}), false},
        {Integer, "abc", ParameterValue(std::string("before")), true},
        {Double, "2.5", ParameterValue(2.5), false},
        {Double, "abc", ParameterValue(std::string("before")), false},  // logged, kept
        {Boolean, "off", ParameterValue(false), false},
        {Boolean, "", ParameterValue(true), false},
        {String, "x y", ParameterValue(std::string("x y")), false},
    };
    for (const auto& c : cases) {
        ParameterValue node = std::string("before");
        if (c.throws) {
            EXPECT_ANY_THROW(assignLeaf(LeafDefinition{c.type}, c.text, node)) << c.text;
        } else {
            assignLeaf(LeafDefinition{c.type}, c.text, node);
        }
        // The result is compared as a whole variant, so both the alternative and the value must
        // match.
        EXPECT_TRUE(node == c.expected) << c.type << " " << c.text;
    }
}
