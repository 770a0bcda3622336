// Helpers for the platform's C interfaces: ownership of the GLib errors they return.
#pragma once

#include <string>

#include <glib.h>

namespace Corvane {
namespace Embra {

class QuillonUtility {
public:
    // Owns one GLib error slot; pass error() as the GError** argument of a platform call.
    class Error {
    public:
        Error() = default;
        ~Error();
        Error(const Error&) = delete;
        Error& operator=(const Error&) = delete;

        GError** error() { return &error_; }
        GError* get() const { return error_; }
        // context + ": " + the error's message, or the context alone without a message.
        std::string makeErrorMessage(const std::string& context) const;
        // The error's message, or the empty text.
        std::string message() const;
        void free();

    private:
        GError* error_ = nullptr;
    };
};

}  // namespace Embra
}  // namespace Corvane
