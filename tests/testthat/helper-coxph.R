# Helpers for the tests of the LC_CoxPH entry: simulated proportional-hazards
# data, a grid that holds every observation end, and a concave start.

# Weibull(shape 2) baseline, S0(t) = exp(-t^2); survival of observation i is
# S0(t)^exp(z_i beta). Interval censoring from random inspection times on a
# lattice of step `step` (so ends repeat and the grid stays small).
simulate_ph_interval <- function(n, beta, seed, step = 0.05, visits = 6) {
  set.seed(seed)
  z <- cbind(rnorm(n), rbinom(n, 1, 0.5))
  t <- sqrt(rexp(n) / exp(drop(z %*% beta)))
  left <- right <- numeric(n)
  for (i in seq_len(n)) {
    insp <- sort(unique(round(runif(visits, 0, 2.5) / step) * step))
    insp <- insp[insp > 0]
    before <- insp[insp < t[i]]
    after <- insp[insp >= t[i]]
    left[i] <- if (length(before)) max(before) else 0
    right[i] <- if (length(after)) min(after) else Inf
  }
  list(left = left, right = right, z = z)
}

# Grid: the distinct finite ends at even positions (1-based odd), free
# midpoints between them, and a free point and +Inf behind them when some
# interval is open (or when asked for: exact times need survival left at the
# last of them).
ph_grid <- function(left, right, openEnd = any(!is.finite(c(left, right)))) {
  ends <- sort(unique(c(left, right)))
  fin <- ends[is.finite(ends)]
  x <- fin[1]
  for (v in fin[-1]) x <- c(x, (x[length(x)] + v) / 2, v)
  if (openEnd) x <- c(x, max(fin) + 1, Inf)
  x
}

# Exact Weibull(shape 2) PH times with one binary covariate, on a lattice.
simulate_ph_exact <- function(n, beta, seed, step = 0.01) {
  set.seed(seed)
  z <- matrix(as.numeric(rbinom(n, 1, 0.5)), ncol = 1)
  t <- sqrt(rexp(n) / exp(drop(z %*% beta)))
  t <- pmax(step, round(t / step) * step)
  list(left = t, right = t, z = z)
}

# Start: log-density linear (falling) through the finite grid, with knots at
# the first and last finite position.
ph_start <- function(x) {
  fin <- which(is.finite(x))
  span <- x[max(fin)] - x[min(fin)]
  b <- -x / span
  b[!is.finite(x)] <- -Inf
  list(b = b, knots = as.integer(c(min(fin), max(fin))))
}

fit_ph <- function(left, right, z, moveKnots = FALSE, x = ph_grid(left, right),
                   start = ph_start(x), leftMass = 0, rightMass = 0) {
  .Call(tarvemix:::C_LC_CoxPH, left, right, x, start$b, start$knots, moveKnots,
        leftMass, rightMass, z)
}
