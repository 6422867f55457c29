// The find record: DOS's 43-byte disk transfer area as 4Eh / 4Fh fill it.
#include "platform/hosted/find_record.h"

#include <string.h>

#include "platform/hosted/process_state.h"

namespace hosted {

namespace {

void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

}  // namespace

bool put_found(const FoundEntry& f) {
    dos::FindRecord* record = g_process.transfer;
    if (record == nullptr) return false;
    uint8_t* r = record->bytes;
    memset(r, 0, sizeof record->bytes);
    r[21] = f.attribute;
    put16(r + 22, f.time);
    put16(r + 24, f.date);
    put16(r + 26, uint16_t(f.size));
    put16(r + 28, uint16_t(f.size >> 16));
    memcpy(r + dos::FIND_NAME_OFFSET, f.dos.c_str(), f.dos.size());
    return true;
}

}  // namespace hosted

namespace dos {

void set_transfer_address(FindRecord* record) { hosted::g_process.transfer = record; }

}  // namespace dos
