// The host program's start: the arguments become the DOS command tail, then
// the tool runs.
#include "platform/host/host_internal.h"

int main(int argc, char** argv) {
    hostplat::record_arguments(argc, argv);
    program_entry();
}
