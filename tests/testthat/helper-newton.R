# Test-side evaluator of the log-likelihood of a piecewise-linear
# log-density with optional exponential tails, written from the definitions
# and sharing no code with the package: the fits' claims (log-likelihood,
# optimality) are checked against it.

# Distribution from knots x, log-density values phi (any scale: normalised
# here), tail slopes sl (> 0) / sr (< 0) or NA for no tail. Returns the
# log of the total mass and functions for the unnormalised mass below q and
# the log-density at q.
pl_dist <- function(x, phi, sl = NA, sr = NA) {
  k <- length(x)
  w <- diff(x)
  s <- diff(phi) / w
  seg_mass <- function(a, slope, width) {
    z <- slope * width
    ifelse(abs(z) < 1e-10, exp(a) * width * (1 + z / 2), exp(a) * expm1(z) / slope)
  }
  seg <- if (k > 1) seg_mass(phi[-k], s, w) else numeric()
  ml <- if (is.na(sl)) 0 else exp(phi[1]) / sl
  mr <- if (is.na(sr)) 0 else exp(phi[k]) / -sr
  cum <- ml + c(0, cumsum(seg))
  total <- cum[k] + mr
  below <- function(q) {
    vapply(q, function(t) {
      if (t == -Inf) return(0)
      if (t == Inf) return(total)
      if (t < x[1]) return(if (is.na(sl)) 0 else exp(phi[1] + sl * (t - x[1])) / sl)
      if (t >= x[k]) {
        return(cum[k] + if (is.na(sr)) 0 else exp(phi[k]) * expm1(sr * (t - x[k])) / sr)
      }
      j <- max(which(x <= t))
      cum[j] + seg_mass(phi[j], s[j], t - x[j])
    }, numeric(1))
  }
  logdens <- function(q) {
    vapply(q, function(t) {
      if (t < x[1]) return(if (is.na(sl)) -Inf else phi[1] + sl * (t - x[1]))
      if (t > x[k]) return(if (is.na(sr)) -Inf else phi[k] + sr * (t - x[k]))
      if (t == x[k]) return(phi[k])
      j <- max(which(x <= t))
      phi[j] + s[j] * (t - x[j])
    }, numeric(1))
  }
  list(log_total = log(total), below = below, logdens = logdens, total = total)
}

# Weighted univariate log-likelihood: exact rows log f, others log P(l < T <= r).
indep_loglik <- function(left, right, weights, x, phi, sl = NA, sr = NA) {
  d <- pl_dist(x, phi, sl, sr)
  exact <- left == right
  out <- numeric(length(left))
  if (any(exact)) out[exact] <- d$logdens(left[exact]) - d$log_total
  if (any(!exact)) {
    # upper-tail masses for intervals far right, lower ones otherwise
    p <- (d$below(right[!exact]) - d$below(left[!exact])) / d$total
    out[!exact] <- log(p)
  }
  sum(weights * out)
}

# The fit's distribution as (x, phi, sl, sr).
fit_shape <- function(fit) {
  list(x = fit$knots, phi = fit$logdens,
       sl = if (is.null(fit$tails$left)) NA else fit$tails$left$rate,
       sr = if (is.null(fit$tails$right)) NA else -fit$tails$right$rate)
}

