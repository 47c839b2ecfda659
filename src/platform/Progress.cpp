// The process-wide progress renderer.
#include "platform/Progress.h"

namespace kvl {
namespace {
// Null until the host installs a renderer; it is not owned here, and it is swapped without any
// locking.
ProgressRenderer* g_renderer = nullptr;
}

ProgressRenderer* SetProgressRenderer(ProgressRenderer* renderer) {
  ProgressRenderer* previous = g_renderer;
  g_renderer = renderer;
  return previous;
}

ProgressRenderer* CurrentProgressRenderer() { return g_renderer; }

}  // namespace kvl
