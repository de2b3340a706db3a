#include "newton/loglik.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "newton/massAbove.h"
#include "newton/upperLogTable.h"
#include "newton/upperSums.h"

namespace tarvemix {
namespace newton {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Derivatives of log M come from 1 / M and, in the Hessian, 1 / M^2: a mass
// an observation depends on must stay above this (relative to the total) for
// both to be finite. A state that puts an observation's mass below it is
// treated as giving that observation no probability (its log-likelihood
// would be below -644 for it). Below about 1e-290 the Hessian's terms leave
// the range of doubles. On exact data with strong covariates the survival at
// the largest times may legitimately fall far below 1e-150 (an event with
// nu = 0.01 there costs only nu log S), and a higher limit walls the fit off
// from its maximum.
constexpr double kSmallestMass = 1e-280;
constexpr double kSmallEnd = -30.0;

// log S(x) = log M(x) - log Z (M the mass above x) is exact only to about a
// rounding of the two logs; a multiplier nu makes that nu roundings of the
// row's term. Strong covariates far from 0 put S at the data within 1e-11
// of 1 with nu near 1e14: then log S comes from the mass below x instead,
// log1p(-B(x) / Z), accurate where B is small against Z. Below this bound on
// a row's rounding the ordinary form is kept.
constexpr double kRoundingThatMatters = 1e-10;

// An exact time at the end of a support without a right tail has survival
// 0; a proportional-hazards row whose covariates are all 0 has multiplier 1
// whatever beta, so its term (nu - 1) log S vanishes and it counts as a
// univariate exact time (its density alone). Elsewhere the term is kept.
bool survivalTermVanishes(const Observations& data, const Baseline& base, int i, double t) {
  return !base.hasRightMass() && t >= base.knots().back() && data.zeroRow(i);
}

class SurvivalNearOne {
 public:
  SurvivalNearOne(const Baseline& base, const MassAbove& upper, double total, double logTotal)
      : base_(base), upper_(upper), total_(total), logTotal_(logTotal) {}

  // Sets logSurvival to log1p(-B(x) / Z) and returns true where the ordinary
  // form's rounding, nu roundings of log M(x) = logAbove and of log Z,
  // exceeds kRoundingThatMatters and the mass below x (located at j) is
  // less than half the total.
  bool at(double x, int j, double nu, double logAbove, double& logSurvival) const {
    if (!roundingMatters(nu, logAbove)) return false;
    const double below = upper_.below(x, j);
    if (!(below < 0.5 * total_)) return false;
    logSurvival = std::log1p(-below / total_);
    return true;
  }

  // The same for a censored row (l, r]: where it holds at l, log S at both
  // ends, at r from the mass below r where that is the smaller one. a and b
  // are the log masses above l and r (b = -Inf where the far end has no
  // mass, logSb then -Inf too).
  bool atEnds(bool leftOpen, bool rightOpen, double l, double r, double a, double b, int& hintL,
              int& hintR, double nu, double& logSa, double& logSb) const {
    // (Ordinary rows end here, before l is located again.)
    if (!roundingMatters(nu, a)) return false;
    const int jl = leftOpen ? -1 : upper_.locate(l, hintL);
    if (!at(leftOpen ? -kInf : l, jl, nu, a, logSa)) return false;
    logSb = -kInf;
    if (rightOpen || !(b > -kInf)) return true;
    const double below =
        farInRightTail(base_, r) ? total_ : upper_.below(r, upper_.locate(r, hintR));
    logSb = below < 0.5 * total_ ? std::log1p(-below / total_) : b - logTotal_;
    return true;
  }

 private:
  // Whether nu roundings of log M(x) = logAbove and of log Z exceed
  // kRoundingThatMatters.
  bool roundingMatters(double nu, double logAbove) const {
    const double rounding = nu * std::numeric_limits<double>::epsilon() *
                            (1.0 + std::fabs(logAbove) + std::fabs(logTotal_));
    return rounding > kRoundingThatMatters;
  }

  const Baseline& base_;
  const MassAbove& upper_;
  double total_;
  double logTotal_;
};

class Accumulator {
 public:
  Accumulator(Evaluation& out, int p, SuffixSums* sums) : out_(out), p_(p), sums_(sums) {}

  // The same sums for gradients of log masses above a point: the local parts
  // here, the suffixes collected per gap.
  void gradient(const UpperSplit& g, double c) {
    gradient(g.local, c);
    sums_->gradient(g, c);
  }
  void outer(const UpperSplit& u, const UpperSplit& v, double c) {
    if (c == 0.0) return;
    outer(u.local, v.local, c);
    sums_->outer(u, v, c);
  }
  void pieces(const MassTerm& local, const UpperSplit& u, double c) {
    pieces(local, c);
    sums_->pieces(u, c);
  }
  void betaCross(const double* x, const UpperSplit& u, double c) {
    if (c == 0.0) return;
    betaCross(x, u.local, c);
    sums_->betaCross(x, u, c);
  }

