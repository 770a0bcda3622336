// Builds and writes one CGI answer.
#include "common/application/CgiAnswer.h"

#include <utility>

namespace Corvane {
namespace Embra {

const char* const CgiAnswer::PLAIN_TEXT = "Content-Type: text/plain";
const char* const CgiAnswer::SETTINGS_ATTACHMENT =
    "Content-Disposition: attachment; filename=\"settings.txt\"";

CgiAnswer& CgiAnswer::status(int code) {
    lines_.push_back(HttpUtility::getStatusString(code));
    return *this;
}

CgiAnswer& CgiAnswer::contentType(HttpUtility::ContentType type) {
    lines_.push_back(HttpUtility::getContentTypeString(type));
    return *this;
}

CgiAnswer& CgiAnswer::header(const std::string& line) {
    lines_.push_back(line + "\r\n");
    return *this;
}

// Only the position is stored, as an empty placeholder line. text() fills it with the length of
// the body as it is then, so body() may come before or after this call.
CgiAnswer& CgiAnswer::contentLength() {
    lengthLine_ = lines_.size();
    lines_.emplace_back();
    return *this;
}

CgiAnswer& CgiAnswer::body(std::string text) {
    body_ = std::move(text);
    return *this;
}

std::string CgiAnswer::text() const {
    std::string answer;
    for (size_t i = 0; i < lines_.size(); ++i) {
        // For example, with lines status, content type and the placeholder at index 2, and body
        // "abc", the third line becomes the content length line for 3 bytes.
        answer += lengthLine_ == i ? HttpUtility::getContentLengthString(body_.size()) : lines_[i];
    }
    return answer + HttpUtility::getHeaderEnd() + body_;
}

bool CgiAnswer::write(GDataOutputStream* output, const std::string& text, std::string& failure) {
    g_autoptr(GError) error = nullptr;
    if (g_data_output_stream_put_string(output, text.c_str(), nullptr, &error)) {
        return true;
    }
    // When the stream gives no message, `failure` is left empty.
    failure = error != nullptr && error->message != nullptr ? error->message : "";
    return false;
}

}  // namespace Embra
}  // namespace Corvane
