// The plug-in as the host loads it: what lib_register_cpp hands the registry, in which order,
// and that a refused datatype does not stop the ones after it.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "lumara/host/PluginLibrary.h"

namespace {

// Records every registration; throws for the datatype names it is told to refuse.
class RecordingRegistry : public Lumara::IRegistry {
public:
    explicit RecordingRegistry(std::vector<std::string> refused = {})
        : refused_(std::move(refused)) {}
    void register_block_factory(const std::string& type, Lumara::BlockFactory factory) override {
        calls.push_back("block " + type);
        EXPECT_TRUE(factory) << type;
    }
    void register_datatype(const std::string& name) override {
        calls.push_back("datatype " + name);
        if (std::find(refused_.begin(), refused_.end(), name) != refused_.end()) {
            throw std::runtime_error("datatype exists: " + name);
        }
    }
    std::vector<std::string> calls;

private:
    std::vector<std::string> refused_;
};

const std::vector<std::string> EXPECTED_CALLS = {
    "block EffectiveTransform", "block TestEffectiveTransform", "block RadarInput",
    "datatype stat_area",       "datatype pevola_register",     "datatype sensor_register",
    "datatype process_table",   "datatype raw_buffer",          "datatype transform_matrix",
};

TEST(PluginRegistrationTest, RegistersBlocksThenDatatypesInOrder) {
    Lumara::PluginLibrary plugin(PEVOLA7_PLUGIN_PATH);
    RecordingRegistry registry;
    plugin.register_into(registry);
    EXPECT_EQ(registry.calls, EXPECTED_CALLS);
}

TEST(PluginRegistrationTest, ARefusedDatatypeDoesNotStopTheNextOnes) {
    Lumara::PluginLibrary plugin(PEVOLA7_PLUGIN_PATH);
    RecordingRegistry registry({"stat_area", "sensor_register", "transform_matrix"});
    plugin.register_into(registry);
    EXPECT_EQ(registry.calls, EXPECTED_CALLS);
}

TEST(PluginRegistrationTest, ExportsTheEntryButNotTheBlocks) {
    void* handle = dlopen(PEVOLA7_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    EXPECT_NE(dlsym(handle, "lib_register_cpp"), nullptr);
    // Pevola7::RadarInput::run() and the shared-buffer hand-over stay inside.
    EXPECT_EQ(dlsym(handle, "_ZN7Pevola710RadarInput3runEv"), nullptr);
    EXPECT_EQ(dlsym(handle, "_ZN7Pevola719SharedBufferHandler10give_backERNS_16SharedBufferInfoE"),
              nullptr);
    dlclose(handle);
}

}  // namespace