  void gradient(const LogMassGradient& g, double c) {
    for (std::size_t a = 0; a < g.index.size(); ++a)
      out_.grad[static_cast<std::size_t>(g.index[a])] += c * g.value[a];
  }
  void betaGradient(const double* x, double c) {
    for (int k = 0; k < p_; ++k) out_.grad[static_cast<std::size_t>(k)] += c * x[k];
  }
  // c u u' (same term) or c (u v' + v u').
  void outer(const LogMassGradient& u, const LogMassGradient& v, double c) {
    if (c == 0.0) return;
    if (&u == &v) {
      for (std::size_t a = 0; a < u.index.size(); ++a) {
        const double ca = c * u.value[a];
        double* row = &out_.h(u.index[a], 0);
        for (std::size_t b = 0; b < u.index.size(); ++b) row[u.index[b]] += ca * u.value[b];
      }
      return;
    }
    for (std::size_t a = 0; a < u.index.size(); ++a) {
      const double ca = c * u.value[a];
      for (std::size_t b = 0; b < v.index.size(); ++b) {
        const double add = ca * v.value[b];
        out_.h(u.index[a], v.index[b]) += add;
        out_.h(v.index[b], u.index[a]) += add;
      }
    }
  }
  void pieces(const MassTerm& term, double c) {
    for (const HessianPiece& q : term.pieces) {
      const int i = p_ + q.i;
      const int j = p_ + q.j;
      out_.h(i, i) += c * q.hii;
      out_.h(i, j) += c * q.hij;
      out_.h(j, i) += c * q.hij;
      out_.h(j, j) += c * q.hjj;
    }
  }
  // c x u' + its transpose.
  void betaCross(const double* x, const LogMassGradient& u, double c) {
    if (c == 0.0) return;
    for (int k = 0; k < p_; ++k) {
      const double ck = c * x[k];
      for (std::size_t a = 0; a < u.index.size(); ++a) {
        const double add = ck * u.value[a];
        out_.h(k, u.index[a]) += add;
        out_.h(u.index[a], k) += add;
      }
    }
  }
  void betaOuter(const double* x, double c) {
    for (int k = 0; k < p_; ++k)
      for (int l = 0; l < p_; ++l) out_.h(k, l) += c * x[k] * x[l];
  }

