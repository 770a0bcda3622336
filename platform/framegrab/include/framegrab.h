/* The camera's frame-capture library: open a stream of a media type, pull frames at the asked rate.
 */
#ifndef FRAMEGRAB_H
#define FRAMEGRAB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* An open capture stream; owned by the caller until framegrab_close_stream. */
typedef struct framegrab_stream framegrab_stream;
/* One captured frame; owned by the caller until framegrab_frame_free. */
typedef struct framegrab_frame framegrab_frame;

/*
 * Opens a stream.
 * media_type: "video/x-raw-yuv" or "image/jpeg".
 * properties: "key=value" pairs joined by '&', e.g. "sdk_format=Y800&resolution=480x270&fps=3".
 *   sdk_format  Y800 (grey), I420 or UYVY; required for "video/x-raw-yuv", ignored for "image/jpeg"
 *   resolution  WIDTHxHEIGHT, 1..8192 each (default 640x360)
 *   fps         frames per second, 1..120 (default 30)
 * Returns NULL when the arguments are not understood or the configured source cannot be opened.
 */
framegrab_stream* framegrab_open_stream(const char* media_type, const char* properties);

/*
 * Why the last framegrab_open_stream of the calling thread gave NULL, when the library knows a
 * reason worth telling the user (a missing decoder: "missing H.264 (High Profile) decoder");
 * "" otherwise. Valid until the thread's next framegrab_open_stream.
 */
const char* framegrab_open_error(void);

/*
 * Blocks until the stream's next frame is due and returns it; NULL when the source has ended
 * (end of file), failed, or delivered nothing for the configured timeout. NULL stream: NULL.
 */
framegrab_frame* framegrab_get_frame(framegrab_stream* stream);

/* Releases a frame; NULL is ignored. */
void framegrab_frame_free(framegrab_frame* frame);

/* Closes a stream; frames taken from it stay valid until freed. NULL is ignored. */
void framegrab_close_stream(framegrab_stream* stream);

/*
 * Frame accessors (a NULL frame gives NULL or 0). Raw frames are tightly packed:
 *   Y800  width x height bytes, stride = width
 *   I420  Y plane width x height, then U and V planes of ceil(width/2) x ceil(height/2) each;
 *         stride = width (the luma row)
 *   UYVY  2 x ceil(width/2) x 2 bytes per row, stride = that row length
 *   JPEG  one compressed picture; stride = 0
 */
uint8_t* framegrab_frame_data(framegrab_frame* frame);
uint32_t framegrab_frame_width(framegrab_frame* frame);
uint32_t framegrab_frame_height(framegrab_frame* frame);
uint32_t framegrab_frame_size(framegrab_frame* frame);
uint32_t framegrab_frame_stride(framegrab_frame* frame);
/* Capture time in nanoseconds on one process-wide monotonic clock; never goes back, not even
 * across streams that are closed and reopened. */
int64_t framegrab_frame_timestamp(framegrab_frame* frame);

#ifdef __cplusplus
}
#endif

#endif /* FRAMEGRAB_H */
