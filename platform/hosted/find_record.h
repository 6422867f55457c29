// The find record of 4Eh / 4Fh (find_record.cpp): where 1Ah set it, and an
// entry found written into it, the same on every host.
#pragma once

#include <stdint.h>

#include "platform/hosted/name.h"

namespace hosted {

struct FoundEntry {
    DosName dos;        // its DOS name
    uint8_t attribute;  // DOS attribute bits
    uint32_t size;
    uint16_t time;      // DOS time and date words
    uint16_t date;
};

// Writes the entry into the find record; false when no record was set.
bool put_found(const FoundEntry& entry);

}  // namespace hosted
