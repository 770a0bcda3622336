/* Preloaded into a vistrel process under test: appends what the process sends to the system log
 * and the capture streams it opens to the file named by VISTREL_OBSERVE_FILE, one line each:
 *   "S <priority> <message>"      a syslog message
 *   "O <media type> <properties>" a capture stream opened
 * The calls themselves are forwarded where there is somewhere to forward them. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <unistd.h>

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
    OpenStream next = (OpenStream)dlsym(RTLD_NEXT, "framegrab_open_stream");
    return next != NULL ? next(media_type, properties) : NULL;
}
