// The serial line's settings: raw 8-bit input and output at 115200 baud.
#ifndef SERILO_LINE_SETTINGS_H
#define SERILO_LINE_SETTINGS_H

#include <termios.h>

namespace serilo {

// Turns the device's current attributes into the raw 115200-baud 8N1 settings; the stop-bit
// setting and the output flags stay as they were.
void applyLineSettings(termios& attributes);

}  // namespace serilo

#endif  // SERILO_LINE_SETTINGS_H
