#include "palette/probe.h"

#include "platform/platform.h"
#include "runtime/file_layer.h"
#include "runtime/process.h"

namespace palette {

uint16_t probe_file(Text name) {
    RUNTIME_NOTE_CALLER();
    // The name exactly as DOS's create sees it: blanks trimmed at both ends.
    char probe_name[128];
    uint16_t start = 0;
    uint16_t end = name.length;
    while (start < end && name.bytes[start] == ' ') ++start;
    while (end > start && name.bytes[end - 1] == ' ') --end;
    uint16_t n = 0;
    for (uint16_t i = start; i < end && n < sizeof probe_name - 1; ++i) probe_name[n++] = name.bytes[i];
    probe_name[n] = 0;

    uint16_t handle = 0;
    const dos::DosError error = dos::create_new_file(probe_name, 0, &handle);
    if (error == dos::DOS_OK) {
        (void)dos::close_handle(handle);
        // Removed under the very name that created it: any other spelling of
        // the name may reach another, existing file.
        runtime::delete_file_exactly(probe_name);
        return PROBE_ABSENT;
    }
    if (error == dos::ERROR_FILE_EXISTS) return PROBE_EXISTS;
    if (error == dos::ERROR_PATH_NOT_FOUND) return PROBE_NO_PATH;
    return PROBE_FAILED;
}

}  // namespace palette
