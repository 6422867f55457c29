#include "palette/probe.h"

#include "platform/platform.h"
#include "runtime/fatal_error.h"
#include "runtime/file_layer.h"

namespace palette {

ProbeResult probe_file(Text name, uint16_t* refusal) {
    RUNTIME_NOTE_CALLER();
    uint16_t start = 0;
    uint16_t end = name.length;
    while (start < end && name.bytes[start] == ' ') ++start;
    while (end > start && name.bytes[end - 1] == ' ') --end;

    // The create is given the name the way the file layer will open it.  DOS
    // itself cuts a base of more than eight characters, where the file layer
    // splits it into base and extension: handed to DOS as typed, "LONGNAMEX"
    // would prove that LONGNAME exists and the run would then open, and
    // create, LONGNAME.X.  A name the layer refuses goes to DOS as typed: the
    // open refuses it too before anything is made.
    runtime::CanonicalName canonical;
    char typed[128];
    const char* probe_name = canonical.text;
    if (runtime::try_canonical_name(Text{name.bytes + start, uint16_t(end - start)}, &canonical) != 0) {
        uint16_t n = 0;
        for (uint16_t i = start; i < end && n < sizeof typed - 1; ++i) typed[n++] = name.bytes[i];
        typed[n] = 0;
        probe_name = typed;
    }

    // DOS has no call that only asks whether a name exists: 4Eh passes over
    // hidden and system files, and an open can be refused for reasons of its
    // own (sharing, access).  Create-new answers 80 for every existing file,
    // whatever its attributes, and makes nothing then; when it does make the
    // file, the name was free, and the file is removed again at once.
    uint16_t handle = 0;
    const dos::DosError error = dos::create_new_file(probe_name, dos::ATTRIBUTE_NORMAL, &handle);
    if (refusal != nullptr) *refusal = error;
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
