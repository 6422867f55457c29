// Does a file of this name exist?  Asked by trying to create it exclusively.
#pragma once

#include <stdint.h>

#include "runtime/text.h"

namespace palette {

enum ProbeResult : uint8_t {
    PROBE_ABSENT,   // no file of the name: the create made one, removed again at once
    PROBE_EXISTS,   // the create was refused with 80: a file of the name exists
    PROBE_FAILED,   // refused for another reason (a directory of the name, no access)
    PROBE_NO_PATH,  // refused with 3: the path to the name does not exist
};

// refusal, when given, receives the DOS error of a refused create (0 otherwise).
ProbeResult probe_file(Text name, uint16_t* refusal = nullptr);

}  // namespace palette
