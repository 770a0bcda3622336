// The platform's list of parameter names, owned together with the error of the call.
#pragma once

#include <string>

#include <glib.h>

namespace Corvane {
namespace Embra {

class ParameterList {
public:
    ParameterList() = default;
    // Frees every name, the list and the error.
    ~ParameterList();
    ParameterList(const ParameterList&) = delete;
    ParameterList& operator=(const ParameterList&) = delete;

    GList*& list() { return list_; }
    GError** error() { return &error_; }
    // The error's message, or the empty text.
    std::string getErrorMessage() const;

private:
    GList* list_ = nullptr;
    GError* error_ = nullptr;
};

}  // namespace Embra
}  // namespace Corvane
