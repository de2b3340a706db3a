# The Newton engine where the density falls steeply: masses above an
# observation's ends that underflow, tails whose scale shrinks towards zero,
# covariates of extreme size, loose tolerances. The fits are judged by the
# test-side evaluator (helper-ph-loglik.R) and by the optimality conditions
# computed from it, not by the engine's own figures.

# Proportional hazards with continuous inspection times: x1 normal, x2
# binary, baseline S0(t) = exp(-t^2), four visits at exponential gaps of
# mean 1/3; an event after the last visit is right-censored.
sim_ph_inspected <- function(n, seed, beta = c(0.5, -0.5)) {
  set.seed(seed)
  x1 <- stats::rnorm(n)
  x2 <- stats::rbinom(n, 1, 0.5)
  t <- (-log(stats::runif(n)) * exp(-(beta[1] * x1 + beta[2] * x2)))^(1 / 2)
  visits <- t(apply(matrix(stats::rexp(n * 4, rate = 3), n, 4), 1, cumsum))
  before <- rowSums(visits < t)
  left <- ifelse(before == 0, 0, visits[cbind(seq_len(n), pmax(before, 1))])
  right <- ifelse(before == 4, Inf, visits[cbind(seq_len(n), pmin(before + 1, 4))])
  data.frame(left = left, right = right, x1 = x1, x2 = x2)
}

# Largest rates of rise of the evaluator's log-likelihood at a PH fit, per
# observation: over the coefficients, the knot values and the tail rate
# (central differences), and over a kink -(t - c)_+ / s added at a grid of
# positions c between the knots (s the range of the finite ends).
ph_optimality <- function(fit, d, grid = 25, h = 1e-5) {
  b <- fit$baseline
  x <- cbind(d$x1, d$x2)
  rate <- if (is.null(b$tail)) NULL else b$tail$rate
  ll <- function(knots = b$knots, logdens = b$logdens, beta = coef(fit), tail = rate) {
    ref_ph_loglik(knots, logdens, tail, d$left, d$right, drop(x %*% beta))
  }
  diff1 <- function(f) (f(h) - f(-h)) / (2 * h)
  g <- c(
    vapply(seq_along(coef(fit)), function(j) {
      diff1(function(e) ll(beta = coef(fit) + replace(numeric(2), j, e)))
    }, 0),
    vapply(seq_along(b$knots), function(j) {
      diff1(function(e) ll(logdens = b$logdens + replace(numeric(length(b$knots)), j, e)))
    }, 0),
    if (!is.null(rate)) diff1(function(e) ll(tail = rate + e))
  )
  ends <- c(d$left, d$right)
  s <- diff(range(ends[is.finite(ends)]))
  k <- b$knots
  cs <- seq(k[1], k[length(k)], length.out = grid + 2)[-c(1, grid + 2)]
  cs <- cs[vapply(cs, function(c) min(abs(c - k)) > 1e-6, TRUE)]
  kink <- vapply(cs, function(c) {
    xs <- sort(c(k, c))
    base <- stats::approx(k, b$logdens, xs)$y
    diff1(function(e) ll(knots = xs, logdens = base - e * pmax(xs - c, 0) / s,
                         tail = if (is.null(rate)) NULL else rate + e / s))
  }, 0)
  n <- nrow(d)
  list(gradient = max(abs(g)) / n, kink = max(kink) / n)
}

test_that("PH fits whose masses underflow on the way converge with finite figures", {
  # Seeds whose fits ended "stalled: no ascent step" (three with an infinite
  # gradient norm and a Hessian with NaN) while a right tail's scale shrank
  # towards zero or the last knot's log-density fell below -700.
  for (seed in c(1004, 1013, 1016, 1019, 1029, 1035)) {
    d <- sim_ph_inspected(300, seed)
    y <- Surv(d$left, ifelse(is.infinite(d$right), NA, d$right), type = "interval2")
    # Seed 1035 ends with a knot of almost no kink (2e-9), which leaves the
    # observed information singular there: standard errors are not this
    # test's subject.
    fit <- withCallingHandlers(
      lcph(y ~ x1 + x2, data = d, engine = "newton"),
      warning = function(w) {
        if (grepl("not positive definite", conditionMessage(w))) invokeRestart("muffleWarning")
      })
    info <- paste("seed", seed)
    expect_identical(fit$status, "converged", info = info)
    expect_true(is.finite(fit$grad_norm) && is.finite(fit$max_gain), info = info)
    expect_true(all(is.finite(fit$hessian)), info = info)
    expect_equal(fit$loglik, ref_lcph_loglik(fit), tolerance = 1e-9, info = info)
    opt <- ph_optimality(fit, d)
    expect_lt(opt$gradient, 1e-6)
    expect_lt(opt$kink, 1e-6)
  }
})

