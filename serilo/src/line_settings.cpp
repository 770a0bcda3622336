// Raw line settings for the serial test program.
#include "line_settings.h"

namespace serilo {

void applyLineSettings(termios& attributes) {
    attributes.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | PARMRK | ISTRIP |
                                                 INLCR | IGNCR | ICRNL | IXON | IXANY | IXOFF);
    attributes.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | PARENB | CSIZE);
    attributes.c_cflag |= CS8 | CREAD | CLOCAL;
    // Besides line mode and echo, signal characters (0x03, 0x1A, 0x1C) and the extended
    // characters must arrive as data, not be acted on by the line discipline.
    attributes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    attributes.c_cc[VTIME] = 0;
    attributes.c_cc[VMIN] = 1;
    cfsetispeed(&attributes, B115200);
    cfsetospeed(&attributes, B115200);
}

}  // namespace serilo
