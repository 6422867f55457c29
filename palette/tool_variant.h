// The per-tool constants and the conversion run they parametrise.
#pragma once

#include <stdint.h>

#include "runtime/text.h"

namespace palette {

enum Layout : uint8_t { TRAILER_256, HEADER_16 };
enum Direction : uint8_t { NARROW, WIDEN };

struct ToolVariant {
    const char* name;         // the program's name, lower case: "vcut"
    const char* module_name;  // the name the fatal error report shows: "VCUT"
    Layout layout;
    Direction direction;
    const char* completion_word;
};

extern const ToolVariant VCUT;
extern const ToolVariant VWIDEN;
extern const ToolVariant ECUT;
extern const ToolVariant EWIDENS;

// The new value of one palette component.
uint8_t rescale(Direction direction, uint8_t x);

// The command tail: leading blanks dropped, ended at CR or NUL, a-z upper-cased,
// trailing blanks kept.  Points into a buffer of the run.
Text command_tail();

// Start-up, then the conversion run, then the end of the process.
[[noreturn]] void run_tool(const ToolVariant& variant);

}  // namespace palette
