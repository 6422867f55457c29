/*
 * Runs the shared palette tool as its EWIDENS variant.
 */
#include "palette/tool_variant.h"
#include "platform/platform.h"

void program_entry() { palette::run_tool(palette::EWIDENS); }
