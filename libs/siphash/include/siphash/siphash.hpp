#pragma once
// SipHash-1-3 (one compression and three finalization rounds) under the all-zero 128-bit key: the short
// hash behind audio source ids, process tags and calendar event ids. The ids are stored and compared
// across runs, so the value must never depend on the process, the thread or the machine.
#include <cstdint>
#include <string_view>

namespace siphash {

// The 64-bit result over the bytes, as the algorithm defines it (its eight output bytes read
// little-endian). A crypto library without SipHash stops the process: an id that silently changed
// would re-point stored settings, tags and dismissals at something else.
std::uint64_t siphash13(std::string_view message);

}  // namespace siphash
