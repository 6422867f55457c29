// Does a file of this name exist?  Asked by trying to create it exclusively.
#pragma once

#include <stdint.h>

#include "runtime/text.h"

namespace palette {

constexpr uint16_t PROBE_ABSENT = 0;
constexpr uint16_t PROBE_EXISTS = 1;
constexpr uint16_t PROBE_FAILED = 2;
constexpr uint16_t PROBE_NO_PATH = 3;

// refusal, when given, receives the DOS error of a refused create (0 otherwise).
uint16_t probe_file(Text name, uint16_t* refusal = nullptr);

}  // namespace palette
