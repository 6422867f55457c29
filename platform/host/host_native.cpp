// The Linux side of what a tool says (platform/native): lines go to the
// descriptors 1 and 2 with LF line ends; a failure is named by strerror.
#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "platform/native/native.h"

namespace native {

const char LINE_END[] = "\n";
const char MANUAL[] = "man TOOL";
const char HOST_OPTIONS[] = "";
const bool SLASH_OPTIONS = false;

int write_stream(int stream, const char* data, size_t count) {
    while (count > 0) {
        const ssize_t w = write(stream, data, count);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) return errno;
        if (w == 0) return EIO;
        data += w;
        count -= size_t(w);
    }
    return 0;
}

const char* error_text(int error) { return strerror(error); }

}  // namespace native
