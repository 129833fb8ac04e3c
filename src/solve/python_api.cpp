// PersistentHighs.
#include "python_api.h"

namespace kx::solve {

using binding::ClassDef;
using binding::Ref;

// minimize and maximize are in quick_solve.cpp.

}  // namespace kx::solve
