// VideoManager: the manager lock guards the entry list only; each source runs under its own lock,
// so a source blocked in the capture library holds up nobody else.
#include "video/VideoManager.h"

#include <algorithm>
#include <sstream>

#include <boost/current_function.hpp>
#include <boost/throw_exception.hpp>

#include "common/Common.h"
#include "common/log/LoggerCreater.h"
#include "common/log/LoggerItemStream.h"
#include "common/thread/MutexWrapper.h"
#include "video/QuillonBgrBt601VideoSource.h"
#include "video/QuillonBgrBt709VideoSource.h"
#include "video/QuillonGrayScaleVideoSource.h"
#include "video/QuillonI420VideoSource.h"
#include "video/QuillonJpegVideoSource.h"
#include "video/QuillonJpegVideoSourceFromRgb.h"
#include "video/QuillonRgbBt601VideoSource.h"
#include "video/QuillonRgbBt709VideoSource.h"
#include "video/QuillonUyvyVideoSource.h"

namespace Corvane {

namespace {
// Each text is both logged and carried by the exception that follows.
const char* const INVALID_FORMAT = "Invalid video format.";
const char* const INVALID_SOURCE = "Invalid video source.";
}  // namespace

// The holder, not its current content: the manager may be built before the logger is created.
VideoManager::VideoManager() : logger_(LoggerCreater::getLogger()), mutex_("videomanager") {}

// The logger is taken from the holder at each call, so a logger created after the manager was
// built is still reached.
void VideoManager::logError(const char* function, int line, const std::string& text) {
    LoggerItemStream(safeDeref(safeDeref(logger_).get()), Logger::ERROR, function,
                     static_cast<uint32_t>(line))
        << text;
}

// Runs the call and returns its result. Unavailable-video exceptions are logged with the caller's
// function and line and rethrown unchanged. Buffer exceptions are logged and replaced by a new
// UnavailableVideoBufferException thrown from here. Any other exception passes up unlogged.
template <typename Call>
auto VideoManager::guarded(const char* function, int line, Call&& call) -> decltype(call()) {
    try {
        return call();
    } catch (const VideoSource::UnavailableVideoException& e) {
        logError(function, line, e.what());
        throw;
    } catch (const VideoSource::UnavailableVideoBufferException& e) {
        logError(function, line, e.what());
        BOOST_THROW_EXCEPTION(VideoSource::UnavailableVideoBufferException());
    }
}

// The source is created and initialised before the manager lock is taken, so a slow init blocks no
// other caller and a failed init adds no entry. A pair already present is appended again, and
// lookupSource then finds the earlier entry first.
void VideoManager::open(SourceId id, VideoSource::Format format, const Resolution& resolution,
                        uint32_t fps, const Source& source) {
    std::shared_ptr<VideoSource> created;
    switch (source.sourceType) {
        case Device:
            created = createDeviceVideoSource(format);
            break;
        case Buffer:
            created = createBufferVideoSource(format);
            break;
        case DeviceTmp:
            created = createDeviceTmpVideoSource(format);
            break;
        // An unknown source type is rejected before any source is created.
        default:
            logError(BOOST_CURRENT_FUNCTION, __LINE__, INVALID_SOURCE);
            BOOST_THROW_EXCEPTION(VideoSource::InvalidVideoSourceException(INVALID_SOURCE));
    }
    guarded(BOOST_CURRENT_FUNCTION, __LINE__, [&] { created->init(resolution, fps); });
    std::ostringstream name;
    // The mutex name joins the id and the numeric format; for example, id 3 with format value 2
    // gives "3-2".
    name << id << "-" << static_cast<int>(format);
    // Each entry has its own mutex, shared by every copy of the entry. A caller holding a copy
    // still locks the same mutex after close has removed the entry.
    auto sourceMutex = std::make_shared<Mutex>(name.str());
    MutexWrapper lock(mutex_, __func__);
    sources_.emplace_back(id, format, created, sourceMutex);
}

// Reinitialises under the source's mutex only. An unknown pair throws InvalidIdentifierException
// from lookupSource.
void VideoManager::reOpen(SourceId id, VideoSource::Format format, const Resolution& resolution,
                          uint32_t fps) {
    const Entry entry = lookupSource(id, format);
    const auto& source = std::get<2>(entry);
    const auto& sourceMutex = std::get<3>(entry);
    MutexWrapper lock(*sourceMutex, __func__);
    guarded(BOOST_CURRENT_FUNCTION, __LINE__, [&] { source->init(resolution, fps); });
}

// Only the eight listed formats have a capture source; any other format is logged and throws
// InvalidVideoFormatException.
std::shared_ptr<VideoSource> VideoManager::createDeviceVideoSource(VideoSource::Format format) {
    switch (format) {
        case VideoSource::RgbBt601:
            return std::make_shared<QuillonRgbBt601VideoSource>();
        case VideoSource::RgbBt709:
            return std::make_shared<QuillonRgbBt709VideoSource>();
        case VideoSource::BgrBt601:
            return std::make_shared<QuillonBgrBt601VideoSource>();
        case VideoSource::BgrBt709:
            return std::make_shared<QuillonBgrBt709VideoSource>();
        case VideoSource::I420:
            return std::make_shared<QuillonI420VideoSource>();
        case VideoSource::Uyvy:
            return std::make_shared<QuillonUyvyVideoSource>();
        case VideoSource::Jpeg:
            return std::make_shared<QuillonJpegVideoSource>();
        case VideoSource::GrayScale:
            return std::make_shared<QuillonGrayScaleVideoSource>();
        default:
            break;
    }
    logError(BOOST_CURRENT_FUNCTION, __LINE__, INVALID_FORMAT);
    BOOST_THROW_EXCEPTION(VideoSource::InvalidVideoFormatException(INVALID_FORMAT));
}

// No format is accepted for Buffer sources; every call logs and throws.
std::shared_ptr<VideoSource> VideoManager::createBufferVideoSource(VideoSource::Format) {
    logError(BOOST_CURRENT_FUNCTION, __LINE__, INVALID_FORMAT);
    BOOST_THROW_EXCEPTION(VideoSource::InvalidVideoFormatException(INVALID_FORMAT));
}

// Jpeg is the only format offered here, made by encoding the RGB stream.
std::shared_ptr<VideoSource> VideoManager::createDeviceTmpVideoSource(VideoSource::Format format) {
    if (format == VideoSource::Jpeg) {
        return std::make_shared<QuillonJpegVideoSourceFromRgb>();
    }
    logError(BOOST_CURRENT_FUNCTION, __LINE__, INVALID_FORMAT);
    BOOST_THROW_EXCEPTION(VideoSource::InvalidVideoFormatException(INVALID_FORMAT));
}

// The entry is copied under the manager lock, which is released before any source is used. The
// copied shared_ptrs keep the source and its mutex alive even if close removes the entry
// meanwhile. The not-found error is logged after the lock is released.
VideoManager::Entry VideoManager::lookupSource(SourceId id, VideoSource::Format format) {
    {
        MutexWrapper lock(mutex_, __func__);
        for (const auto& entry : sources_) {
            if (std::get<0>(entry) == id && std::get<1>(entry) == format) {
                return entry;
            }
        }
    }
    std::ostringstream text;
    text << "id:" << id << " or format:" << static_cast<int>(format) << " is invalid.";
    logError(BOOST_CURRENT_FUNCTION, __LINE__, text.str());
    BOOST_THROW_EXCEPTION(VideoSource::InvalidIdentifierException(text.str()));
}

// Looks up the pair, locks the source's mutex and fetches either the whole picture (null
// rectangle) or that part of it. keep runs while the lock is still held, so a copy is finished
// before another caller's next can replace the source's picture.
template <typename Keep>
auto VideoManager::withFrame(SourceId id, VideoSource::Format format, const Rectangle* rectangle,
                             const char* function, int line, Keep&& keep) {
    const Entry entry = lookupSource(id, format);
    const auto& source = std::get<2>(entry);
    const auto& sourceMutex = std::get<3>(entry);
    MutexWrapper lock(*sourceMutex, "getFrame");
    return guarded(function, line, [&] {
        return keep(rectangle != nullptr ? source->getFrame(*rectangle) : source->getFrame());
    });
}

namespace {

// The bytes are copied into a new buffer, so the result stays valid after the source moves on.
std::shared_ptr<VideoBuffer> copyOf(const VideoSource::Frame& frame) {
    auto buffer = std::make_shared<VideoBuffer>();
    buffer->setData(frame);
    return buffer;
}

// The frame is returned as is, so its data points into storage held by the source and is valid
// only while the source keeps that picture.
VideoSource::Frame descriptionOf(const VideoSource::Frame& frame) {
    return frame;
}

}  // namespace

std::shared_ptr<VideoBuffer> VideoManager::getFrame(SourceId id, VideoSource::Format format) {
    return withFrame(id, format, nullptr, BOOST_CURRENT_FUNCTION, __LINE__, copyOf);
}

std::shared_ptr<VideoBuffer> VideoManager::getFrame(SourceId id, VideoSource::Format format,
                                                    const Rectangle& rectangle) {
    return withFrame(id, format, &rectangle, BOOST_CURRENT_FUNCTION, __LINE__, copyOf);
}

void VideoManager::getFrame(SourceId id, VideoSource::Format format, VideoSource::Frame& frame) {
    frame = withFrame(id, format, nullptr, BOOST_CURRENT_FUNCTION, __LINE__, descriptionOf);
}

void VideoManager::getFrame(SourceId id, VideoSource::Format format, const Rectangle& rectangle,
                            VideoSource::Frame& frame) {
    frame = withFrame(id, format, &rectangle, BOOST_CURRENT_FUNCTION, __LINE__, descriptionOf);
}

// Copies the list under the manager lock, then advances every format opened for the id, each under
// its own mutex. The exception is thrown only when no entry has the id. An exception from one
// source ends the loop, leaving the later ones not advanced.
void VideoManager::next(SourceId id) {
    std::vector<Entry> entries;
    {
        MutexWrapper lock(mutex_, __func__);
        entries = sources_;
    }
    bool found = false;
    for (const auto& entry : entries) {
        if (std::get<0>(entry) != id) {
            continue;
        }
        found = true;
        const auto& source = std::get<2>(entry);
        MutexWrapper lock(*std::get<3>(entry), __func__);
        guarded(BOOST_CURRENT_FUNCTION, __LINE__, [&] { source->next(); });
    }
    if (!found) {
        std::ostringstream text;
        text << "id:" << id << " is invalid.";
        logError(BOOST_CURRENT_FUNCTION, __LINE__, text.str());
        BOOST_THROW_EXCEPTION(VideoSource::InvalidIdentifierException(text.str()));
    }
}

void VideoManager::next(SourceId id, VideoSource::Format format) {
    const Entry entry = lookupSource(id, format);
    const auto& source = std::get<2>(entry);
    const auto& sourceMutex = std::get<3>(entry);
    MutexWrapper lock(*sourceMutex, __func__);
    guarded(BOOST_CURRENT_FUNCTION, __LINE__, [&] { source->next(); });
}

// The timestamp goes through guarded, so unavailable-video failures are logged with this function.
VideoSource::TimePoint VideoManager::getTimestamp(SourceId id, VideoSource::Format format) {
    const Entry entry = lookupSource(id, format);
    const auto& source = std::get<2>(entry);
    const auto& sourceMutex = std::get<3>(entry);
    MutexWrapper lock(*sourceMutex, __func__);
    return guarded(BOOST_CURRENT_FUNCTION, __LINE__, [&] { return source->getTimestamp(); });
}

// The source is called without guarded, so an exception from it passes up unlogged.
Resolution VideoManager::getResolution(SourceId id, VideoSource::Format format) {
    const Entry entry = lookupSource(id, format);
    const auto& source = std::get<2>(entry);
    const auto& sourceMutex = std::get<3>(entry);
    MutexWrapper lock(*sourceMutex, __func__);
    return source->getResolution();
}

// Removes every format of the id under the manager lock without locking any source. A call already
// holding a copied entry finishes on its own shared_ptr. An unknown id changes nothing.
void VideoManager::close(SourceId id) {
    MutexWrapper lock(mutex_, __func__);
    sources_.erase(std::remove_if(sources_.begin(), sources_.end(),
                                  [id](const Entry& entry) { return std::get<0>(entry) == id; }),
                   sources_.end());
}

// Removes every entry of this pair, including duplicates appended by open.
void VideoManager::close(SourceId id, VideoSource::Format format) {
    MutexWrapper lock(mutex_, __func__);
    sources_.erase(std::remove_if(sources_.begin(), sources_.end(),
                                  [id, format](const Entry& entry) {
                                      return std::get<0>(entry) == id &&
                                             std::get<1>(entry) == format;
                                  }),
                   sources_.end());
}

}  // namespace Corvane
