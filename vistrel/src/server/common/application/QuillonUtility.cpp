// Ownership of GLib errors returned by the platform's C interfaces.
#include "common/application/QuillonUtility.h"

namespace Corvane {
namespace Embra {

QuillonUtility::Error::~Error() { free(); }

std::string QuillonUtility::Error::makeErrorMessage(const std::string& context) const {
    if (error_ != nullptr && error_->message != nullptr) {
        return context + ": " + error_->message;
    }
    return context;
}

std::string QuillonUtility::Error::message() const {
    return error_ != nullptr && error_->message != nullptr ? error_->message : "";
}

void QuillonUtility::Error::free() { g_clear_error(&error_); }

}  // namespace Embra
}  // namespace Corvane
