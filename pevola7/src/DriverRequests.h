// Request numbers of the image processor's driver that the blocks use. Held as unsigned long so
// that a number with bit 31 set reaches ioctl unchanged (an int would sign-extend on 64-bit).
#pragma once

namespace Pevola7 {

inline constexpr unsigned long CAM_IOC_SUBSCRIBE_TO_EFFECTIVE_TRANSFORM = 0x0000350EUL;
inline constexpr unsigned long CAM_IOC_GET_EFFECTIVE_TRANSFORM = 0x8024350FUL;  // 36-byte record
inline constexpr unsigned long CAM_IOC_STREAMING = 0x00002A01UL;       // argument 1 start, 0 stop
inline constexpr unsigned long CAM_IOC_RADAR_SINK_MAP = 0x81002E0CUL;  // 256-byte map description

}  // namespace Pevola7