test_that("covariates of extreme size give the coefficients and standard errors of their rescaled fit", {
  set.seed(1)
  y <- Surv(rgamma(50, 2), rep(1, 50))
  x <- rnorm(50)
  # (x = 0 at the largest event: its coefficient is free there.)
  x[which.max(y[, 1])] <- 0
  unit <- lcph(y ~ x, engine = "newton")
  for (s in c(1e-3, 1e150)) {
    # at 1e150 the Hessian in the covariate's own units overflows
    big <- lcph(y ~ I(x * s), engine = "newton")
    expect_equal(unname(coef(big)) * s, unname(coef(unit)), tolerance = 1e-8)
    expect_equal(unname(sqrt(big$var)) * s, unname(sqrt(unit$var)), tolerance = 1e-6)
  }
  # a variance of order 1e-602 is not a double: NA, saying why
  expect_warning(huge <- lcph(y ~ I(x * 1e300), engine = "newton"),
                 "outside the range of double precision")
  expect_equal(unname(coef(huge)) * 1e300, unname(coef(unit)), tolerance = 1e-8)
  expect_true(is.na(huge$var[1, 1]))
})

test_that("a loose gradient tolerance still ends at the maximum, and at once", {
  # Four observations whose fit with the default tolerance converges in five
  # iterations; with toler.grad = 0.0045 the fit used to add a knot per
  # iteration without solving, for minutes.
  y <- Surv(c(0.427344625953877, -Inf, 1.74359649680832, -Inf),
            c(0.427344625953877, 2.14918082641844, 1.74359649680832, 1.33233685543439),
            type = "interval2")
  w <- c(0.450015287380666, 3.45776997489815, 0.675538926385343, 0.835474755752172)
  support <- c(0.427344625953877, 2.14918082641844)
  best <- lcfit(y, weights = w, support = support, engine = "newton")
  expect_true(best$converged)
  for (tol in c(0.0045, 0.05, 0.5)) {
    fit <- lcfit(y, weights = w, support = support, engine = "newton",
                 control = lcfit_control(toler.grad = tol))
    expect_true(fit$converged, info = tol)
    expect_lte(fit$iterations, best$iterations + 2L)
    expect_equal(fit$loglik, best$loglik, tolerance = 1e-8, info = tol)
  }
})

# Rate of rise of the evaluator's log-likelihood at a PH fit along a kink
# -(t - c)_+ / s added at c (between the knots or in the right tail), the
# coefficients held; s the range of the finite ends.
kink_rate <- function(fit, c, h = 1e-6) {
  b <- fit$baseline
  k <- b$knots
  rate <- if (is.null(b$tail)) NULL else b$tail$rate
  y <- fit$y
  ends <- c(y$left, y$right)
  s <- diff(range(ends[is.finite(ends)]))
  xs <- sort(c(k, c))
  base <- if (c > max(k)) c(b$logdens, b$logdens[length(k)] - rate * (c - max(k)))
          else stats::approx(k, b$logdens, xs)$y
  ll <- function(e) {
    ref_ph_loglik(xs, base - e * pmax(xs - c, 0) / s, if (is.null(rate)) NULL else rate + e / s,
                  y$left, y$right, fit$linear.predictors)
  }
  (ll(h) - ll(-h)) / (2 * h)
}

test_that("a covariate far from 0 does not hide the knots the fit needs", {
  # Scores of 20-100 with a coefficient near -0.085 (as KMsurv's hodg): the
  # baseline at score 0 has survival below exp(-1000) at the largest times.
  # The knot search's gains used to underflow there, and the fit stopped at
  # one knot reporting "converged" with a largest gain of 0, 3 below the
  # maximum, where a kink at one of the times gained at a rate of 2e-3.
  d <- data.frame(
    time = c(35, 2901, 10, 9, 523, 1766, 503, 1487, 34, 16, 120, 898, 36, 35, 212, 72, 30, 59,
             21, 283, 176, 65, 41, 78, 658, 43, 69, 1796, 36, 142),
    status = c(1, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1,
               0, 1, 1),
    x = c(69, 95, 41, 50, 85, 98, 97, 81, 61, 25, 71, 93, 28, 44, 82, 40, 61, 74, 32, 76, 97, 86,
          30, 39, 79, 45, 48, 93, 42, 55))
  fit <- lcph(Surv(time, status) ~ x, data = d, engine = "newton")
  expect_identical(fit$status, "converged")
  expect_equal(fit$loglik, ref_lcph_loglik(fit), tolerance = 1e-9)
  # The certificate, judged by the evaluator: no kink at any of the data's
  # times (between the knots or in the tail) raises the log-likelihood.
  cs <- setdiff(sort(unique(d$time)), fit$baseline$knots)
  cs <- cs[cs > min(fit$baseline$knots)]
  rates <- vapply(cs, function(c) kink_rate(fit, c), 0)
  expect_true(all(is.finite(rates)))
  expect_lt(max(rates) / nrow(d), 1e-6)
  expect_gte(length(fit$baseline$knots), 2L)
})
