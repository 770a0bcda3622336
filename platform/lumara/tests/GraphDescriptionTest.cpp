// Graph files: what is accepted, and the reason given for each refused file.
#include <gtest/gtest.h>

#include "lumara/host/GraphDescription.h"

namespace {

// Blocks keep file order, "z" before "a", and a block without config has an empty configuration.
// Type names are taken as written, since parsing does not consult a registry.
TEST(GraphDescriptionTest, ReadsBlocksInFileOrderAndConnections) {
    auto graph = Lumara::parse_graph(R"({
        "blocks": [{"name": "z", "type": "EffectiveTransform", "config": {"channel": 1}},
                   {"name": "a", "type": "TestEffectiveTransform"}],
        "connections": [{"from": "z.transform_out", "to": "a.transform_in"}]})");
    ASSERT_EQ(graph.blocks.size(), 2u);
    EXPECT_EQ(graph.blocks[0].name, "z");
    EXPECT_EQ(graph.blocks[0].type, "EffectiveTransform");
    EXPECT_EQ(graph.blocks[0].configuration.getInt("channel"), 1);
    EXPECT_EQ(graph.blocks[1].name, "a");
    EXPECT_FALSE(graph.blocks[1].configuration.has("channel"));
    ASSERT_EQ(graph.connections.size(), 1u);
    EXPECT_EQ(graph.connections[0].from.block, "z");
    EXPECT_EQ(graph.connections[0].from.port, "transform_out");
    EXPECT_EQ(graph.connections[0].to.block, "a");
    EXPECT_EQ(graph.connections[0].to.port, "transform_in");
}

// Each text must be refused with std::invalid_argument whose message starts with the given reason,
// so detail after it, such as the JSON parser's error, may vary.
TEST(GraphDescriptionTest, RefusesMalformedFilesWithTheirReason) {
    struct Case {
        const char* text;
        const char* reason;
    };
    // The cases follow the order of checks in parse_graph, and each text fails exactly one of
    // them.
    const Case cases[] = {
        {"{", "Graph: not JSON"},
        {"[]", "Graph: the file is not a JSON object"},
        {"{}", "Graph: the graph has no \"blocks\""},
        {R"({"blocks": {}})", "Graph: \"blocks\" is not an array"},
        {R"({"blocks": [1]})", "Graph: a block entry is not an object"},
        {R"({"blocks": [{"type": "X"}]})", "Graph: a block has no \"name\""},
        {R"({"blocks": [{"name": "a"}]})", "Graph: block a has no \"type\""},
        {R"({"blocks": [{"name": "", "type": "X"}]})", "Graph: block name \"\" is empty"},
        {R"({"blocks": [{"name": "a.b", "type": "X"}]})", "Graph: block name \"a.b\""},
        {R"({"blocks": [{"name": "a", "type": "X", "config": 3}]})",
         "Graph: block a \"config\" is not an object"},
        {R"({"blocks": [{"name": "a", "type": "X"}, {"name": "a", "type": "Y"}]})",
         "Graph: block name \"a\" is used twice"},
        {R"({"blocks": [], "connections": {}})", "Graph: \"connections\" is not an array"},
        {R"({"blocks": [{"name": "a", "type": "X"}], "connections": [{"from": "a.o"}]})",
         "Graph: a connection has no \"to\""},
        {R"({"blocks": [{"name": "a", "type": "X"}], "connections": [{"from": "a", "to": "a.i"}]})",
         "Graph: connection end \"a\" is not <block>.<port>"},
        {R"({"blocks": [{"name": "a", "type": "X"}], "connections": [{"from": "a.o", "to": "b.i"}]})",
         "Graph: connection names unknown block \"b\""},
    };
    // A text that parses without error is reported along with the text itself.
    for (const auto& c : cases) {
        try {
            Lumara::parse_graph(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const std::invalid_argument& error) {
            // rfind starting at position 0 can only match at the start, so it returns 0 exactly
            // when the message begins with the reason.
            EXPECT_EQ(std::string(error.what()).rfind(c.reason, 0), 0u)
                << c.text << " gave " << error.what();
        }
    }
}

}  // namespace
