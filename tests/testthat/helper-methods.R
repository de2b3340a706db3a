# Independent evaluation of a fitted lcph model for the method tests: the
# baseline survival function from the knots and log-density values by
# numerical integration (no code of the package), and data fixtures.

# S0(t) of a baseline with knots `k`, log-density `b` at them, and an
# optional exponential right tail (`tail`: list(rate, mass)).
ref_baseline_survival <- function(baseline, t) {
  k <- baseline$knots
  b <- baseline$logdens
  dens <- function(u) ifelse(u < k[1L] | u > k[length(k)], 0, exp(stats::approx(k, b, u)$y))
  tail_mass <- if (is.null(baseline$tail)) 0 else baseline$tail$mass
  vapply(t, function(ti) {
    if (ti <= k[1L]) return(1)
    if (ti == Inf) return(0)
    if (ti >= k[length(k)]) {
      if (is.null(baseline$tail)) return(0)
      return(tail_mass * exp(-baseline$tail$rate * (ti - k[length(k)])))
    }
    # Mass above ti: the rest of the segments plus the tail.
    inner <- k[k > ti]
    pts <- c(ti, inner)
    above <- sum(vapply(seq_len(length(pts) - 1L), function(i) {
      stats::integrate(dens, pts[i], pts[i + 1L], rel.tol = 1e-10)$value
    }, numeric(1)))
    above + tail_mass
  }, numeric(1))
}

# Interval-censored PH data with two covariates, a factor and some missing
# values; visits every 2 time units.
methods_data <- function(n = 80, seed = 3) {
  set.seed(seed)
  d <- data.frame(x1 = rnorm(n), x2 = rbinom(n, 1, 0.5), x3 = rnorm(n),
                  g = factor(sample(c("a", "b", "c"), n, replace = TRUE)))
  t <- stats::rweibull(n, 1.5, 10 * exp(-(0.8 * d$x1 - 0.6 * d$x2) / 1.5))
  d$left <- floor(t / 2) * 2
  d$right <- d$left + 2
  late <- d$left >= 16
  d$left[late] <- 16
  d$right[late] <- NA
  d
}
