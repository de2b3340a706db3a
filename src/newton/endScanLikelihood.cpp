#include "newton/endScanLikelihood.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "newton/knotSearch.h"
#include "newton/loglik.h"

namespace tarvemix {
namespace newton {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Trials whose total mass moves the log of every unchanged mass by more than
// this are evaluated in full: the mass limits that a full evaluation applies
// to each observation are relative to the total.
constexpr double kLargestShift = 1.0;
// Proportional-hazards right end: an observation's upper masses plus the
// shift D keep their digits when the point's upper mass is at most this
// share of them.
constexpr double kUpperShare = 0.99;
// Masses below this share of the total are left to the full evaluation
// (which applies its own limits there).
constexpr double kSmallMass = 1e-250;
// Rows right-censored at Inf take the shifted sums only while a row's
// multiplier rounds its log survival by less than this.
constexpr double kRoundingShifted = 1e-10;
// Rows between two polls in the set-up's passes over single rows.
constexpr int kRowsPerPoll = 16384;

}  // namespace

EndScanLikelihood::EndScanLikelihood(const Observations& data, const Baseline& base,
                                     const std::vector<double>& beta, bool right,
                                     std::vector<double> points, InterruptPoll* poll)
    : data_(data), base_(base), beta_(beta), right_(right), sorted_(data.sortedByEnd(right)) {
  const double total = base.total();
  if (base.size() < 2 || !(total > 0.0) || !std::isfinite(total) || points.empty()) return;
  auto interrupted = [poll] { return poll && poll->poll(); };
  if (interrupted()) return;
  upperShift_ = right && data.columns > 0;
  total_ = total;
  logTotal_ = std::log(total);
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  points_ = std::move(points);

  // Left scans: an observation is unchanged for a point below its left end;
  // right scans: for a point above its right end.
  const int n = data.size();
  std::vector<double> nu(static_cast<std::size_t>(n), 1.0);
  for (int i = 0; i < n; ++i)
    if (data.columns > 0)
      nu[static_cast<std::size_t>(i)] = sorted_.multiplier(i, sorted_.linearPredictor(i, beta));
  const std::vector<double>& sortedKey = right ? sorted_.right : sorted_.left;
  if (interrupted()) return;

  const std::size_t m = points_.size();
  if (upperShift_) {
    // The rows recomputed from shifted upper masses: a prefix (right ends
    // below the point, upper masses at least the point's / kUpperShare).
    const UpperTable upper(base);
    const double first = base.knots().front();
    const bool noLeftMass = !base.hasLeftMass();
    for (int i = 0; i < n; ++i) {
      if (i % kRowsPerPoll == 0 && interrupted()) return;
      const std::size_t si = static_cast<std::size_t>(i);
      const double l = sorted_.left[si];
      const double r = sorted_.right[si];
      eta_.push_back(sorted_.linearPredictor(i, beta));
      nu_.push_back(nu[si]);
      const bool open = l == -kInf || (noLeftMass && l <= first);
      leftOpen_.push_back(open);
      upperLeft_.push_back(open || !std::isfinite(l) ? total : upper.at(l).mass);
      // (An exact time's two ends are one point: one lookup.)
      upperRight_.push_back(!std::isfinite(r) ? 0.0
                            : l == r && !open ? upperLeft_.back()
                                              : upper.at(r).mass);
      logDensity_.push_back(l == r ? base.logDensity(l) : 0.0);
    }
    // Rows right-censored at Inf (the last ones, by their left end) whose
    // left end lies below the point take the same sums, a prefix of them per
    // point; not where a row's multiplier is so large that its log survival
    // needs the mass below (see loglik.cpp), which these sums do not take.
    censoredFrom_ = static_cast<int>(
        std::lower_bound(sortedKey.begin(), sortedKey.end(), kInf) - sortedKey.begin());
    bool censoredShift = true;
    for (int i = censoredFrom_; i < n && censoredShift; ++i) {
      const std::size_t si = static_cast<std::size_t>(i);
      const double rounding = nu_[si] * std::numeric_limits<double>::epsilon() *
                              (1.0 + std::fabs(std::log(upperLeft_[si])) + std::fabs(logTotal_));
      if (!(rounding <= kRoundingShifted)) censoredShift = false;
    }
    split_.resize(m);
    censoredSplit_.assign(m, 0);
    upperAt_.resize(m);
    for (std::size_t j = 0; j < m; ++j) {
      if (interrupted()) return;
      const double a = points_[j];
      upperAt_[j] = upper.at(a).mass;
      int k = 0;
      while (k < n && sortedKey[static_cast<std::size_t>(k)] < a &&
             upperAt_[j] <= kUpperShare * upperRight_[static_cast<std::size_t>(k)])
        ++k;
      split_[j] = k;
      int c = censoredFrom_;
      while (censoredShift && c < n && sorted_.left[static_cast<std::size_t>(c)] < a &&
             upperAt_[j] <= kUpperShare * upperLeft_[static_cast<std::size_t>(c)])
        ++c;
      censoredSplit_[j] = c;
    }
    usable_.assign(m, true);
    enabled_ = true;
    return;
  }

  // Left: the unchanged rows of a point are those after its split (key >
  // point); right: those before it (key < point).
  split_.resize(m);
  for (std::size_t j = 0; j < m; ++j) {
    const auto at = right ? std::lower_bound(sortedKey.begin(), sortedKey.end(), points_[j])
                          : std::upper_bound(sortedKey.begin(), sortedKey.end(), points_[j]);
    split_[j] = static_cast<int>(at - sortedKey.begin());
  }
  // The bands between neighbouring splits, each evaluated once under the
  // state; a point's unchanged rows are the bands on their side of it.
  std::vector<int> cut{0};
  cut.insert(cut.end(), split_.begin(), split_.end());
  cut.push_back(n);
  const std::size_t bands = cut.size() - 1;
  std::vector<double> bandLoglik(bands, 0.0);
  std::vector<double> bandWeight(bands, 0.0);
  for (std::size_t b = 0; b < bands; ++b) {
    if (interrupted()) return;
    if (cut[b + 1] <= cut[b]) continue;
    // The band outside every point's unchanged rows is never needed.
    if ((right && b + 1 == bands) || (!right && b == 0)) continue;
    bandLoglik[b] = logLikelihoodOfRows(sorted_, cut[b], cut[b + 1], base, beta);
    for (int i = cut[b]; i < cut[b + 1]; ++i)
      bandWeight[b] += sorted_.weight[static_cast<std::size_t>(i)] * nu[static_cast<std::size_t>(i)];
  }
  farLoglik_.assign(m, 0.0);
  farWeight_.assign(m, 0.0);
  usable_.assign(m, true);
  // Point j (0-based) splits between band j and band j + 1.
  for (std::size_t j = 0; j < m; ++j) {
    double ll = 0.0;
    double w = 0.0;
    const std::size_t from = right ? 0 : j + 1;
    const std::size_t to = right ? j + 1 : bands;
    for (std::size_t b = from; b < to; ++b) {
      ll += bandLoglik[b];
      w += bandWeight[b];
    }
    farLoglik_[j] = ll;
    farWeight_[j] = w;
    usable_[j] = std::isfinite(ll) && std::isfinite(w);
  }
  enabled_ = true;
}

// The terms of the rows before point j's split under `trial`, from the
// state's upper masses plus the change D of the mass above the point (all in
// the state's scale: the trial's masses times exp(-delta)). `ok` false where
// a mass leaves the range this computes safely.
double EndScanLikelihood::shiftedTerms(const Baseline& trial, std::size_t j, bool& ok) const {
  ok = false;
  const double delta = trial.phi().front() - base_.phi().front();
  const double above = trial.upper(points_[j]).mass * std::exp(-delta);
  const double shift = above - upperAt_[j];
  const double total = total_ + shift;
  if (!(total > 0.0) || !std::isfinite(total)) return 0.0;
  const double logTotal = std::log(total);
  const double smallest = kSmallMass * total;
  double ll = 0.0;
  // Right-censored rows: nu (log M(l) - log Z).
  for (int i = censoredFrom_; i < censoredSplit_[j]; ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    if (leftOpen_[si]) continue;  // no information
    const double massA = upperLeft_[si] + shift;
    if (!(massA >= smallest)) return 0.0;
    ll += sorted_.weight[si] * nu_[si] * (std::log(massA) - logTotal);
  }
  for (int i = 0; i < split_[j]; ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    const double w = sorted_.weight[si];
    const double nu = nu_[si];
    const double massB = upperRight_[si] + shift;
    if (!(massB >= smallest)) return 0.0;
    if (sorted_.left[si] == sorted_.right[si]) {
      ll += w * (logDensity_[si] + eta_[si] + (nu - 1.0) * std::log(massB) - nu * logTotal);
      continue;
    }
    const double massA = leftOpen_[si] ? total : upperLeft_[si] + shift;
    if (!(massA >= smallest)) return 0.0;
    const double a = leftOpen_[si] ? logTotal : std::log(massA);
    const double z = nu * (std::log(massB) - a);
    if (z < kNegligibleFarEnd) {
      ll += w * nu * (a - logTotal);
      continue;
    }
    if (!(z < 0.0)) return 0.0;
    ll += w * (nu * (a - logTotal) + std::log(-std::expm1(z)));
  }
  ok = std::isfinite(ll);
  return ll;
}

double EndScanLikelihood::operator()(const Baseline& trial, double unchangedFrom) const {
  if (enabled_) {
    const auto it = std::lower_bound(points_.begin(), points_.end(), unchangedFrom);
    const std::size_t j = static_cast<std::size_t>(it - points_.begin());
    if (it != points_.end() && *it == unchangedFrom && upperShift_) {
      bool ok = false;
      const double shifted = shiftedTerms(trial, j, ok);
      if (ok) {
        const double nearLoglik =
            logLikelihoodOfRows(sorted_, split_[j], censoredFrom_, trial, beta_) +
            logLikelihoodOfRows(sorted_, censoredSplit_[j], sorted_.size(), trial, beta_);
        return std::isfinite(nearLoglik) ? nearLoglik + shifted : -kInf;
      }
    } else if (it != points_.end() && *it == unchangedFrom && usable_[j]) {
      const double total = trial.total();
      // The shift of the log-density at a knot that both share.
      const double delta = right_ ? trial.phi().front() - base_.phi().front()
                                  : trial.phi().back() - base_.phi().back();
      if (total > 0.0 && std::isfinite(total)) {
        const double shift = logTotal_ + delta - std::log(total);
        if (std::fabs(shift) <= kLargestShift) {
          const int n = sorted_.size();
          const double nearLoglik = right_ ? logLikelihoodOfRows(sorted_, split_[j], n, trial, beta_)
                                           : logLikelihoodOfRows(sorted_, 0, split_[j], trial, beta_);
          if (!std::isfinite(nearLoglik)) return -kInf;
          return nearLoglik + farLoglik_[j] + farWeight_[j] * shift;
        }
      }
    }
  }
  return logLikelihood(data_, trial, beta_);
}

}  // namespace newton
}  // namespace tarvemix