# Largest rate at which the log-likelihood, computed here from the fitted
# shape, rises in any direction that keeps the log-density concave (central
# differences): each knot value and each tail slope up or down where that
# keeps concavity, a kink added at any candidate position, -(t - c)_+ or
# -(c - t)_+, and an end of the support without a tail moved along its
# segment. At the maximum every such rate is at most ~0.
certificate_gain <- function(left, right, weights, shape, candidates, eps = 1e-4) {
  ll <- function(x, phi, sl = shape$sl, sr = shape$sr) {
    indep_loglik(left, right, weights, x, phi, sl, sr)
  }
  concave <- function(x, phi, sl, sr) {
    s <- c(if (!is.na(sl)) sl, diff(phi) / diff(x), if (!is.na(sr)) sr)
    all(diff(s) <= 1e-12 * max(1, abs(s))) && (is.na(sl) || sl > 0) && (is.na(sr) || sr < 0)
  }
  x <- shape$x
  phi <- shape$phi
  sl <- shape$sl
  sr <- shape$sr
  small <- 1e-7
  gain <- -Inf
  # a rate g in a coordinate counts upwards if that move is feasible, and
  # -g downwards if that one is
  both_ways <- function(g, up_ok, down_ok) {
    max(if (up_ok) g else -Inf, if (down_ok) -g else -Inf)
  }
  for (j in seq_along(x)) {
    e <- replace(numeric(length(x)), j, 1)
    g <- (ll(x, phi + eps * e) - ll(x, phi - eps * e)) / (2 * eps)
    gain <- max(gain, both_ways(g, concave(x, phi + small * e, sl, sr),
                                concave(x, phi - small * e, sl, sr)))
  }
  if (!is.na(sl)) {
    g <- (ll(x, phi, sl = sl + eps) - ll(x, phi, sl = sl - eps)) / (2 * eps)
    gain <- max(gain, both_ways(g, TRUE, concave(x, phi, sl - small, sr)))
  }
  if (!is.na(sr)) {
    g <- (ll(x, phi, sr = sr + eps) - ll(x, phi, sr = sr - eps)) / (2 * eps)
    gain <- max(gain, both_ways(g, concave(x, phi, sl, sr + small), TRUE))
  }
  # outside the knots on a side without a tail the density is 0, and a kink
  # there changes nothing
  inside <- (candidates >= x[1] | !is.na(sl)) & (candidates <= x[length(x)] | !is.na(sr))
  for (c in candidates[inside]) {
    xs <- sort(unique(c(x, c)))
    base <- approx_phi(shape, xs)
    up <- function(h) ll(xs, base - h * pmax(xs - c, 0), sr = if (is.na(sr)) NA else sr - h)
    down <- function(h) ll(xs, base - h * pmax(c - xs, 0), sl = if (is.na(sl)) NA else sl + h)
    gain <- max(gain, (up(eps) - up(-eps)) / (2 * eps), (down(eps) - down(-eps)) / (2 * eps))
  }
  max(gain, end_gain(ll, shape, left, right))
}

# Rate of change of the log-likelihood `ll(x, phi)` when an end of the
# support that has no tail moves along its segment's line (cutting the
# support short or extending it), a move that keeps the log-density
# concave; Richardson-extrapolated one-sided differences. An end does not
# move inward over an exact observation (its density would be 0), and moves
# outward only inside the observations' own range (the support's bound is
# not known here).
end_gain <- function(ll, shape, left, right) {
  x <- shape$x
  phi <- shape$phi
  k <- length(x)
  if (k < 2) return(-Inf)
  h <- 1e-5 * (x[k] - x[1])
  finite <- c(left[is.finite(left)], right[is.finite(right)])
  exact <- left[left == right]
  rate <- function(move) {
    f <- function(t) ll(move(t)$x, move(t)$phi)
    base <- f(0)
    2 * (f(h) - base) / h - (f(2 * h) - base) / (2 * h)
  }
  gain <- -Inf
  slope_l <- (phi[2] - phi[1]) / (x[2] - x[1])
  slope_r <- (phi[k] - phi[k - 1]) / (x[k] - x[k - 1])
  if (is.na(shape$sl)) {
    shift <- function(d) function(t) list(x = replace(x, 1, x[1] + d * t),
                                          phi = replace(phi, 1, phi[1] + d * t * slope_l))
    if (!any(exact <= x[1] + 2 * h)) gain <- max(gain, rate(shift(1)))
    if (min(finite) < x[1] - 2 * h) gain <- max(gain, rate(shift(-1)))
  }
  if (is.na(shape$sr)) {
    shift <- function(d) function(t) list(x = replace(x, k, x[k] + d * t),
                                          phi = replace(phi, k, phi[k] + d * t * slope_r))
    if (!any(exact >= x[k] - 2 * h)) gain <- max(gain, rate(shift(-1)))
    if (max(finite) > x[k] + 2 * h) gain <- max(gain, rate(shift(1)))
  }
  gain
}

# The fitted log-density at positions inside the knots or in the tails.
approx_phi <- function(shape, at) {
  pl_dist(shape$x, shape$phi, shape$sl, shape$sr)$logdens(at)
}

# Proportional-hazards log-likelihood: exact rows log(nu f0) + (nu - 1) log S0,
# intervals log(S0(l)^nu - S0(r)^nu).
indep_ph_loglik <- function(left, right, xmat, beta, x, phi, sr = NA) {
  d <- pl_dist(x, phi, NA, sr)
  nu <- exp(drop(xmat %*% beta))
  s0 <- function(q) pmax(1 - d$below(q) / d$total, 0)
  exact <- left == right
  out <- numeric(length(left))
  if (any(exact)) {
    t <- left[exact]
    out[exact] <- log(nu[exact]) + d$logdens(t) - d$log_total +
      (nu[exact] - 1) * log(s0(t))
  }
  if (any(!exact)) {
    i <- !exact
    out[i] <- log(s0(left[i])^nu[i] - s0(right[i])^nu[i])
  }
  sum(out)
}
