# Exact log-likelihood and second derivatives behind the standard errors.

test_that("the exponential moments are accurate on both sides of the series switch", {
  for (d in c(0, 1e-9, -1e-9, 0.3, -0.49, 0.5, -0.5, 0.51, 3, -7, -60, 40)) {
    for (j in 0:2) {
      exact <- stats::integrate(function(u) u^j * exp(d * u), 0, 1, rel.tol = 1e-13)$value
      expect_equal(exp_moments(d)[1L, j + 1L], exact, tolerance = 1e-11,
                   info = paste("d =", d, "j =", j))
    }
  }
})

# Small data sets on a hand-made baseline: exact times, intervals inside
# and across segments, left-censored from 0, right-censored.
info_cases <- list(
  list(name = "bounded support, all kinds of observation",
       knots = c(0.2, 1, 2.5, 4), logdens = c(-3, -0.8, -1.1, -2.6), tail = FALSE,
       left = c(0, 0.5, 1, 1.7, 0.2, 2, 3, 0, 1.3, 2.2, 3.9),
       right = c(0.7, 1.5, 1, 3.1, 0.9, 4, 3, 2, 1.3, 2.9, 4.2)),
  list(name = "exponential right tail",
       knots = c(0, 0.8, 2, 3), logdens = c(-2, -0.5, -0.9, -2.2), tail = TRUE,
       left = c(0, 0.4, 1, 2.5, 3, 1.5, 0.8, 2, 0.3, 3),
       right = c(1, 0.4, 2.5, Inf, Inf, 1.5, 3, 3, 2, 3)),
  list(name = "last two knots 2.5e-4 apart, with a tail",
       knots = c(0, 1, 2, 2.00025), logdens = c(-2, -0.7, -1.2, -1.2006), tail = TRUE,
       left = c(0, 0.5, 1, 1.5, 2, 2.00025, 0.2, 1.2),
       right = c(0.6, 1.5, 2, 2.00025, Inf, Inf, 2.00025, 1.2),
       # A step in a knot value changes the tail slope by step / 2.5e-4:
       # differences need a far smaller step than elsewhere.
       step = 1e-9)
)

case_data <- function(cs) {
  n <- length(cs$left)
  x <- cbind(a = seq(-1, 1, length.out = n), b = rep(c(0, 1), length.out = n))
  list(x = x, beta = c(0.4, -0.3))
}

test_that("the log-likelihood is that of the survival functions S0^exp(x'beta)", {
  for (cs in info_cases) {
    dat <- case_data(cs)
    dist <- new_lcdist(cs$knots, cs$logdens, right_tail = cs$tail)
    nu <- exp(drop(dat$x %*% dat$beta))
    s0 <- function(q) ifelse(q == Inf, 0, lcdist_cdf(dist, q, lower.tail = FALSE))
    exact <- cs$left == cs$right
    terms <- ifelse(exact,
                    log(nu) + lcdist_density(dist, cs$right, log = TRUE) +
                      (nu - 1) * log(s0(cs$right)),
                    log(s0(cs$left)^nu - s0(cs$right)^nu))
    got <- lcph_loglik_derivs(cs$knots, cs$logdens + 0.7, cs$tail, cs$left, cs$right,
                              dat$x, dat$beta)$loglik
    expect_equal(got, sum(terms), tolerance = 1e-10, info = cs$name)
  }
})

test_that("gradient and second derivatives agree with differences of the log-likelihood", {
  for (cs in info_cases) {
    dat <- case_data(cs)
    k <- 2L
    theta <- c(dat$beta, cs$logdens)
    at <- function(t) {
      lcph_loglik_derivs(cs$knots, t[-(1:k)], cs$tail, cs$left, cs$right, dat$x, t[1:k])
    }
    r <- at(theta)
    m <- length(theta)
    h <- if (is.null(cs$step)) 1e-6 else cs$step
    unit <- function(j) replace(numeric(m), j, h)
    num_grad <- vapply(seq_len(m), function(j) {
      (at(theta + unit(j))$loglik - at(theta - unit(j))$loglik) / (2 * h)
    }, numeric(1))
    num_hess <- vapply(seq_len(m), function(j) {
      (at(theta + unit(j))$gradient - at(theta - unit(j))$gradient) / (2 * h)
    }, numeric(m))
    expect_equal(r$gradient, num_grad, tolerance = 1e-6, info = cs$name)
    expect_equal(r$hessian, num_hess, tolerance = 1e-6, info = cs$name)
    expect_equal(r$hessian, t(r$hessian), tolerance = 1e-12, info = cs$name)
    # Adding a constant to every knot value changes nothing.
    flat <- c(0, 0, rep(1, length(cs$knots)))
    expect_lt(max(abs(r$hessian %*% flat)), 1e-8 * max(abs(r$hessian)))
  }
})

