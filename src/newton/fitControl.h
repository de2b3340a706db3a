// What a Newton fit is told (tolerances, limits, callbacks) and what it
// reports back, including the figures behind its convergence claim.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace tarvemix {
namespace newton {

struct Control {
  int maxIter = 500;      // outer iterations (Newton solve + knot search)
  double tolGrad = 1e-8;  // projected gradient, relative to the total weight
  double tolAdd = 1e-7;   // gain of a knot addition, relative to the total weight
  int maxRefine = 20;     // rounds of candidate refinement near the knots
  bool trace = false;     // one console line per outer iteration
  // Tie the right tail to the last segment whenever the largest end is an
  // exact time, even where every event there has covariates 0 (which the
  // fit alone would not tie): a submodel is fitted in the family of the
  // model it is compared with.
  bool tieExactTop = false;
  // Asked about every 0.1 s; returning true ends the fit ("interrupted").
  std::function<bool()> interrupted;
  // Told after every outer iteration where the fit stands (may be empty).
  std::function<void(int iteration, double loglik, int knots)> progress;
  // Trace lines in the caller's time unit: the log-likelihood less this
  // shift, positions times this factor (set by fitNewton, see timeUnit.h).
  double traceShift = 0.0;
  double traceFactor = 1.0;
};

struct FitResult {
  std::vector<double> knots;
  std::vector<double> logDensity;  // normalised
  double leftSlope = 0.0;          // meaningful when hasLeftTail
  double rightSlope = 0.0;
  bool hasLeftTail = false;
  bool hasRightTail = false;
  bool leftTailFree = false;  // the tail's slope is a coordinate of the Hessian
  bool rightTailFree = false;
  std::vector<double> coefficients;
  double loglik = 0.0;
  // Proportional hazards: the baseline-only fit (coefficients 0) of the same
  // family that the fit starts from; its log-likelihood is never above the
  // fit's.
  double loglikNull = 0.0;
  // Second derivatives over (coefficients, phi at the knots, free tail
  // slopes present), row-major.
  std::vector<double> hessian;
  int hessianSize = 0;
  int iterations = 0;
  bool converged = false;
  std::string status;
  double maxGain = 0.0;  // NaN for an interrupted fit: its certificate is not computed
  double gradNorm = 0.0;
};

// Calls the interrupt callback at the first poll and then at most once per
// `interval` (0.1 s unless a test asks at every poll); remembers a positive
// answer.
class InterruptPoll {
 public:
  explicit InterruptPoll(const std::function<bool()>& callback,
                         std::chrono::steady_clock::duration interval = std::chrono::milliseconds(100))
      : callback_(callback), interval_(interval) {}
  bool poll() {
    if (hit_) return true;
    if (!callback_) return false;
    const auto now = std::chrono::steady_clock::now();
    if (asked_ && now - last_ < interval_) return false;
    asked_ = true;
    last_ = now;
    hit_ = callback_();
    return hit_;
  }
  bool hit() const { return hit_; }

 private:
  const std::function<bool()>& callback_;
  std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point last_{};
  bool asked_ = false;
  bool hit_ = false;
};

}  // namespace newton
}  // namespace tarvemix
