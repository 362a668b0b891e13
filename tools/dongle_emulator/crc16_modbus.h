#pragma once

#include <cstddef>
#include <cstdint>

namespace dongle_emu {

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final XOR.
// The emulator keeps its own copy so that it checks the tool's CRC instead of repeating it.
std::uint16_t crc16_modbus(const std::uint8_t* data, std::size_t size);

}  // namespace dongle_emu
