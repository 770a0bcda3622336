// Ownership of the platform's parameter name list.
#include "common/application/ParameterList.h"

namespace Corvane {
namespace Embra {

ParameterList::~ParameterList() {
    g_list_free_full(list_, g_free);
    g_clear_error(&error_);
}

std::string ParameterList::getErrorMessage() const {
    return error_ != nullptr && error_->message != nullptr ? error_->message : "";
}

}  // namespace Embra
}  // namespace Corvane
