// Jpeg encode and decode. libjpeg reports fatal errors through error_exit, which must not
// return; ours jumps back to the call site, which releases everything and throws. The work
// between setjmp and a possible longjmp runs in plain functions that own no C++ objects, so the
// jump skips no destructor.
#include "video/JpegEncDecExecutor.h"

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include <jpeglib.h>

#include <boost/throw_exception.hpp>

namespace Corvane {
namespace {

struct ErrorManager {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

extern "C" void jumpOnError(j_common_ptr info) {
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

// Warnings about damaged data are not fatal; the decoded picture says what survived.
extern "C" void ignoreMessage(j_common_ptr) {}

void installErrorManager(ErrorManager& errors) {
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jumpOnError;
    errors.manager.output_message = ignoreMessage;
    errors.message[0] = '\0';
}

struct Compression {
    jpeg_compress_struct info{};
    ErrorManager errors{};
    bool created = false;
    unsigned char* output = nullptr;  // allocated by the library with malloc
    unsigned long outputSize = 0;

    ~Compression() {
        if (created) {
            jpeg_destroy_compress(&info);
        }
        std::free(output);
    }
};

struct Decompression {
    jpeg_decompress_struct info{};
    ErrorManager errors{};
    bool created = false;

    ~Decompression() {
        if (created) {
            jpeg_destroy_decompress(&info);
        }
    }
};

void compress(Compression* c, const uint8_t* pixels, uint32_t width, uint32_t height) {
    jpeg_create_compress(&c->info);
    c->created = true;
    jpeg_mem_dest(&c->info, &c->output, &c->outputSize);
    c->info.image_width = width;
    c->info.image_height = height;
    c->info.input_components = 3;
    c->info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c->info);
    jpeg_start_compress(&c->info, TRUE);
    const size_t rowBytes = static_cast<size_t>(width) * 3;
    while (c->info.next_scanline < c->info.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(pixels + rowBytes * c->info.next_scanline);
        jpeg_write_scanlines(&c->info, &row, 1);
    }
    jpeg_finish_compress(&c->info);
}

// Reads the header and fixes the output colour space: RGB, or CMYK converted by us afterwards.
void readHeader(Decompression* d, const uint8_t* data, uint32_t size) {
    jpeg_create_decompress(&d->info);
    d->created = true;
    jpeg_mem_src(&d->info, data, size);
    jpeg_read_header(&d->info, TRUE);
    const bool cmyk = d->info.jpeg_color_space == JCS_CMYK || d->info.jpeg_color_space == JCS_YCCK;
    d->info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_calc_output_dimensions(&d->info);
}

// Decodes every row; CMYK rows go through `scratch` (4 bytes a pixel) and become RGB.
void readRows(Decompression* d, uint8_t* out, uint8_t* scratch, uint64_t memoryLimit) {
    d->info.mem->max_memory_to_use = static_cast<long>(std::min<uint64_t>(memoryLimit, LONG_MAX));
    jpeg_start_decompress(&d->info);
    const size_t width = d->info.output_width;
    const bool cmyk = d->info.out_color_space == JCS_CMYK;
    while (d->info.output_scanline < d->info.output_height) {
        uint8_t* target = out + width * 3 * d->info.output_scanline;
        JSAMPROW row = cmyk ? scratch : target;
        jpeg_read_scanlines(&d->info, &row, 1);
        if (cmyk) {
            // Adobe writes inverted CMYK (0 = full ink); others store plain ink amounts.
            const bool inverted = d->info.saw_Adobe_marker;
            for (size_t x = 0; x < width; ++x) {
                const unsigned k = inverted ? scratch[4 * x + 3] : 255u - scratch[4 * x + 3];
                for (size_t ch = 0; ch < 3; ++ch) {
                    const unsigned ink =
                        inverted ? scratch[4 * x + ch] : 255u - scratch[4 * x + ch];
                    target[3 * x + ch] = static_cast<uint8_t>((ink * k + 127) / 255);
                }
            }
        }
    }
    jpeg_finish_decompress(&d->info);
}

[[noreturn]] void throwLibraryError(const ErrorManager& errors) {
    BOOST_THROW_EXCEPTION(Jpeg::JpegException(std::string("libjpeg: ") + errors.message));
}

}  // namespace

void Jpeg::encode(VideoBuffer* source, VideoBuffer* destination) {
    if (source->getFormat() != VideoSource::RgbBt709) {
        BOOST_THROW_EXCEPTION(std::invalid_argument("Unsupported input type!"));
    }
    const Resolution resolution = source->getResolution();
    const uint64_t needed = static_cast<uint64_t>(resolution.width) * resolution.height * 3;
    if (source->getAllocSize() < needed) {
        BOOST_THROW_EXCEPTION(
            std::invalid_argument("Source buffer is smaller than width x height x 3."));
    }
    auto c = std::make_unique<Compression>();
    installErrorManager(c->errors);
    c->info.err = &c->errors.manager;
    if (setjmp(c->errors.jump)) {
        throwLibraryError(c->errors);
    }
    compress(c.get(), source->getRawPointer(), resolution.width, resolution.height);
    if (c->outputSize > UINT32_MAX) {
        BOOST_THROW_EXCEPTION(JpegException("libjpeg: compressed picture too large"));
    }
    VideoSource::Frame frame;
    frame.data = c->output;
    frame.format = VideoSource::Jpeg;
    frame.width = resolution.width;
    frame.height = resolution.height;
    frame.stride = resolution.width;
    frame.size = static_cast<uint32_t>(c->outputSize);
    frame.timestamp = source->getTimestamp();
    destination->setData(frame);
}

void Jpeg::decode(VideoBuffer* source, VideoBuffer* destination, uint64_t maxDecodedBytes) {
    const uint32_t size = source->getSize();
    if (size > source->getAllocSize()) {
        BOOST_THROW_EXCEPTION(std::invalid_argument("Source size exceeds its buffer."));
    }
    // Whatever happens below, the destination no longer describes an older picture.
    destination->remove();
    auto d = std::make_unique<Decompression>();
    installErrorManager(d->errors);
    d->info.err = &d->errors.manager;
    if (setjmp(d->errors.jump)) {
        throwLibraryError(d->errors);
    }
    readHeader(d.get(), source->getRawPointer(), size);

    const uint64_t width = d->info.output_width;
    const uint64_t height = d->info.output_height;
    const uint64_t bytes = width * height * 3;
    if (bytes > maxDecodedBytes || bytes > UINT32_MAX) {
        BOOST_THROW_EXCEPTION(JpegException("libjpeg: picture of " + std::to_string(width) + "x" +
                                            std::to_string(height) + " is too large to decode"));
    }
    destination->reset(static_cast<uint32_t>(bytes));
    std::vector<uint8_t> scratch(d->info.out_color_space == JCS_CMYK ? width * 4 : 0);
    // The library's own working memory is bounded by the same limit.
    if (setjmp(d->errors.jump)) {
        throwLibraryError(d->errors);
    }
    readRows(d.get(), destination->getRawPointer(), scratch.data(), maxDecodedBytes);
    destination->setDataInfo(
        VideoSource::RgbBt709,
        Resolution{static_cast<uint32_t>(width), static_cast<uint32_t>(height)},
        static_cast<uint32_t>(width), static_cast<uint32_t>(bytes), source->getTimestamp());
}

}  // namespace Corvane
