// The detection parameters on their own: the sensitivity table, the initial set against the
// defaults, the changes waiting for a commit and the detector settings a commit gives.
#include <gtest/gtest.h>

#include "apps/Vistrel/server/DetectionSettings.h"

using Corvane::Embra::CameraTamperingDetection::DetectionSettings;

namespace {

void expectSettings(const DetectionSettings::DetectorParams& actual, int32_t edgeThreshold,
                    int32_t changeRatio, int32_t judgementTime) {
    EXPECT_EQ(actual.edgeThreshold, edgeThreshold);
    EXPECT_EQ(actual.changeRatio, changeRatio);
    EXPECT_EQ(actual.judgementTime, judgementTime);
}

}  // namespace

TEST(SensitivityTable, MapsToCeilingOfAFifthAndOutOfRangeToEleven) {
    const struct {
        int64_t sensitivity;
        int32_t threshold;
    } cases[] = {{0, 11}, {101, 11}, {-5, 11}, {1, 1}, {5, 1}, {6, 2}, {53, 11}, {100, 20}};
    for (const auto& c : cases) {
        EXPECT_EQ(DetectionSettings::edgeThresholdForSensitivity(c.sensitivity), c.threshold)
            << c.sensitivity;
    }
}

TEST(DetectionSettings, DefaultsFillWhatTheInitialSetDoesNotHold) {
    DetectionSettings settings;
    EXPECT_TRUE(settings.setInitial({}).unsupportedKeys.empty());
    expectSettings(settings.current(), 10, 50, 20);
}

TEST(DetectionSettings, InitialSetReportsWhatTheModelRefusesAndKeepsTheRest) {
    DetectionSettings settings;
    const auto invalid = settings.setInitial({{"Sensitivity", "70"},
                                              {"ChangeRatio", "abc"},
                                              {"JudgementTime", "12abc"},
                                              {"WorkingResolution", "640x360"},
                                              {"Bogus", "1"},
                                              {"UseHomePreset", "off"}});
    EXPECT_EQ(invalid.unsupportedKeys, std::vector<std::string>{"Bogus"});
    EXPECT_EQ(invalid.invalidValues, (std::map<std::string, std::string>{{"ChangeRatio", "abc"}}));
    // The integer conversion reads the leading number of 12abc.
    expectSettings(settings.current(), 14, 50, 12);
    EXPECT_EQ(settings.pendingCount(), 0u);
}

TEST(DetectionSettings, ChangesWaitUntilTheCommitAndTheLatestValueOfAKeyWins) {
    DetectionSettings settings;
    settings.setInitial({{"Sensitivity", "100"}});
    const struct {
        const char* key;
        const char* value;
        size_t unsupported;
        size_t invalid;
        size_t pending;  // keys waiting after the pair
    } changes[] = {
        {"ChangeRatio", "60", 0, 0, 1},
        {"ChangeRatio", "70", 0, 0, 1},  // a key already waiting does not add one
        {"Sensitivity", "x", 0, 1, 1},
        {"Other", "1", 1, 0, 1},
        {"UseHomePreset", "on", 1, 0, 1},  // the application's own key, not the model's
        {"JudgementTime", "5", 0, 0, 2},
    };
    for (const auto& c : changes) {
        const auto invalid = settings.accept(c.key, c.value);
        EXPECT_EQ(invalid.unsupportedKeys.size(), c.unsupported) << c.key << "=" << c.value;
        EXPECT_EQ(invalid.invalidValues.size(), c.invalid) << c.key << "=" << c.value;
        EXPECT_EQ(settings.pendingCount(), c.pending) << c.key << "=" << c.value;
    }
    // Nothing is in effect before the commit.
    expectSettings(settings.current(), 20, 50, 20);

    expectSettings(settings.commit(), 20, 70, 5);
    expectSettings(settings.current(), 20, 70, 5);
    EXPECT_EQ(settings.pendingCount(), 0u);

    // A later commit writes only what changed since; the rest stays as committed.
    settings.accept("Sensitivity", "1");
    expectSettings(settings.commit(), 1, 70, 5);
}
