// The Linux program's start: the options, then one run of the tool per file
// argument (platform/hosted/run.h).  Each argument is the bytes the user
// gave, shown as they are and resolved on the host.
#include <fcntl.h>
#include <signal.h>

#include <vector>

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

}  // namespace

int main(int argc, char** argv) {
    native::RunOptions options;
    std::vector<int> places;
    int status = 0;
    if (!native::parse_command_line(argc, argv, &options, &places, &status)) return status;
    start_process();
    std::vector<hosted::FileArgument> files;
    files.reserve(places.size());
    for (const int i : places) files.push_back(hosted::FileArgument{argv[i], argv[i]});
    return hosted::run_files(files, options);
}
