/*
 * Runs the shared palette tool on the variant PROGRAM refers to.
 */
#include "palette/tool_variant.h"
#include "platform/program.h"

// Needs no extern: a reference to const still has external linkage.
const palette::ToolVariant& PROGRAM = palette::VWIDEN;
void program_entry() { palette::run_tool(PROGRAM); }
