// The derivative vector of the proportional-hazards model, by numeric probes.
//
// Each probe treats an inactive grid point j as a temporary knot: the
// tent-shaped change of b around j alters only the masses of the active
// segment holding j, so only that segment's entries of p are recomputed
// before fastBasellk sums, normalises and runs the observation loop.
#include <cstddef>

#include "model/LogConCenPH.h"

namespace tarvemix {
namespace model {

void LogConCenPH::calcDervVec() { analyticDervVec(); }

void LogConCenPH::fastNumActDers() {
  const double s = h / 100.0;
  const std::size_t n = x.size();
  for (std::size_t j = 0; j < n; ++j) {
    p[j] = 0.0;
    dervVec[j] = 0.0;
  }
  if (actInds.size() < 2) return;

  for (std::size_t m = 0; m + 1 < actInds.size(); ++m) update_p(actInds[m], actInds[m + 1]);

  // The knot list is not changed by the probes (move_act_b never edits it).
  for (std::size_t m = 0; m + 1 < actInds.size(); ++m) {
    const int lo = actInds[m];
    const int hi = actInds[m + 1];
    // The grid point just left of a knot (hi - 1) is not probed.
    for (int j = lo + 1; j < hi - 1; ++j) {
      if (interruptRequested()) return;
      move_act_b(j, s);
      update_p(lo, j);
      update_p(j, hi);
      const double up = fastBasellk();

      move_act_b(j, -2.0 * s);
      update_p(lo, j);
      update_p(j, hi);
      const double down = fastBasellk();

      move_act_b(j, s);
      update_p(lo, j);
      update_p(j, hi);
      // Twice the central difference (divided by s, not 2s); only the sign
      // and the ranking matter to the knot search.
      dervVec[j] = (up - down) / s;
    }
  }
}

}  // namespace model
}  // namespace tarvemix
