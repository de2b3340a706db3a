# Log-likelihood of censored observations under a fitted distribution, and
# an evaluator for distributions whose log-density is piecewise linear.
#
# The same function scores our fit and a peer's fit on the same data, so the
# two log-likelihoods differ only through the fitted distributions.

# Log-likelihood of (left, right) observations under a distribution given by
# its functions:
#   cdf(q)      distribution function, vectorised
#   density(x)  density, vectorised
#   surv(q)     optional survival function; when given it scores
#               right-censored rows and intervals in the upper tail, where
#               1 - cdf(q) loses digits.
# Rows with left == right are exact (log density); the others contribute
# log P(left < T <= right), with left = -Inf or right = Inf allowed.
# `weights` multiplies each row's contribution (default 1 each).
ic_loglik <- function(left, right, cdf, density, surv = NULL, weights = NULL) {
  stopifnot(is.numeric(left), is.numeric(right), length(left) == length(right),
            !anyNA(left), !anyNA(right), all(left <= right))
  if (is.null(weights)) weights <- rep(1, length(left))
  stopifnot(length(weights) == length(left))
  exact <- left == right
  contrib <- numeric(length(left))
  if (any(exact)) contrib[exact] <- log(density(left[exact]))

  cens <- which(!exact)
  if (length(cens)) {
    l <- left[cens]
    r <- right[cens]
    # Each distinct finite end is evaluated once.
    ends <- unique(c(l[is.finite(l)], r[is.finite(r)]))
    at <- function(f, q, lo, hi) {
      v <- numeric(length(q))
      v[q == -Inf] <- lo
      v[q == Inf] <- hi
      fin <- is.finite(q)
      v[fin] <- f(ends)[match(q[fin], ends)]
      v
    }
    p <- at(cdf, r, 0, 1) - at(cdf, l, 0, 1)
    if (!is.null(surv)) {
      upper <- at(surv, l, 1, 0) < 0.5
      p[upper] <- at(surv, l, 1, 0)[upper] - at(surv, r, 1, 0)[upper]
    }
    contrib[cens] <- log(pmax(p, 0))
  }
  # A zero-weight row never counts, even where its probability is 0.
  sum(ifelse(weights == 0, 0, weights * contrib))
}

# The distribution whose log-density is the straight line between the points
# (x[k], phi[k]) on [x[1], x[K]], continued below x[1] with slope
# `left_slope` (> 0) and above x[K] with slope `right_slope` (< 0) where
# those are given, and zero outside otherwise.  phi is used as given (not
# renormalised), so a fit whose density misses mass is scored as it is.
# Returns list(cdf, surv, density, mass) with vectorised functions.
loglinear_dist <- function(x, phi, left_slope = NULL, right_slope = NULL) {
  stopifnot(length(x) == length(phi), length(x) >= 1, !is.unsorted(x, strictly = TRUE),
            all(is.finite(x)))
  K <- length(x)
  dx <- diff(x)
  slope <- diff(phi) / dx
  # Integral of exp(a + s * u) over u in [0, w], stable for small s * w and,
  # taken from the higher end, for steep rises (exp(a) * expm1(z) would be
  # 0 * Inf where a very low start climbs a long way).
  partial <- function(a, s, w) {
    z <- s * w
    ifelse(abs(z) < 1e-8, exp(a) * w * (1 + z / 2),
           ifelse(z > 0, exp(a + z) * -expm1(-z) / s, exp(a) * expm1(z) / s))
  }
  seg <- if (K > 1) partial(phi[-K], slope, dx) else numeric(0)
  has_left <- !is.null(left_slope) && is.finite(left_slope)
  has_right <- !is.null(right_slope) && is.finite(right_slope)
  if (has_left) stopifnot(left_slope > 0)
  if (has_right) stopifnot(right_slope < 0)
  left_mass <- if (has_left) exp(phi[1]) / left_slope else 0
  right_mass <- if (has_right) exp(phi[K]) / -right_slope else 0
  below <- left_mass + c(0, cumsum(seg))             # mass below x[k]
  above <- right_mass + rev(c(0, cumsum(rev(seg))))  # mass above x[k]
  mass <- below[K] + right_mass

  # Segment index k with x[k] <= q < x[k + 1], for q inside [x[1], x[K]).
  segment <- function(q) pmin(findInterval(q, x), K - 1)

  cdf <- function(q) {
    v <- numeric(length(q))
    lo <- q < x[1]
    hi <- q >= x[K]
    mid <- !lo & !hi
    if (has_left && any(lo))
      v[lo] <- exp(phi[1] + left_slope * (q[lo] - x[1])) / left_slope
    if (any(hi))
      v[hi] <- below[K] + if (has_right)
        partial(phi[K], right_slope, q[hi] - x[K]) else 0
    if (any(mid)) {
      k <- segment(q[mid])
      v[mid] <- below[k] + partial(phi[k], slope[k], q[mid] - x[k])
    }
    v
  }
  surv <- function(q) {
    v <- numeric(length(q))
    lo <- q < x[1]
    hi <- q >= x[K]
    mid <- !lo & !hi
    if (any(lo))
      v[lo] <- above[1] + if (has_left) left_mass - cdf(q[lo]) else 0
    if (has_right && any(hi))
      v[hi] <- exp(phi[K] + right_slope * (q[hi] - x[K])) / -right_slope
    if (any(mid)) {
      k <- segment(q[mid])
      v[mid] <- above[k + 1] + seg[k] - partial(phi[k], slope[k], q[mid] - x[k])
    }
    v
  }
  density <- function(q) {
    v <- numeric(length(q))
    lo <- q < x[1]
    hi <- q > x[K]
    mid <- !lo & !hi
    if (has_left && any(lo)) v[lo] <- exp(phi[1] + left_slope * (q[lo] - x[1]))
    if (has_right && any(hi)) v[hi] <- exp(phi[K] + right_slope * (q[hi] - x[K]))
    if (any(mid)) {
      if (K == 1) {
        v[mid] <- exp(phi[1])
      } else {
        k <- segment(q[mid])
        v[mid] <- exp(phi[k] + slope[k] * (q[mid] - x[k]))
      }
    }
    v
  }
  list(cdf = cdf, surv = surv, density = density, mass = mass)
}

# Largest absolute difference of two distribution functions, over the given
# points (the data's interval ends and both fits' knots are the natural
# choice: between them both functions are smooth and monotone) and a fine
# grid spanning them.
max_cdf_diff <- function(cdf1, cdf2, points) {
  points <- points[is.finite(points)]
  grid <- seq(min(points), max(points), length.out = 2001)
  q <- sort(unique(c(points, grid)))
  max(abs(cdf1(q) - cdf2(q)))
}
