// The Linux program's start: the options, then one run of the tool per file
// argument (platform/hosted/run.h).  Each argument is the bytes the user
// gave, shown as they are and resolved on the host.
#include <fcntl.h>
#include <signal.h>

#include "platform/hosted/handles.h"
#include "platform/hosted/native.h"
#include "platform/hosted/run.h"

namespace {

void start_process() {
    // A write past the file-size limit (ulimit -f) then fails with EFBIG like
    // any write for lack of room, instead of killing the process with the
    // palette half written back.  A closed pipe on standard output is an
    // error of the write, reported, instead of a signal that would end the
    // runs still to come.  Both for the whole process: it starts no other
    // program that could inherit them.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    // A standard handle the parent left closed stays closed for the program,
    // but its host descriptor is filled, so no file the program opens takes
    // its number.
    for (int fd = 0; fd <= 2; ++fd)
        if (!hosted::standard_stream(fd).open) (void)open("/dev/null", O_RDWR | O_CLOEXEC);
}

// The FILEs are the words of argv at their places: each is shown and
// resolved as given.
struct Places {
    char** argv;
    const int* places;
};

hosted::FileArgument file_at(const hosted::FileList& list, size_t i) {
    const Places& p = *static_cast<const Places*>(list.data);
    const char* word = p.argv[p.places[i]];
    return hosted::FileArgument{word, word};
}

}  // namespace

int main(int argc, char** argv) {
    native::RunOptions options;
    int few[native::SMALL_COMMAND_LINE];
    int* room = native::room_for_places(argc, few);
    if (room == nullptr) return 2;
    const Places places{argv, room};
    size_t count = 0;
    int status = 0;
    if (!native::parse_command_line(argc, argv, &options, room, &count, &status)) return status;
    start_process();
    hosted::FileList files;
    files.count = count;
    files.at = file_at;
    files.data = &places;
    return hosted::run_files(files, options);
}
