// StatusHandler: the per-component status store and its acceptable codes.
#include <syslog.h>

#include <set>

#include <gtest/gtest.h>

#include "TestLogger.h"
#include "common/application/EmbraStatusHandler.h"

using namespace Corvane::Embra;
using Corvane::Testing::SyslogCapture;
using S = StatusHandler;

namespace {

// Ten components, each with the codes it accepts; NoError is in every row.
const std::map<S::ComponentType, std::set<S::ErrorCode>> TABLE = {
    {S::Package, {S::NoError, S::InvalidPackage}},
    {S::Model, {S::NoError, S::UnsupportedModel}},
    {S::Log, {S::NoError, S::OpenLogFailure, S::WriteLogFailure}},
    {S::Video, {S::NoError, S::VideoUnavailable}},
    {S::Audio, {S::NoError, S::AudioUnavailable}},
    {S::Analytics, {S::NoError, S::AnalyticsUnavailable}},
    {S::Event, {S::NoError, S::DeclareEventFailure, S::UndeclareEventFailure, S::SendEventFailure}},
    {S::Parameter,
     {S::NoError, S::InitializeParameterFailure, S::RegisterParameterCallbackFailure,
      S::ReadParamConfFailure}},
    {S::Storage, {S::NoError, S::AccessStorageFailure}},
    {S::Statistics,
     {S::NoError, S::WriteStatisticsDataFailure, S::ReadStatisticsDataFailure,
      S::DeleteStatisticsDataFailure}},
};

// All 22 codes; the last four appear in no row of TABLE, so every component must refuse them.
const S::ErrorCode ALL_CODES[] = {
    S::NoError,
    S::InvalidPackage,
    S::UnsupportedModel,
    S::OpenLogFailure,
    S::WriteLogFailure,
    S::VideoUnavailable,
    S::AudioUnavailable,
    S::AnalyticsUnavailable,
    S::DeclareEventFailure,
    S::UndeclareEventFailure,
    S::SendEventFailure,
    S::InitializeParameterFailure,
    S::RegisterParameterCallbackFailure,
    S::ReadParamConfFailure,
    S::AccessStorageFailure,
    S::WriteStatisticsDataFailure,
    S::ReadStatisticsDataFailure,
    S::DeleteStatisticsDataFailure,
    S::InvalidHttpMethodCgi,
    S::InvalidQuery,
    S::MissingQuery,
    S::ResetFailure,
};

class StatusHandlerTest : public ::testing::Test {
protected:
    void SetUp() override { Corvane::Testing::installTestLogger(); }
    StatusHandler store_;
};

TEST_F(StatusHandlerTest, FreshStoreHasEveryComponentNormal) {
    const auto status = store_.getStatus();
    // getStatus() without an argument lists one entry per component, as many as TABLE has rows.
    ASSERT_EQ(TABLE.size(), status.size());
    for (const auto& entry : TABLE) {
        // Each component reads NoError both from the full map and when asked for on its own.
        EXPECT_EQ(S::NoError, status.at(entry.first));
        EXPECT_EQ(S::NoError, store_.getStatus(entry.first));
    }
    EXPECT_TRUE(store_.getAbnormalStatus().empty());
}

TEST_F(StatusHandlerTest, EachComponentAcceptsExactlyItsCodes) {
    for (const auto& entry : TABLE) {
        for (S::ErrorCode code : ALL_CODES) {
            // All codes go through one store in order. An accepted code becomes the status; a
            // refused one throws NotAcceptableException and leaves the last accepted code in
            // place.
            const bool acceptable = entry.second.count(code) != 0;
            if (acceptable) {
                EXPECT_NO_THROW(store_.setStatus(entry.first, code)) << entry.first << "/" << code;
                EXPECT_EQ(code, store_.getStatus(entry.first));
            } else {
                const S::ErrorCode before = store_.getStatus(entry.first);
                EXPECT_THROW(store_.setStatus(entry.first, code), S::NotAcceptableException)
                    << entry.first << "/" << code;
                EXPECT_EQ(before, store_.getStatus(entry.first));
            }
        }
    }
}

TEST_F(StatusHandlerTest, ComponentsOutsideTheTableAreRefused) {
    // These values are not components of TABLE. Both setStatus and getStatus throw
    // InvalidComponentTypeException, whose what() is empty.
    for (int value : {1, 11, -1}) {
        const auto component = static_cast<S::ComponentType>(value);
        EXPECT_THROW(store_.setStatus(component, S::NoError), S::InvalidComponentTypeException)
            << value;
        try {
            store_.getStatus(component);
            ADD_FAILURE() << value << " accepted";
        } catch (const S::InvalidComponentTypeException& e) {
            EXPECT_STREQ("", e.what());
        }
    }
}

TEST_F(StatusHandlerTest, ChangesAreLoggedOnceAndNormalRemovesFromAbnormal) {
    store_.setStatus(S::Video, S::VideoUnavailable);
    // The repeated set changes nothing and logs nothing. The first set logs the numeric values,
    // Video as 4 and VideoUnavailable as 300.
    store_.setStatus(S::Video, S::VideoUnavailable);
    EXPECT_EQ((std::vector<std::string>{"Error status has changed: Component=4 ErrorCode=300"}),
              SyslogCapture::texts());
    EXPECT_EQ((std::map<S::ComponentType, S::ErrorCode>{{S::Video, S::VideoUnavailable}}),
              store_.getAbnormalStatus());

    // Going back to NoError is a change too: it is logged at LOG_ERR and Video leaves the abnormal
    // map.
    store_.setStatus(S::Video, S::NoError);
    const auto messages = SyslogCapture::messages();
    ASSERT_EQ(2u, messages.size());
    EXPECT_EQ("Error status has changed: Component=4 ErrorCode=0", messages[1].text);
    EXPECT_EQ(LOG_ERR, messages[1].priority);
    EXPECT_TRUE(store_.getAbnormalStatus().empty());
}

TEST_F(StatusHandlerTest, AbnormalStatusComesInComponentOrder) {
    // The components are set out of order; the abnormal map is ordered by ComponentType, so
    // Package, Event and Statistics come back in that order.
    store_.setStatus(S::Statistics, S::ReadStatisticsDataFailure);
    store_.setStatus(S::Package, S::InvalidPackage);
    store_.setStatus(S::Event, S::SendEventFailure);
    const auto abnormal = store_.getAbnormalStatus();
    std::vector<S::ComponentType> order;
    for (const auto& entry : abnormal) {
        order.push_back(entry.first);
    }
    EXPECT_EQ((std::vector<S::ComponentType>{S::Package, S::Event, S::Statistics}), order);
    EXPECT_EQ(S::SendEventFailure, abnormal.at(S::Event));
}

TEST_F(StatusHandlerTest, GetInstanceIsOneStore) {
    // getInstance() hands out a smart pointer to one shared store, the same object on both calls.
    EXPECT_EQ(StatusHandler::getInstance().get(), StatusHandler::getInstance().get());
}

}  // namespace
