/* Preloaded into a vistrel process under test: appends what the process sends to the system log,
 * the capture streams it opens and the frames it takes to the file named by VISTREL_OBSERVE_FILE,
 * one line each:
 *   "S <priority> <message>"      a syslog message
 *   "O <media type> <properties>" a capture stream opened
 *   "F <µs> open"                 the same open, with its wall-clock time
 *   "F <µs> grab <flat>"          a frame taken: its wall-clock time when it came, and 1 for a
 *                                 flat view (a covered lens), 0 for a textured one, -1 for none
 * The calls themselves are forwarded where there is somewhere to forward them. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <time.h>
#include <stdint.h>
#include <unistd.h>

static long long wallMicros(void) {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (long long)now.tv_sec * 1000000LL + now.tv_nsec / 1000;
}

static void observe(const char* text) {
    const char* path = getenv("VISTREL_OBSERVE_FILE");
    if (path == NULL || path[0] == '\0') {
        return;
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    size_t length = strlen(text);
    /* One write a line: appends of whole lines never interleave. */
    char* line = malloc(length + 2);
    if (line != NULL) {
        memcpy(line, text, length);
        line[length] = '\n';
        ssize_t written = write(fd, line, length + 1);
        (void)written;
        free(line);
    }
    close(fd);
}

static void observeSyslog(int priority, const char* format, va_list args) {
    char* message = NULL;
    if (vasprintf(&message, format, args) < 0) {
        return;
    }
    /* Line ends inside a message would split it. */
    for (char* c = message; *c != '\0'; ++c) {
        if (*c == '\n') {
            *c = ' ';
        }
    }
    char* line = NULL;
    if (asprintf(&line, "S %d %s", priority, message) >= 0) {
        observe(line);
        free(line);
    }
    free(message);
}

void openlog(const char* ident, int option, int facility) {
    char* line = NULL;
    if (asprintf(&line, "L %s %d %d", ident ? ident : "", option, facility) >= 0) {
        observe(line);
        free(line);
    }
}

void closelog(void) {}

void vsyslog(int priority, const char* format, va_list args) { observeSyslog(priority, format, args); }

void syslog(int priority, const char* format, ...) {
    va_list args;
    va_start(args, format);
    observeSyslog(priority, format, args);
    va_end(args);
}

void __syslog_chk(int priority, int flag, const char* format, ...) {
    (void)flag;
    va_list args;
    va_start(args, format);
    observeSyslog(priority, format, args);
    va_end(args);
}

void __vsyslog_chk(int priority, int flag, const char* format, va_list args) {
    (void)flag;
    observeSyslog(priority, format, args);
}

typedef void* (*OpenStream)(const char*, const char*);

void* framegrab_open_stream(const char* media_type, const char* properties) {
    char* line = NULL;
    if (asprintf(&line, "O %s %s", media_type ? media_type : "", properties ? properties : "") >= 0) {
        observe(line);
        free(line);
    }
    char opened[64];
    snprintf(opened, sizeof opened, "F %lld open", wallMicros());
    observe(opened);
    OpenStream next = (OpenStream)dlsym(RTLD_NEXT, "framegrab_open_stream");
    return next != NULL ? next(media_type, properties) : NULL;
}

typedef void* (*GetFrame)(void*);
typedef uint8_t* (*FrameData)(void*);
typedef uint32_t (*FrameNumber)(void*);

/* 1 when the grey frame has almost no horizontal detail (a covered or blocked view), 0 when it
 * has, -1 when there is no frame or it is not an 8-bit grey plane. Every fourth row is enough. */
static int flatness(void* frame) {
    if (frame == NULL) {
        return -1;
    }
    FrameData data = (FrameData)dlsym(RTLD_DEFAULT, "framegrab_frame_data");
    FrameNumber width = (FrameNumber)dlsym(RTLD_DEFAULT, "framegrab_frame_width");
    FrameNumber height = (FrameNumber)dlsym(RTLD_DEFAULT, "framegrab_frame_height");
    FrameNumber stride = (FrameNumber)dlsym(RTLD_DEFAULT, "framegrab_frame_stride");
    FrameNumber size = (FrameNumber)dlsym(RTLD_DEFAULT, "framegrab_frame_size");
    if (!data || !width || !height || !stride || !size) {
        return -1;
    }
    const uint8_t* pixels = data(frame);
    const uint32_t w = width(frame), h = height(frame);
    const uint32_t step = stride(frame) != 0 ? stride(frame) : w;
    if (pixels == NULL || w < 2 || h == 0 || (uint64_t)step * (h - 1) + w > size(frame)) {
        return -1;
    }
    uint64_t sum = 0, count = 0;
    for (uint32_t y = 0; y < h; y += 4) {
        const uint8_t* row = pixels + (size_t)y * step;
        for (uint32_t x = 1; x < w; ++x) {
            sum += (uint64_t)abs((int)row[x] - (int)row[x - 1]);
            ++count;
        }
    }
    /* Snow averages about 85 levels between neighbours, a compressed flat field below 1. */
    return sum < 2 * count ? 1 : 0;
}

void* framegrab_get_frame(void* stream) {
    GetFrame next = (GetFrame)dlsym(RTLD_NEXT, "framegrab_get_frame");
    void* frame = next != NULL ? next(stream) : NULL;
    char line[64];
    snprintf(line, sizeof line, "F %lld grab %d", wallMicros(), flatness(frame));
    observe(line);
    return frame;
}
