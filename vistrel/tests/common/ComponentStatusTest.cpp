// recordStatus: a failure records the status it carries, however it was thrown, and only where
// the catching place owns that status.
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>
#include <boost/exception/diagnostic_information.hpp>
#include <boost/throw_exception.hpp>

#include "TestLogger.h"
#include "common/application/ComponentStatus.h"

using namespace Corvane::Embra;

namespace {

CORVANE_EMBRA_STATUS_EXCEPTION(VideoGone, std::runtime_error, Video, VideoUnavailable);
CORVANE_EMBRA_STATUS_EXCEPTION(SendFailed, std::runtime_error, Event, SendEventFailure);
class Plain : public virtual boost::exception, public std::runtime_error {
public:
    Plain() : std::runtime_error("plain") {}
};

// Throws `failure` as the product does and records what it carries.
template <typename Failure>
bool thrownAndRecorded(const Failure& failure,
                       std::initializer_list<StatusHandler::ErrorCode> allowed) {
    try {
        BOOST_THROW_EXCEPTION(failure);
    } catch (const boost::exception& error) {
        return recordStatus(error, allowed);
    }
    return false;
}

TEST(ComponentStatus, AFailureRecordsItsOwnStatusWhereItIsAllowed) {
    Corvane::Testing::installTestLogger();
    const auto store = StatusHandler::getInstance();
    ASSERT_EQ(store->getStatus(StatusHandler::Video), StatusHandler::NoError);
    // Not allowed here: nothing recorded.
    EXPECT_FALSE(thrownAndRecorded(VideoGone("no stream"), {StatusHandler::AudioUnavailable}));
    EXPECT_EQ(store->getStatus(StatusHandler::Video), StatusHandler::NoError);
    EXPECT_TRUE(thrownAndRecorded(VideoGone("no stream"), {StatusHandler::AudioUnavailable,
                                                           StatusHandler::VideoUnavailable}));
    EXPECT_EQ(store->getStatus(StatusHandler::Video), StatusHandler::VideoUnavailable);

    // Another code of a component allowed elsewhere is not allowed by its component alone.
    EXPECT_FALSE(thrownAndRecorded(SendFailed("send"), {StatusHandler::DeclareEventFailure}));
    EXPECT_EQ(store->getStatus(StatusHandler::Event), StatusHandler::NoError);
    // A failure that carries no status records nothing.
    EXPECT_FALSE(thrownAndRecorded(Plain(), {StatusHandler::VideoUnavailable}));
}

// The status is for recordStatus: a logged diagnostic reads as it did before the status travelled
// with the failure (no extra line).
TEST(ComponentStatus, TheStatusTravelsWithTheMessageAndLeavesTheDiagnosticAlone) {
    try {
        BOOST_THROW_EXCEPTION(SendFailed("qx_event_handler_send_event: refused"));
    } catch (const SendFailed& error) {
        EXPECT_STREQ(error.what(), "qx_event_handler_send_event: refused");
        const ComponentStatus* status = boost::get_error_info<ComponentStatusInfo>(error);
        ASSERT_NE(status, nullptr);
        EXPECT_EQ(status->component, StatusHandler::Event);
        EXPECT_EQ(status->code, StatusHandler::SendEventFailure);
        const std::string diagnostic = boost::diagnostic_information(error);
        EXPECT_EQ(diagnostic.find("ComponentStatusTag"), std::string::npos) << diagnostic;
        EXPECT_EQ(diagnostic.find("Component="), std::string::npos) << diagnostic;
        EXPECT_NE(diagnostic.find("qx_event_handler_send_event: refused"), std::string::npos)
            << diagnostic;
    }
}

}  // namespace