test_that("the fit's log-likelihood is the one differentiated", {
  set.seed(11)
  d <- sim_ph(150)
  fit <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d,
                                  engine = "reference")
  x <- stats::model.matrix(~ x1 + x2, d)[, -1L]
  r <- lcph_loglik_derivs(fit$baseline$knots, fit$baseline$logdens, !is.null(fit$baseline$tail),
                          fit$y$left, fit$y$right, x, coef(fit))
  expect_equal(r$loglik, fit$loglik, tolerance = 1e-9)
  # At the maximum the score in the coefficients vanishes.
  expect_lt(max(abs(r$gradient[1:2])), 1e-3)
  expect_equal(fit$hessian, r$hessian)
})

# Data sets on which the fit's own central differences of the second
# derivatives give a matrix that is not positive definite (a baseline that
# ends below the largest observed end, or a knot without data nearby),
# though the information is: the standard errors must be finite and match
# second differences of the likelihood taken with care.
test_that("standard errors are finite where the fit's own differences fail", {
  for (fixture in list(list(seed = 7, n = 40), list(seed = 60, n = 40), list(seed = 42, n = 80))) {
    set.seed(fixture$seed)
    d <- sim_ph(fixture$n)
    expect_no_warning(fit <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d,
                                  engine = "reference"))
    se <- sqrt(diag(vcov(fit)))
    label <- paste("seed", fixture$seed)
    expect_true(all(is.finite(se)), info = label)
    # Expected size of the standard errors at this n (sd of the estimates
    # over simulated data sets is about 2.2 / sqrt(n) and 1.1 / sqrt(n)).
    expect_true(all(se > c(1, 0.5) / sqrt(fixture$n) & se < c(4, 2) / sqrt(fixture$n)),
                info = label)
  }
})

test_that("standard errors from second differences of the likelihood agree", {
  set.seed(7)
  d <- sim_ph(40)
  fit <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d,
                                  engine = "reference")
  x <- stats::model.matrix(~ x1 + x2, d)[, -1L]
  kn <- fit$baseline$knots
  tail <- !is.null(fit$baseline$tail)
  loglik <- function(t) {
    lcph_loglik_derivs(kn, t[-(1:2)], tail, fit$y$left, fit$y$right, x, t[1:2])$loglik
  }
  theta <- c(coef(fit), fit$baseline$logdens)
  m <- length(theta)
  h <- 1e-4
  hess <- matrix(0, m, m)
  for (a in seq_len(m)) for (b in seq_len(a)) {
    ea <- replace(numeric(m), a, h)
    eb <- replace(numeric(m), b, h)
    hess[a, b] <- hess[b, a] <- (loglik(theta + ea + eb) - loglik(theta + ea - eb) -
                                   loglik(theta - ea + eb) + loglik(theta - ea - eb)) / (4 * h^2)
  }
  layout <- lc_param_layout(fit$dist, c(FALSE, FALSE), fit$y$left, fit$y$right)
  expect_equal(unname(vcov(fit)), coefficient_covariance(hess, layout, 2L), tolerance = 1e-3)
})

