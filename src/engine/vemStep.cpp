// The vertex-exchange step: new knots where the derivative vector says a
// kink would pay.
#include <vector>

#include "engine/actSetBase.h"

namespace tarvemix {
namespace engine {

void actSetBase::VEMstep() {
  calcDervVec();
  if (interruptRequested()) return;  // the derivative vector may be incomplete
  // Computed once: knots added by earlier entries do not change later ones.
  const std::vector<int> candidates = findMaxIntError();
  for (int e : candidates) {
    if (interruptRequested()) return;
    if (e > 0) update1Var(e);
  }
}

}  // namespace engine
}  // namespace tarvemix
