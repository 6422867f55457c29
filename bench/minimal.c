/* The yardstick: the same 256-colour conversion as vcut / vwiden, done with
 * one read of the trailer and one write of the palette.
 * Usage: minimal FILE n|w */
#include "convert.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    return convert(argv[1], argv[2]);
}
