// Emits lumara_pevola_7:process_stats once for a buffer header made from the arguments:
// trace_emitter ZONE FRAME SECONDS MICROSECONDS DUMMY
#include <cstdio>
#include <cstdlib>

#include "Tracing.h"

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s ZONE FRAME SECONDS MICROSECONDS DUMMY\n", argv[0]);
        return 2;
    }
    auto word = [&](int i) { return static_cast<uint32_t>(std::strtoul(argv[i], nullptr, 0)); };
    Pevola7::SharedBufferInfo buffer{};
    buffer.state = Pevola7::BUF_USER;
    buffer.sequence = word(2);
    buffer.seconds = word(3);
    buffer.microseconds = word(4);
    buffer.dummy = word(5);
    Pevola7::Tracing::process_stats(word(1), buffer);
    std::printf("emitted\n");
    return 0;
}
