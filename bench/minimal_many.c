/* The yardstick of one call over many files: the conversion of minimal.c
 * for each argument in turn.
 * Usage: minimal_many n|w FILE... */
#include "convert.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    int status = 0;
    for (int i = 2; i < argc; ++i) status |= convert(argv[i], argv[1]);
    return status;
}
