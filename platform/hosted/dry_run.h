// What a dry run foresees (dry_run.cpp): the run's file is opened for
// reading only, nothing is locked or made, and each host foresees at the
// open what the real run's open, lock and first write would meet
// (hosted::RunFile::foreseen).  At the conversion the write-back is
// foreseen too.
#pragma once

#include "platform/hosted/system.h"

namespace hosted {

// Why the real run would fail to convert the run's file (a reason of
// errors.h), 0 when it would not.  Asked at the conversion, when the
// palette's place is known.
sys::Error foreseen_at_conversion();

}  // namespace hosted