 private:
  Evaluation& out_;
  int p_;
  SuffixSums* sums_;
};

// A tied tail's scale u = width / d as a function of the two phi values of
// its segment: folds the scale slot into them and clears it.
void foldTiedTail(Evaluation& out, int uIndex, int outerIndex, int innerIndex, double width,
                  double d, bool hessian) {
  // d = phi[inner] - phi[outer] > 0; du/dphi_outer = width / d^2.
  const double g1 = width / (d * d);
  const double g2 = 2.0 * width / (d * d * d);
  const int n = out.dimension;
  std::vector<double> jac(static_cast<std::size_t>(n), 0.0);
  jac[static_cast<std::size_t>(outerIndex)] = g1;
  jac[static_cast<std::size_t>(innerIndex)] = -g1;
  const double gu = out.grad[static_cast<std::size_t>(uIndex)];
  if (hessian) {
    const double huu = out.h(uIndex, uIndex);
    std::vector<double> col(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) col[static_cast<std::size_t>(i)] = out.h(i, uIndex);
    for (int i = 0; i < n; ++i) {
      if (i == uIndex) continue;
      for (int j = 0; j < n; ++j) {
        if (j == uIndex) continue;
        const double ji = jac[static_cast<std::size_t>(i)];
        const double jj = jac[static_cast<std::size_t>(j)];
        if (ji == 0.0 && jj == 0.0) continue;
        out.h(i, j) += col[static_cast<std::size_t>(i)] * jj + ji * col[static_cast<std::size_t>(j)] +
                       huu * ji * jj;
      }
    }
    // Second derivatives of u: 2 width / d^3 on both diagonals, minus across.
    out.h(outerIndex, outerIndex) += gu * g2;
    out.h(innerIndex, innerIndex) += gu * g2;
    out.h(outerIndex, innerIndex) -= gu * g2;
    out.h(innerIndex, outerIndex) -= gu * g2;
    for (int i = 0; i < n; ++i) {
      out.h(i, uIndex) = 0.0;
      out.h(uIndex, i) = 0.0;
    }
  }
  out.grad[static_cast<std::size_t>(outerIndex)] += gu * g1;
  out.grad[static_cast<std::size_t>(innerIndex)] -= gu * g1;
  out.grad[static_cast<std::size_t>(uIndex)] = 0.0;
}

bool anyRightCensored(const Observations& data) {
  for (double r : data.right)
    if (r == kInf) return true;
  return false;
}

// The log-likelihood with its gradient and (with `wantHess`) its Hessian.
// With `logScaled`, masses above points come from a log-scaled table (see
// SuffixTable), in which no positive mass is too small to use. Without it,
// `underflow` is set where the state is refused only because such a mass
// is too small as a double: the log-scaled pass may then evaluate it.
double run(const Observations& data, const Baseline& base, const std::vector<double>& beta,
           bool wantHess, bool logScaled, bool& underflow, Evaluation* out) {
  if (!base.valid()) return -kInf;
  const int p = data.columns;
  const int k = base.size();
  const int slots = base.slots();
  const bool ph = p > 0;
  const double first = base.knots().front();
  const double last = base.knots().back();
  const bool noLeftMass = !base.hasLeftMass();
  const bool noRightMass = !base.hasRightMass();

  MassTerm zTerm, aTerm, bTerm;
  LogMassGradient yz, ya, yb;
  const std::vector<SegmentPiece> whole = base.fullSegments();
  const std::vector<SegmentPiece>* segs = &whole;
  const double total = base.mass(-kInf, kInf, &zTerm, segs);
  if (!(total > 0.0) || !std::isfinite(total)) return -kInf;
  const MassAbove upper(base, whole);
  // Proportional hazards, and right-censored rows of the univariate fit:
  // masses above a point split into their local part and a suffix of whole
  // elements (see upperSums.h); zTerm then holds the local part of the
  // total (the left tail). (A univariate right-censored row's mass above
  // its time otherwise costs O(K) pieces and an O(K^2) outer product each.)
  const bool split = ph || anyRightCensored(data);
  // (Without masses above points there is nothing to hold in log space.)
  if (!split) logScaled = false;
  std::unique_ptr<SuffixTable> table;
  std::unique_ptr<SuffixSums> sums;
  UpperSplit sz, sa, sb;
  // The total in the unit of zTerm (the divisor of its Hessian pieces).
  double totalUnit = total;
  if (split) {
    table.reset(new SuffixTable(base, whole, logScaled));
    sums.reset(new SuffixSums(*table, p, wantHess));
    if (logScaled) {
      double logTotalScaled = 0.0;
      totalUnit = table->total(zTerm, sz, p, logTotalScaled);
    } else {
      table->total(zTerm, sz, p);
    }
  }
  // log M(x), M(x) (far in the right tail: scaled, see SuffixTable::logAbove)
  // into `mass`.
  auto logAbove = [&](double x, MassTerm& term, UpperSplit& g, int& hint, double& mass) {
    return table->logAbove(x, term, g, p, hint, mass);
  };
  // Whether a mass is too small to use. The two ways of computing a mass
  // round differently, so near the limit the decision is taken on the mass
  // that an evaluation without derivatives computes: a state is then usable
  // in both or in neither.
  // The limit applies to the normalised mass, so that normalising a state
  // does not change the answer.
  const double smallest = kSmallestMass * total;
  auto tooSmall = [&](double mass, auto valueMass) {
    if (mass >= 1e3 * smallest) return false;
    return !(valueMass() >= smallest);
  };
  // The same for a mass from the table (in a log-scaled table every
  // positive mass is usable).
  auto tooSmallAbove = [&](double mass, auto valueMass) {
    if (logScaled) return !(mass > 0.0);
    return tooSmall(mass, valueMass);
  };
  auto refuseSmall = [&] {
    underflow = !logScaled;
    return -kInf;
  };
  const double logTotal = std::log(total);
  const SurvivalNearOne nearOneSurvival(base, upper, total, logTotal);
  if (!split) yz.from(zTerm, p, slots);
  Accumulator acc(*out, p, sums.get());
  // The derivatives of c log S(x) where log S = log1p(-B / Z) (see
  // SurvivalNearOne), with B the mass below x and M = Z - B: d log S =
  // (B / M) dZ / Z - dB / M, taken from B's own derivatives (those of Z - M
  // would cancel). cBeta multiplies the cross terms with beta (row x).
  MassTerm wholeTerm, belowTerm;
  LogMassGradient wholeLog, belowOverM;
  bool haveWhole = false;
  auto nearOneDerivatives = [&](double at, double c, const double* xRow, double cBeta) {
    if (!haveWhole) {
      base.mass(-kInf, kInf, &wholeTerm, segs);
      wholeLog.from(wholeTerm, p, slots);
      haveWhole = true;
    }
    const double below = base.mass(-kInf, at, &belowTerm, segs);
    const double aboveMass = total - below;
    const double ratio = below / aboveMass;
    belowOverM.fromScaled(belowTerm, p, slots, 1.0 / aboveMass);
    acc.gradient(belowOverM, -c);
    acc.gradient(wholeLog, c * ratio);
    if (!wantHess) return;
    acc.pieces(belowTerm, -c / aboveMass);
    acc.pieces(wholeTerm, c * ratio / total);
    acc.outer(belowOverM, belowOverM, -c);
    acc.outer(wholeLog, wholeLog, -c * below * (total + aboveMass) / (aboveMass * aboveMass));
    acc.outer(belowOverM, wholeLog, c * total / aboveMass);
    acc.betaCross(xRow, belowOverM, -cBeta);
    acc.betaCross(xRow, wholeLog, cBeta * ratio);
  };
  std::vector<double> gbuf(static_cast<std::size_t>(slots), 0.0);

  double ll = 0.0;
  // The scale of the rounding in ll: the sum of |terms|, and for every
  // observation the weight 1 + nu of its log masses, each rounded by about
  // eps even where it is near 0 (nu log S(t) for nu = 1e7 and S(t) near 1).
  double scale = 0.0;
  // Coefficients of log Z: in the derivatives (sumL) and in the value
  // (valueL, which leaves out the rows whose log S comes from SurvivalNearOne).
  double sumL = 0.0;
  double valueL = 0.0;
  std::vector<double> betaL(static_cast<std::size_t>(p), 0.0);  // d(coefficient)/d beta

  const int n = data.size();
  for (int i = 0; i < n; ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    const double w = data.weight[si];
    const double l = data.left[si];
    const double r = data.right[si];
    int& hintL = data.leftHint(i);
    int& hintR = data.rightHint(i);
    const double eta = ph ? data.linearPredictor(i, beta) : 0.0;
    const double nu = ph ? data.multiplier(i, eta) : 1.0;
    const double* x = ph ? data.row(i) : nullptr;
    scale += w * (1.0 + nu);

    if (data.exact(i)) {
      int lo = 0, hi = -1, tailSlot = -1;
      double second = 0.0;
      const int j = upper.locate(l, hintL);
      const double g = upper.logDensity(l, j, gbuf, lo, hi, second, tailSlot);
      if (!std::isfinite(g)) return -kInf;
      ll += w * g;
      scale += std::fabs(w * g);
      for (int s = lo; s <= hi; ++s) {
        out->grad[static_cast<std::size_t>(p + s)] += w * gbuf[static_cast<std::size_t>(s)];
        gbuf[static_cast<std::size_t>(s)] = 0.0;
      }
      if (tailSlot >= 0) {
        out->grad[static_cast<std::size_t>(p + tailSlot)] +=
            w * gbuf[static_cast<std::size_t>(tailSlot)];
        gbuf[static_cast<std::size_t>(tailSlot)] = 0.0;
        if (wantHess) out->h(p + tailSlot, p + tailSlot) += w * second;
      }
      if (!ph || survivalTermVanishes(data, base, i, l)) {
        sumL -= w;
        valueL -= w;
        continue;
      }
      double upperMass = 0.0;
      const double a = logAbove(l, aTerm, sa, hintL, upperMass);
      if (!farInRightTail(base, l) && tooSmallAbove(upperMass, [&] { return upper.above(l); }))
        return refuseSmall();
      // Near 1 (see SurvivalNearOne) the value and the derivatives come from
      // log S itself and the mass below l.
      double logS = 0.0;
      const bool nearOne = nearOneSurvival.at(l, j, nu, a, logS);
      if (nearOne) {
        ll += w * (eta + (nu - 1.0) * logS);
        scale += std::fabs(w * eta) + std::fabs(w * (nu - 1.0) * logS);
        valueL -= w;
      } else {
        ll += w * (eta + (nu - 1.0) * a);
        scale += std::fabs(w * eta) + std::fabs(w * (nu - 1.0) * a);
        valueL -= w * nu;
        logS = a - logTotal;
      }
      acc.betaGradient(x, w * (1.0 + nu * logS));
      if (nearOne) {
        sumL -= w;
        if (wantHess) acc.betaOuter(x, w * nu * logS);
        nearOneDerivatives(l, w * (nu - 1.0), x, w * nu);
        continue;
      }
      sumL -= w * nu;
      for (int kk = 0; kk < p; ++kk) betaL[static_cast<std::size_t>(kk)] -= w * nu * x[kk];
      acc.gradient(sa, w * (nu - 1.0));
      if (wantHess) {
        acc.betaOuter(x, w * nu * logS);
        acc.pieces(aTerm, sa, w * (nu - 1.0) / upperMass);
        acc.outer(sa, sa, -w * (nu - 1.0));
        acc.betaCross(x, sa, w * nu);
      }
      continue;
    }

    if (!ph && split && r == kInf) {
      // log M(l) - log Z, as the proportional-hazards survival term with nu = 1.
      if (noLeftMass && l <= first) continue;  // M(l) = Z: no information
      double massA = 0.0;
      const double a = logAbove(l, aTerm, sa, hintL, massA);
      if (!farInRightTail(base, l) && tooSmallAbove(massA, [&] { return upper.above(l); }))
        return refuseSmall();
      ll += w * a;
      scale += std::fabs(w * a);
      sumL -= w;
      valueL -= w;
      acc.gradient(sa, w);
      if (wantHess) {
        acc.pieces(aTerm, sa, w / massA);
        acc.outer(sa, sa, -w);
      }
      continue;
    }
    if (!ph) {
      // Right-censored far in the right tail: its log mass in closed form, its
      // derivatives in the tail's scale (see logRightTailTerm).
      const bool farTail = r == kInf && farInRightTail(base, l);
      const double m = farTail ? 0.0 : base.mass(l, r, &aTerm, segs, hintL, hintR);
      if (!farTail &&
          tooSmall(m, [&] { return r == kInf ? upper.above(l) : base.mass(l, r, nullptr, segs); }))
        return -kInf;
      const double logM = farTail ? logRightTailTerm(base, l, aTerm) : std::log(m);
      ll += w * logM;
      scale += std::fabs(w * logM);
      sumL -= w;
      valueL -= w;
      ya.from(aTerm, p, slots);
      acc.gradient(ya, w);
      if (wantHess) {
        acc.pieces(aTerm, w / aTerm.mass);
        acc.outer(ya, ya, -w);
      }
      continue;
    }

    // Proportional hazards, censored in (l, r].
    const bool leftOpen = l == -kInf || (noLeftMass && l <= first);
    const bool rightOpen = r == kInf || (noRightMass && r >= last);
    if (rightOpen && r != kInf && nu < 1.0) out->rightTailBlocked = true;
    if (leftOpen && rightOpen) continue;
    const MassTerm* termA = &aTerm;
    // Masses far in the right tail are scaled (see SuffixTable::logAbove); a and
    // b are the true log masses, and the tail's are never too small.
    double massA = totalUnit;
    double massB = 0.0;
    double a = logTotal;
    double b = 0.0;
    if (leftOpen)
      termA = &zTerm;
    else
      a = logAbove(l, aTerm, sa, hintL, massA);
    if (!rightOpen) b = logAbove(r, bTerm, sb, hintR, massB);
    if (!(massB > 0.0)) b = 0.0;
    if (!leftOpen && !farInRightTail(base, l) &&
        tooSmallAbove(massA, [&] { return upper.above(l); }))
      return refuseSmall();
    // Near 1 (see SurvivalNearOne) log S at both ends replaces a - log Z and
    // b - log Z in the value and in the derivatives in beta.
    double logSa = 0.0, logSb = 0.0;
    const bool nearOne = nearOneSurvival.atEnds(leftOpen, rightOpen, l, r, a,
                                                massB > 0.0 ? b : -kInf, hintL, hintR, nu,
                                                logSa, logSb);
    const double gap = nearOne ? logSb - logSa : b - a;
    if (massB > 0.0 && nu * gap < kNegligibleFarEnd) massB = 0.0;
    // A far end too small to use is dropped while it changes the
    // log-likelihood by less than exp(-30); otherwise both ends lie where the
    // density has (almost) no mass.
    if (massB > 0.0 && !farInRightTail(base, r) &&
        tooSmallAbove(massB, [&] { return upper.above(r); })) {
      if (!(nu * gap < kSmallEnd)) return refuseSmall();
      massB = 0.0;
    }
    if (!nearOne) valueL -= w * nu;
    // The row's value is w (nu left + h), its log Z part (if any) in valueL.
    const double left = nearOne ? logSa : a;
    const double logSurvA = nearOne ? logSa : a - logTotal;
    if (nearOne && !(massB > 0.0)) {
      // nu log S(l) alone, its derivatives from the mass below l.
      ll += w * nu * left;
      scale += std::fabs(w * nu * left);
      acc.betaGradient(x, w * nu * logSurvA);
      if (wantHess) acc.betaOuter(x, w * nu * logSurvA);
      if (!leftOpen) nearOneDerivatives(l, w * nu, x, w * nu);
      continue;
    }
    sumL -= w * nu;
    for (int kk = 0; kk < p; ++kk) betaL[static_cast<std::size_t>(kk)] -= w * nu * x[kk];
    if (leftOpen) sa = sz;
    if (!(massB > 0.0)) {
      // Only the survival to l counts: nu log S(l).
      ll += w * nu * left;
      scale += std::fabs(w * nu * left);
      acc.betaGradient(x, w * nu * logSurvA);
      acc.gradient(sa, w * nu);
      if (wantHess) {
        acc.betaOuter(x, w * nu * logSurvA);
        acc.pieces(*termA, sa, w * nu / massA);
        acc.outer(sa, sa, -w * nu);
        acc.betaCross(x, sa, w * nu);
      }
      continue;
    }
    const double z = nu * gap;
    if (!(z < 0.0)) return -kInf;
    const double h = std::log(-std::expm1(z));
    ll += w * (nu * left + h);
    scale += std::fabs(w * nu * left) + std::fabs(w * h);
    const double em = std::expm1(-z);
    const double h1 = -1.0 / em;
    const double h2 = h1 * (1.0 - h1);
    const double fa = w * nu * (1.0 - h1);
    const double fb = w * nu * h1;
    acc.betaGradient(x, w * (nu * logSurvA + h1 * z));
    acc.gradient(sa, fa);
    acc.gradient(sb, fb);
    if (wantHess) {
      const double faa = w * h2 * nu * nu;
      acc.betaOuter(x, w * (nu * logSurvA + h2 * z * z + h1 * z));
      acc.pieces(*termA, sa, fa / massA);
      acc.pieces(bTerm, sb, fb / massB);
      acc.outer(sa, sa, faa - fa);
      acc.outer(sb, sb, faa - fb);
      acc.outer(sa, sb, -faa);
      acc.betaCross(x, sa, w * nu * (1.0 - h1 - h2 * z));
      acc.betaCross(x, sb, w * nu * (h1 + h2 * z));
    }
  }

  ll += valueL * logTotal;
  scale += std::fabs(valueL * logTotal);
  out->termScale = scale;
  if (!std::isfinite(ll)) return -kInf;

  if (split) {
    acc.gradient(sz, sumL);
    if (wantHess) {
      acc.pieces(zTerm, sz, sumL / totalUnit);
      acc.outer(sz, sz, -sumL);
      acc.betaCross(betaL.data(), sz, 1.0);
    }
    sums->expand(out->grad, wantHess ? &out->hess : nullptr, out->dimension);
  } else {
    acc.gradient(yz, sumL);
  }
  if (wantHess && !split) {
    acc.pieces(zTerm, sumL / total);
    acc.outer(yz, yz, -sumL);
    for (std::size_t a = 0; a < yz.index.size(); ++a)
      for (int kk = 0; kk < p; ++kk) {
        const double add = betaL[static_cast<std::size_t>(kk)] * yz.value[a];
        out->h(kk, yz.index[a]) += add;
        out->h(yz.index[a], kk) += add;
      }
  }
  const std::vector<double>& t = base.knots();
  const std::vector<double>& phi = base.phi();
  if (base.leftMode() == TailMode::Tied)
    foldTiedTail(*out, p + k, p + 0, p + 1, t[1] - t[0], phi[1] - phi[0], wantHess);
  if (base.rightMode() == TailMode::Tied) {
    const std::size_t e = static_cast<std::size_t>(k - 1);
    foldTiedTail(*out, p + k + 1, p + k - 1, p + k - 2, t[e] - t[e - 1], phi[e - 1] - phi[e],
                 wantHess);
  }
  return ll;
}

// The log-likelihood alone: the same terms and limits as run() without
// derivatives, each end located once (from where the last pass found it),
// the multipliers exp(x'beta) remembered between passes.
// `logScaled` and `underflow` as for run().
double valuePass(const Observations& data, int from, int to, const Baseline& base,
                 const std::vector<double>& beta, bool logScaled, bool& underflow) {
  if (!base.valid()) return -kInf;
  const int p = data.columns;
  const bool ph = p > 0;
  const double first = base.knots().front();
  const double last = base.knots().back();
  const bool noLeftMass = !base.hasLeftMass();
  const bool noRightMass = !base.hasRightMass();
  const std::vector<SegmentPiece> whole = base.fullSegments();
  const double total = base.mass(-kInf, kInf, nullptr, &whole);
  if (!(total > 0.0) || !std::isfinite(total)) return -kInf;
  const MassAbove upper(base, whole);
  const double smallest = kSmallestMass * total;
  auto tooSmall = [&](double mass) { return !(mass >= smallest); };
  const double logTotal = std::log(total);
  // As in run(): where masses may leave the range of doubles, those above
  // a point are taken as log masses (any positive mass is usable).
  std::unique_ptr<UpperLogTable> logUpper;
  if (logScaled) logUpper.reset(new UpperLogTable(base));
  auto refuseSmall = [&] {
    underflow = !logScaled;
    return -kInf;
  };
  const SurvivalNearOne nearOneSurvival(base, upper, total, logTotal);
  double ll = 0.0;
  double sumL = 0.0;  // coefficient of log Z
  for (int i = from; i < to; ++i) {
    const std::size_t si = static_cast<std::size_t>(i);
    const double w = data.weight[si];
    const double l = data.left[si];
    const double r = data.right[si];
    int& hintL = data.leftHint(i);
    int& hintR = data.rightHint(i);
    if (data.exact(i)) {
      const int j = upper.locate(l, hintL);
      const double g = upper.logDensity(l, j);
      if (!std::isfinite(g)) return -kInf;
      ll += w * g;
      if (!ph || survivalTermVanishes(data, base, i, l)) {
        sumL -= w;
        continue;
      }
      const double eta = data.linearPredictor(i, beta);
      const double nu = data.multiplier(i, eta);
      double a;
      if (logUpper) {
        a = logUpper->at(l).logMass;
        if (!(a > -kInf)) return -kInf;
      } else if (farInRightTail(base, l)) {
        a = upper.logAbove(l, j);
      } else {
        const double upperMass = upper.above(l, j);
        if (tooSmall(upperMass)) return refuseSmall();
        a = std::log(upperMass);
      }
      double logS = 0.0;
      if (nearOneSurvival.at(l, j, nu, a, logS)) {
        ll += w * (eta + (nu - 1.0) * logS);
        sumL -= w;
        continue;
      }
      ll += w * (eta + (nu - 1.0) * a);
      sumL -= w * nu;
      continue;
    }
    if (!ph) {
      if (r == kInf && logUpper) {
        const double a = logUpper->at(l).logMass;
        if (!(a > -kInf)) return -kInf;
        ll += w * a;
        sumL -= w;
        continue;
      }
      if (r == kInf && farInRightTail(base, l)) {
        ll += w * upper.logAbove(l, upper.locate(l, hintL));
        sumL -= w;
        continue;
      }
      const double m =
          r == kInf ? upper.above(l, upper.locate(l, hintL)) : upper.between(l, r, hintL, hintR);
      if (tooSmall(m)) return r == kInf ? refuseSmall() : -kInf;
      ll += w * std::log(m);
      sumL -= w;
      continue;
    }
    // Proportional hazards, censored in (l, r].
    const bool leftOpen = l == -kInf || (noLeftMass && l <= first);
    const bool rightOpen = r == kInf || (noRightMass && r >= last);
    if (leftOpen && rightOpen) continue;
    const double eta = data.linearPredictor(i, beta);
    const double nu = data.multiplier(i, eta);
    // Far in the right tail a log mass comes from its closed form (finite where
    // the mass underflows) and is never too small; massB then only says
    // that the far end counts.
    if (logUpper) {
      const double a = leftOpen ? logTotal : logUpper->at(l).logMass;
      const double b = rightOpen ? -kInf : logUpper->at(r).logMass;
      if (!(a > -kInf)) return -kInf;
      double logSa = 0.0, logSb = 0.0;
      const bool nearOne =
          nearOneSurvival.atEnds(leftOpen, rightOpen, l, r, a, b, hintL, hintR, nu, logSa, logSb);
      if (!nearOne) sumL -= w * nu;
      const double left = nearOne ? logSa : a;
      const double z = nearOne ? nu * (logSb - logSa) : nu * (b - a);
      if (!(b > -kInf) || z < kNegligibleFarEnd) {
        ll += w * nu * left;
        continue;
      }
      if (!(z < 0.0)) return -kInf;
      ll += w * (nu * left + std::log(-std::expm1(z)));
      continue;
    }
    const bool farL = !leftOpen && farInRightTail(base, l);
    const bool farR = !rightOpen && farInRightTail(base, r);
    const int jl = leftOpen ? 0 : upper.locate(l, hintL);
    const int jr = rightOpen ? 0 : upper.locate(r, hintR);
    const double massA = leftOpen ? total : farL ? 1.0 : upper.above(l, jl);
    double massB = rightOpen ? 0.0 : farR ? 1.0 : upper.above(r, jr);
    if (tooSmall(massA)) return refuseSmall();
    // (An open left end's mass is the total, whose log is known.)
    const double a = farL ? upper.logAbove(l, jl) : leftOpen ? logTotal : std::log(massA);
    const double b = farR ? upper.logAbove(r, jr) : massB > 0.0 ? std::log(massB) : 0.0;
    double logSa = 0.0, logSb = 0.0;
    const bool nearOne = nearOneSurvival.atEnds(leftOpen, rightOpen, l, r, a, massB > 0.0 ? b : -kInf,
                                         hintL, hintR, nu, logSa, logSb);
    const double gap = nearOne ? logSb - logSa : b - a;
    if (massB > 0.0 && nu * gap < kNegligibleFarEnd) massB = 0.0;
    if (massB > 0.0 && !farR && tooSmall(massB)) {
      if (!(nu * gap < kSmallEnd)) return refuseSmall();
      massB = 0.0;
    }
    if (!nearOne) sumL -= w * nu;
    const double left = nearOne ? logSa : a;
    if (!(massB > 0.0)) {
      ll += w * nu * left;
      continue;
    }
    const double z = nu * gap;
    if (!(z < 0.0)) return -kInf;
    ll += w * (nu * left + std::log(-std::expm1(z)));
  }
  ll += sumL * logTotal;
  const double value = ll;
  return std::isfinite(value) ? value : -kInf;
}

// A free right tail at zero scale whose one-sided derivative says it should
// grow may still lose at once: an interval ending at the last knot loses
// S(r)^nu = (u exp(phi))^nu, which for 1 < nu < 2 has unbounded curvature at
// u = 0. If the growth whose first-order gain is kStuckGain already loses,
// no growth gains more than that (the loss grows faster than u), and the
// tail counts as blocked.
constexpr double kStuckGain = 1e-9;

void markStuckRightTail(const Observations& data, const Baseline& base,
                        const std::vector<double>& beta, Evaluation& out) {
  const int slot = data.columns + base.size() + 1;
  const double g = out.grad[static_cast<std::size_t>(slot)];
  if (out.rightTailBlocked || base.rightMode() != TailMode::Free || base.freeRightScale() != 0.0 ||
      !(g > 0.0))
    return;
  const double gain = kStuckGain * (1.0 + std::fabs(out.loglik));
  Baseline grown = base;
  grown.freeRightScale() = gain / g;
  if (!(logLikelihood(data, grown, beta) > out.loglik)) out.rightTailBlocked = true;
}

}  // namespace

double logLikelihood(const Observations& data, const Baseline& base,
                     const std::vector<double>& beta, MassScale scale) {
  return logLikelihoodOfRows(data, 0, data.size(), base, beta, scale);
}

std::vector<double> stateBits(const Baseline& base, const std::vector<double>& beta) {
  std::vector<double> key;
  key.reserve(2 * base.knots().size() + beta.size() + 5);
  key.push_back(static_cast<double>(base.size()));
  key.insert(key.end(), base.knots().begin(), base.knots().end());
  key.insert(key.end(), base.phi().begin(), base.phi().end());
  key.push_back(static_cast<double>(static_cast<int>(base.leftMode())));
  key.push_back(static_cast<double>(static_cast<int>(base.rightMode())));
  key.push_back(base.freeLeftScale());
  key.push_back(base.freeRightScale());
  key.insert(key.end(), beta.begin(), beta.end());
  return key;
}

bool sameBits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

namespace {

constexpr std::size_t kRememberedValues = 8;

double passOverRows(const Observations& data, int from, int to, const Baseline& base,
                    const std::vector<double>& beta, MassScale scale) {
  bool underflow = scale == MassScale::LogScaled;
  const double value =
      underflow ? 0.0 : valuePass(data, from, to, base, beta, false, underflow);
  if (!underflow) return value;
  // Masses too small as doubles: the same terms from log masses.
  return valuePass(data, from, to, base, beta, true, underflow);
}

}  // namespace

double logLikelihoodOfRows(const Observations& data, int from, int to, const Baseline& base,
                           const std::vector<double>& beta, MassScale scale) {
  ValueMemo& memo = data.valueMemo();
  if (!memo.enabled) return passOverRows(data, from, to, base, beta, scale);
  // A fit evaluates some states more than once (a solve's last state, then
  // the scan of its ends or the next round): the pass is deterministic, so
  // the remembered value is the one it would give again.
  const int scaleCode = static_cast<int>(scale);
  std::vector<double> key = stateBits(base, beta);
  for (const ValueMemo::Entry& e : memo.entries)
    if (e.from == from && e.to == to && e.scale == scaleCode && sameBits(e.state, key))
      return e.value;
  const double value = passOverRows(data, from, to, base, beta, scale);
  ValueMemo::Entry entry{from, to, scaleCode, std::move(key), value};
  if (memo.entries.size() < kRememberedValues) {
    memo.entries.push_back(std::move(entry));
  } else {
    memo.entries[memo.next] = std::move(entry);
    memo.next = (memo.next + 1) % kRememberedValues;
  }
  return value;
}

bool evaluate(const Observations& data, const Baseline& base, const std::vector<double>& beta,
              bool hessian, Evaluation& out, MassScale scale) {
  const int dim = data.columns + base.slots();
  out.dimension = dim;
  auto clear = [&] {
    out.rightTailBlocked = false;
    out.grad.assign(static_cast<std::size_t>(dim), 0.0);
    if (hessian)
      out.hess.assign(static_cast<std::size_t>(dim) * static_cast<std::size_t>(dim), 0.0);
    else
      out.hess.clear();
  };
  clear();
  bool underflow = scale == MassScale::LogScaled;
  if (!underflow) out.loglik = run(data, base, beta, hessian, false, underflow, &out);
  if (underflow) {
    // Masses too small as doubles: again from a log-scaled table.
    clear();
    out.loglik = run(data, base, beta, hessian, true, underflow, &out);
  }
  if (hessian) {
    // Exactly symmetric (the two triangles collect their terms in different orders).
    for (int i = 0; i < dim; ++i)
      for (int j = i + 1; j < dim; ++j) {
        const double v = 0.5 * (out.h(i, j) + out.h(j, i));
        out.h(i, j) = v;
        out.h(j, i) = v;
      }
  }
  if (!std::isfinite(out.loglik)) return false;
  markStuckRightTail(data, base, beta, out);
  return true;
}

}  // namespace newton
}  // namespace tarvemix
