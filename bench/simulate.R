# Data generators for the benchmarks.  Every generator takes the sample size
# and a seed and returns the same data for the same arguments, so that a
# peer and our fit always see identical observations.
#
# Interval-censored observations are written as (left, right) pairs on the
# time scale [0, Inf):
#   exact            left == right
#   interval         0 < left < right < Inf, the event lies in (left, right]
#   left-censored    left == 0, the event lies in (0, right]
#   right-censored   right == Inf, the event lies in (left, Inf)

# Inspection process: each subject is seen at `visits` times whose gaps are
# exponential with mean `gap`; the event is known to lie between the last
# visit before it and the first visit at or after it.
inspect <- function(t, visits = 4, gap = 1 / 3) {
  n <- length(t)
  times <- matrix(stats::rexp(n * visits, rate = 1 / gap), n, visits)
  times <- t(apply(times, 1, cumsum))
  if (visits == 1) times <- matrix(times, ncol = 1)
  before <- times < t                      # visits strictly before the event
  nbefore <- rowSums(before)
  left <- ifelse(nbefore == 0, 0, times[cbind(seq_len(n), pmax(nbefore, 1))])
  right <- ifelse(nbefore == visits, Inf,
                  times[cbind(seq_len(n), pmin(nbefore + 1, visits))])
  cbind(left = left, right = right)
}

# Observation kind of each (left, right) row.
censoring_kind <- function(left, right) {
  ifelse(left == right, "exact",
         ifelse(is.infinite(right), "right",
                ifelse(left == 0, "left", "interval")))
}

# Case 1: exact univariate data from a standard normal distribution.
sim_exact <- function(n, seed) {
  set.seed(seed)
  stats::rnorm(n)
}

# Case 2: univariate Weibull(shape 2, scale 1) event times (log-concave),
# a share `exact` observed exactly and the rest through the inspection
# process, which yields interval-, left- and right-censored rows.
sim_censored <- function(n, seed, exact = 0.25) {
  set.seed(seed)
  t <- stats::rweibull(n, shape = 2, scale = 1)
  obs <- inspect(t)
  is_exact <- stats::runif(n) < exact
  obs[is_exact, ] <- t[is_exact]
  obs
}

# Proportional-hazards event times: Weibull baseline S0(t) = exp(-t^2), so
# S(t | x) = S0(t)^exp(x'beta); covariates x1 ~ N(0, 1), x2 ~ Bernoulli(1/2).
ph_times <- function(n, beta) {
  x1 <- stats::rnorm(n)
  x2 <- stats::rbinom(n, 1, 0.5)
  lp <- beta[1] * x1 + beta[2] * x2
  t <- (-log(stats::runif(n)) * exp(-lp))^(1 / 2)
  data.frame(t = t, x1 = x1, x2 = x2)
}

ph_beta <- c(x1 = 0.5, x2 = -0.5)

# Case 3: interval-censored proportional-hazards data, no exact times.
sim_ph_interval <- function(n, seed, beta = ph_beta) {
  set.seed(seed)
  d <- ph_times(n, beta)
  obs <- inspect(d$t)
  data.frame(left = obs[, "left"], right = obs[, "right"], x1 = d$x1, x2 = d$x2)
}

# Case 4: exactly observed, uncensored proportional-hazards data.
sim_ph_exact <- function(n, seed, beta = ph_beta) {
  set.seed(seed)
  d <- ph_times(n, beta)
  data.frame(time = d$t, status = 1L, x1 = d$x1, x2 = d$x2)
}
