// One open video stream of a pixel format: advanced once per cycle, read as frame descriptions.
#pragma once

#include <chrono>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <string>

#include <boost/exception/exception.hpp>

#include "common/Figure.h"
#include "video/Resolution.h"

namespace Corvane {

// Every member but the destructor is pure virtual, so each kind of stream supplies its own start,
// reads and advance behind this one interface.
class VideoSource {
public:
    enum Format : int {
        RgbBt601 = 0,
        RgbBt709 = 1,
        BgrBt601 = 2,
        BgrBt709 = 3,
        I420 = 4,
        Uyvy = 5,
        Jpeg = 6,
        GrayScale = 7,
        // No enumerator takes the value 8; NoFormat is what a default Frame carries, marking a
        // description that no source filled.
        NoFormat = 9,
    };

    // Wall-clock time of a frame, in microseconds.
    using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

    // A frame description; the bytes belong to whoever produced it.
    struct Frame {
        // A raw, non-owning pointer: copying a Frame copies only the address, so the bytes must
        // outlive every copy.
        uint8_t* data = nullptr;
        Format format = NoFormat;
        uint32_t width = 0;
        uint32_t height = 0;
        uint32_t stride = 0;
        uint32_t size = 0;
        // Value-initialised to the clock's epoch, that is zero microseconds.
        TimePoint timestamp{};
    };

    // Each of these exceptions derives virtually from boost::exception, so error details can be
    // attached, and from a standard class, so a plain catch of std::invalid_argument or
    // std::runtime_error also takes it.
    class InvalidVideoFormatException : public virtual boost::exception,
                                        public std::invalid_argument {
    public:
        explicit InvalidVideoFormatException(const std::string& message)
            : std::invalid_argument(message) {}
    };
    class InvalidVideoSourceException : public virtual boost::exception,
                                        public std::invalid_argument {
    public:
        explicit InvalidVideoSourceException(const std::string& message)
            : std::invalid_argument(message) {}
    };
    class InvalidIdentifierException : public virtual boost::exception,
                                       public std::invalid_argument {
    public:
        explicit InvalidIdentifierException(const std::string& message)
            : std::invalid_argument(message) {}
    };
    class UnavailableVideoException : public virtual boost::exception, public std::runtime_error {
    public:
        explicit UnavailableVideoException(const std::string& message)
            : std::runtime_error(message) {}
    };
    // Carries no message; as a std::bad_alloc it is caught together with ordinary allocation
    // failures.
    class UnavailableVideoBufferException : public virtual boost::exception,
                                            public std::bad_alloc {};

    virtual ~VideoSource() = default;
    virtual void init(const Resolution& resolution, uint32_t fps) = 0;
    virtual Resolution getResolution() const = 0;
    virtual TimePoint getTimestamp() const = 0;
    virtual Frame getFrame() const = 0;
    virtual Frame getFrame(const Rectangle& rectangle) const = 0;
    // Moves to the next cycle, after which a Frame read before may point at changed bytes.
    virtual void next() = 0;
};

}  // namespace Corvane
