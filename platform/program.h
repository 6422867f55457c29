// What a platform calls in the program itself: its entry and the tool it is,
// both defined once per tool in tools/.
#pragma once

#include "palette/tool_variant.h"

// The program's entry; the platform's start-up calls it after setting up the
// machine (stack, command tail).
[[noreturn]] void program_entry();

// The tool this program is, one row of the ToolVariant table: a host program
// names itself with its name in its messages and describes it in its help.
extern const palette::ToolVariant& PROGRAM;
