// The binding layer: everything that knows the interpreter's C API mechanics.
#pragma once
#include "args.h"     // IWYU pragma: export
#include "convert.h"  // IWYU pragma: export
#include "entry.h"    // IWYU pragma: export
#include "error.h"    // IWYU pragma: export
#include "object.h"   // IWYU pragma: export
#include "ref.h"      // IWYU pragma: export
