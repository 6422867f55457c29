/*
 * Runs the shared palette tool as its VCUT variant.
 */
#include "palette/tool_variant.h"
#include "platform/platform.h"

// Without extern, a namespace-scope const is local to this file.
extern const char PROGRAM_NAME[] = "vcut";
void program_entry() { palette::run_tool(palette::VCUT); }
