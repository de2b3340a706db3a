# Simulated proportional-hazards data with a log-concave baseline: at
# covariates 0 the event time is Weibull with shape 1.5 (log-concave) and
# scale 10; covariate x1 is binary, x2 standard normal. Each subject is seen
# at visits spaced 1 to 3 time units apart (on a half-unit schedule) up to
# time 30: the event time is known to lie between two visits, before the
# first (left-censored) or after the last (right-censored).
sim_ph <- function(n, beta = c(x1 = 0.7, x2 = -0.5), shape = 1.5, scale = 10,
                   exact = FALSE) {
  x1 <- stats::rbinom(n, 1, 0.5)
  x2 <- stats::rnorm(n)
  lp <- beta[["x1"]] * x1 + beta[["x2"]] * x2
  # S(t | x) = exp(-(t / scale)^shape * exp(lp))
  time <- scale * (stats::rexp(n) / exp(lp))^(1 / shape)
  if (exact) {
    return(data.frame(left = time, right = time, x1 = x1, x2 = x2, time = time))
  }
  left <- right <- numeric(n)
  for (i in seq_len(n)) {
    visits <- cumsum(sample(c(1, 1.5, 2, 2.5, 3), 20L, replace = TRUE))
    visits <- visits[visits <= 30]
    j <- findInterval(time[i], visits)
    left[i] <- if (j == 0L) 0 else visits[j]
    right[i] <- if (j == length(visits)) NA else visits[j + 1L]
  }
  data.frame(left = left, right = right, x1 = x1, x2 = x2, time = time)
}

# Coverage of the Wald 95% intervals over `reps` simulated data sets of size
# n: the share of intervals holding the true coefficient, per coefficient,
# among the fits that gave standard errors, and the number of fits that
# gave none (their observed information was not positive definite).
coverage_study <- function(reps, n, seed, beta = c(x1 = 0.7, x2 = -0.5), moveKnots = TRUE) {
  set.seed(seed)
  est <- se <- matrix(NA_real_, reps, length(beta), dimnames = list(NULL, names(beta)))
  for (r in seq_len(reps)) {
    d <- sim_ph(n, beta)
    fit <- withCallingHandlers(
      lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d, moveKnots = moveKnots),
      warning = function(w) {
        if (grepl("not positive definite", conditionMessage(w))) invokeRestart("muffleWarning")
      })
    est[r, ] <- coef(fit)[names(beta)]
    se[r, ] <- sqrt(diag(vcov(fit)))[names(beta)]
  }
  z <- stats::qnorm(0.975)
  covered <- abs(est - rep(beta, each = reps)) <= z * se
  list(coverage = colMeans(covered, na.rm = TRUE),
       coverage_counting_failures = colSums(covered, na.rm = TRUE) / reps,
       failed = sum(is.na(covered[, 1L])),
       mean_estimate = colMeans(est), sd_estimate = apply(est, 2L, stats::sd),
       mean_se = colMeans(se, na.rm = TRUE))
}
