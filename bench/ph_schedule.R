# Interval-censored proportional-hazards data with a log-concave baseline
# for the coverage and bootstrap benchmarks. At covariates 0 the event time
# is Weibull(shape, scale); x1 ~ Bernoulli(0.5), x2 ~ N(0, 1). Each subject
# is seen at visits 1 to 3 time units apart on a half-unit schedule up to
# time 30 (design "schedule"), or with exponential gaps of mean 2 (design
# "continuous", every end distinct); the event lies between two visits,
# before the first (left = 0) or after the last (right = NA).
simulate_ph_schedule <- function(n, with_covariates = TRUE, design = "schedule",
                                 beta = c(x1 = 0.7, x2 = -0.5), shape = 1.5, scale = 10) {
  x1 <- if (with_covariates) stats::rbinom(n, 1, 0.5) else rep(0, n)
  x2 <- if (with_covariates) stats::rnorm(n) else rep(0, n)
  lp <- beta[["x1"]] * x1 + beta[["x2"]] * x2
  time <- scale * (stats::rexp(n) / exp(lp))^(1 / shape)
  left <- right <- numeric(n)
  for (i in seq_len(n)) {
    v <- if (design == "continuous") cumsum(stats::rexp(25L, 1 / 2)) else
      cumsum(sample(c(1, 1.5, 2, 2.5, 3), 20L, replace = TRUE))
    v <- v[v <= 30]
    j <- findInterval(time[i], v)
    left[i] <- if (j == 0L) 0 else v[j]
    right[i] <- if (j == length(v)) NA else v[j + 1L]
  }
  data.frame(left = left, right = right, x1 = x1, x2 = x2)
}
