/* A small device client for the preload tests: makes the calls a deliverable makes on the
 * camera's nodes and prints what it saw as "key=value" words on one line. It knows nothing of
 * the simulator. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

/* Same layout and type byte as MapRecord and TEST_MAP in TestRequests.h. The request number
   encodes the 8-byte size, so the two definitions must stay equal. */
struct map_record {
    uint32_t offset;
    uint32_t length;
};
#define TEST_MAP _IOR(0xEC, 1, struct map_record)

/* Prints each byte as two hex digits with no separator. A count of 0 or -1 prints nothing after
   "bytes=". */
static void print_bytes(const unsigned char* bytes, ssize_t count) {
    printf(" bytes=");
    for (ssize_t i = 0; i < count; ++i) {
        printf("%02x", bytes[i]);
    }
}

/* Maps the driver's test buffer, reports its first byte, then fills it with `fill`. */
static int map_command(const char* path, int fill) {
    /* Each failing step prints a single "<step>_errno=" word and returns 1. */
    int fd = open(path, O_RDWR);
    if (fd < 0) {
        printf("open_errno=%d\n", errno);
        return 1;
    }
    struct map_record record = {0, 0};
    if (ioctl(fd, TEST_MAP, &record) < 0) {
        printf("ioctl_errno=%d\n", errno);
        return 1;
    }
    /* The driver's offset is used as the mmap file offset, and its length as the mapping length. */
    unsigned char* buffer =
        mmap(NULL, record.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, record.offset);
    if (buffer == MAP_FAILED) {
        printf("mmap_errno=%d\n", errno);
        return 1;
    }
    /* first= is read before the memset, so it shows what the buffer held when it was mapped. */
    printf("offset=%u length=%u first=%u", record.offset, record.length, buffer[0]);
    memset(buffer, fill, record.length);
    munmap(buffer, record.length);
    printf(" close=%d\n", close(fd));
    return 0;
}

static int ioctl_command(const char* path, unsigned long request, unsigned long argument) {
    int fd = open(path, O_RDWR);
    if (fd < 0) {
        printf("open_errno=%d\n", errno);
        return 1;
    }
    errno = 0;
    /* The argument is passed as a pointer-sized value, whether the request reads it as a value or
       as an address. errno is printed only for a negative result. */
    int result = ioctl(fd, request, (void*)(uintptr_t)argument);
    printf("result=%d errno=%d\n", result, result < 0 ? errno : 0);
    close(fd);
    return 0;
}

static int read_command(const char* path) {
    unsigned char bytes[16];
    /* Unlike map, an open failure here still returns 0, so callers go by the printed words. */
    int fd = open(path, O_RDONLY);
    if (fd < 0) {
        printf("open_errno=%d\n", errno);
        return 0;
    }
    /* count may be -1. print_bytes then prints no bytes, and the line reads "count=-1 bytes=". */
    ssize_t count = read(fd, bytes, sizeof(bytes));
    printf("count=%zd", count);
    print_bytes(bytes, count);
    printf("\n");
    close(fd);
    return 0;
}

static int fopen_command(const char* path) {
    unsigned char bytes[16];
    /* The same output as read, but through stdio. fread's count is never negative. */
    FILE* file = fopen(path, "r");
    if (file == NULL) {
        printf("open_errno=%d\n", errno);
        return 0;
    }
    size_t count = fread(bytes, 1, sizeof(bytes), file);
    printf("count=%zu", count);
    print_bytes(bytes, (ssize_t)count);
    printf("\n");
    fclose(file);
    return 0;
}

/* Writes text to an ordinary file and reads it back through stdio. */
static int file_command(const char* path, const char* text) {
    /* Any failure among open, a short write or fsync prints a single errno word. */
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || write(fd, text, strlen(text)) != (ssize_t)strlen(text) || fsync(fd) != 0) {
        printf("file_errno=%d\n", errno);
        return 1;
    }
    close(fd);
    /* The buffer is zero-filled, and fgets stops at the first newline or at 255 characters, so
       content= is at most one line. */
    char back[256] = {0};
    FILE* file = fopen(path, "r");
    if (file == NULL || fgets(back, sizeof(back), file) == NULL) {
        printf("reread_errno=%d\n", errno);
        return 1;
    }
    fclose(file);
    printf("content=%s\n", back);
    return 0;
}

/* The subcommand and the exact argument count choose the command. strtoul with base 0 also accepts
   hex such as 0xEC02. Anything else prints usage and exits with 2. */
int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "map") == 0) {
        return map_command(argv[2], atoi(argv[3]));
    }
    if (argc == 5 && strcmp(argv[1], "ioctl") == 0) {
        return ioctl_command(argv[2], strtoul(argv[3], NULL, 0), strtoul(argv[4], NULL, 0));
    }
    if (argc == 3 && strcmp(argv[1], "read") == 0) {
        return read_command(argv[2]);
    }
    if (argc == 3 && strcmp(argv[1], "fopen") == 0) {
        return fopen_command(argv[2]);
    }
    if (argc == 4 && strcmp(argv[1], "file") == 0) {
        return file_command(argv[2], argv[3]);
    }
    fprintf(stderr, "usage: %s map|ioctl|read|fopen|file ...\n", argv[0]);
    return 2;
}