# Extreme baselines: a ramp of slope 2e7 at the start (an engine's fit),
# a last segment that falls by 55 in 0.01, segments flat to 1e-13, a tail
# flatter than its last segment's width suggests, and masses of 1e-12 down
# to 1e-280 before the first knot's neighbour, exact times far in a tail
# (with masses down to 1e-220 and below the range of doubles), with
# intervals inside each feature. The oracle is the test-side evaluator (helper-ph-loglik.R),
# which works in log space throughout.
extreme_cases <- list(
  steep_start = list(knots = c(0.13741998, 0.1374205042, 0.27483996, 0.6781085537, 1.0345248519),
                     logdens = c(-17.62397764, -5.4330255232, -0.896784776, -0.2771500745,
                                 -0.7728187442), tail = TRUE),
  cliff_end = list(knots = c(0.34, 0.51, 0.74, 1.21, 2.14, 2.15),
                   logdens = c(-0.64, -0.23, 0.11, -0.19, -5.47, -60), tail = TRUE),
  near_flat = list(knots = c(0, 1, 2, 3, 4), logdens = c(-1, -1 + 1e-13, -1 + 2e-13, -1.5, -3),
                   tail = TRUE),
  flat_tail = list(knots = c(0, 1, 2, 3), logdens = c(-3, -1, -1.2, -1.2 - 1e-3), tail = TRUE,
                   step = 1e-8),
  tiny_start = list(knots = c(0, 1e-3, 1, 2, 3), logdens = c(-40, -2, -1, -1.3, -2.5),
                    tail = FALSE),
  underflow_start = list(knots = c(0, 1e-3, 1, 2, 3), logdens = c(-700, -2, -1, -1.3, -2.5),
                         tail = TRUE),
  # A reference fit to a veteran resample: exact times where the mass above
  # is 1e-220 of the total.
  far_tail = list(knots = c(1, 8, 52, 110, 133, 991, 995, 999),
                  logdens = c(-2.702628, -2.783091, -7.731899, -15.699814, -20.479464,
                              -222.114032, -360.976233, -501.472303), tail = TRUE,
                  exact = c(8, 52, 995, 999)),
  # A reference fit to exact times with strong covariates: one segment
  # falling to -17528, survival below the range of doubles from t = 700 on.
  below_doubles = list(knots = c(1e-4, 16367.7132), logdens = c(0.06851665, -17528.42),
                       tail = TRUE, exact = c(300, 1084, 2291, 13859))
)

test_that("derivatives stay right on extreme baselines, against the independent evaluator", {
  for (name in names(extreme_cases)) {
    cs <- extreme_cases[[name]]
    kn <- cs$knots
    nk <- length(kn)
    # Ends at 10%, 50% and 90% of each segment: intervals between
    # neighbouring ends, and from each end to two ends further or beyond.
    pts <- sort(unique(c(kn, outer(diff(kn), c(0.1, 0.5, 0.9)) + kn[-nk])))
    np <- length(pts)
    left <- c(0, pts[-np], pts[-c(1, np)])
    right <- c(pts[2L], pts[-1L], if (cs$tail) rep(Inf, np - 2L) else pts[-(1:2)])
    left <- c(left, cs$exact)
    right <- c(right, cs$exact)
    n <- length(left)
    x <- cbind(seq(-1, 1, length.out = n), rep(c(0, 1), length.out = n))
    theta <- c(0.4, -0.3, cs$logdens)
    rate <- function(ld) if (cs$tail) (ld[nk - 1L] - ld[nk]) / (kn[nk] - kn[nk - 1L])
    ref <- function(t) {
      ref_ph_loglik(kn, t[-(1:2)], rate(t[-(1:2)]), left, right, drop(x %*% t[1:2]))
    }
    at <- function(t) lcph_loglik_derivs(kn, t[-(1:2)], cs$tail, left, right, x, t[1:2])
    r <- at(theta)
    m <- length(theta)
    h <- if (is.null(cs$step)) 1e-5 else cs$step
    unit <- function(j) replace(numeric(m), j, h)
    num_grad <- vapply(seq_len(m), function(j) (ref(theta + unit(j)) - ref(theta - unit(j))) / (2 * h),
                       numeric(1))
    num_hess <- vapply(seq_len(m), function(j) {
      (at(theta + unit(j))$gradient - at(theta - unit(j))$gradient) / (2 * h)
    }, numeric(m))
    expect_equal(r$loglik, ref(theta), tolerance = 1e-11, info = name)
    expect_equal(r$gradient, num_grad, tolerance = 1e-7, info = name)
    expect_equal(r$hessian, num_hess, tolerance = 1e-7, info = name)
    expect_lt(max(abs(r$hessian - t(r$hessian))), 1e-12 * max(abs(r$hessian)), label = name)
  }
})
