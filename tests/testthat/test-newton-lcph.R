# lcph() with the Newton engine: its Hessian and gradient against the closed
# forms in R (R/lcph-information.R), its log-likelihood against the test-side
# evaluator, the baseline-only fit against lcfit(), nesting, and the
# convergence figures.

# The Newton engine is the default: these tests run it through the defaults.

lcph_loglik_derivs <- tarvemix:::lcph_loglik_derivs

# Interval-censored data with every right end finite: the maximum has no
# right tail (mass above the largest end would not count).
finite_intervals <- function(n, seed, step = 0.5) {
  set.seed(seed)
  d <- sim_ph(n)
  d$left <- floor(d$time / step) * step
  d$right <- d$left + step
  d
}

test_that("the engine's Hessian and gradient agree with the closed forms in R", {
  for (seed in c(5, 6)) {
    d <- finite_intervals(150, seed)
    fit <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d)
    expect_true(fit$converged)
    expect_null(fit$baseline$tail)
    x <- cbind(d$x1, d$x2)
    oracle <- lcph_loglik_derivs(fit$baseline$knots, fit$baseline$logdens, FALSE,
                                 d$left, d$right, x, coef(fit))
    expect_equal(fit$loglik, oracle$loglik, tolerance = 1e-9)
    # at the maximum the gradient over coefficients and knot values vanishes
    expect_lt(max(abs(oracle$gradient)), 1e-4)
    expect_equal(unname(fit$hessian), oracle$hessian, tolerance = 1e-6)
    layout <- tarvemix:::lc_param_layout(fit$dist, c(FALSE, FALSE), d$left, d$right)
    expect_equal(unname(vcov(fit)), tarvemix:::coefficient_covariance(oracle$hessian, layout, 2L),
                 tolerance = 1e-6)
  }
})

test_that("the log-likelihood is the one the test-side evaluator computes, tail included", {
  set.seed(12)
  d <- sim_ph(200)
  fit <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d)
  expect_true(fit$converged)
  b <- fit$baseline
  sr <- if (is.null(b$tail)) NA else -b$tail$rate
  right <- ifelse(is.na(d$right), Inf, d$right)
  x <- cbind(d$x1, d$x2)
  ll <- function(beta) indep_ph_loglik(d$left, right, x, beta, b$knots, b$logdens, sr)
  expect_equal(fit$loglik, ll(coef(fit)), tolerance = 1e-9)
  # the coefficients are at the maximum given the baseline
  for (j in 1:2) {
    e <- replace(c(0, 0), j, 1e-4)
    g <- (ll(coef(fit) + e) - ll(coef(fit) - e)) / 2e-4
    expect_lt(abs(g), 1e-3)
  }
  expect_true(all(is.finite(fit$var)) && all(diag(fit$var) > 0))
  if (!is.null(b$tail)) expect_identical(nrow(fit$hessian), 2L + length(b$knots) + 1L)
})

test_that("lcph(y ~ 1) is lcfit(y) at its maximum, and covariates never lower the likelihood", {
  sets <- list(cosmesis = cosmesis)
  for (seed in 1:3) sets[[paste("sim", seed)]] <- {
    set.seed(seed)
    sim_ph(150)
  }
  for (name in names(sets)) {
    d <- sets[[name]]
    f <- if (name == "cosmesis") {
      list(one = Surv(left, right, type = "interval2") ~ 1,
           x = Surv(left, right, type = "interval2") ~ treatment)
    } else {
      list(one = Surv(left, right, type = "interval2") ~ 1,
           x = Surv(left, right, type = "interval2") ~ x1 + x2)
    }
    uni <- lcfit(f$one, data = d)
    base <- lcph(f$one, data = d)
    full <- lcph(f$x, data = d)
    expect_equal(base$loglik, uni$loglik, tolerance = 1e-6, info = name)
    expect_true(base$converged && full$converged, info = name)
    expect_gte(full$loglik, base$loglik - 1e-8)
    expect_equal(full$loglik_null, base$loglik, tolerance = 1e-10, info = name)
    expect_equal(base$loglik_null, base$loglik)
  }
})

test_that("lcph(y ~ 1) is lcfit(y) where the largest time is an exact event", {
  # Without covariates every multiplier is 1, so the baseline may end at the
  # largest time T (no tail) as lcfit's density may: lcph ties its tail to
  # the last segment only for an event at T with a covariate other than 0.
  set.seed(3)
  cases <- list(
    exact = list(t = c(0.5, 1, 1.5, 2.2, 3)),
    tied_largest = list(t = c(0.4, 0.9, 1.3, 2, 2.6, 3, 3, 3)),
    weights = list(t = c(0.3, 0.8, 1.1, 1.9, 2.5, 3.2), w = c(2, 1, 3, 1, 2, 2)),
    right_censored_below = list(t = c(0.3, 0.7, 1.2, 1.6, 2.1, 2.4, 2.9, 3.5),
                                s = c(1, 0, 1, 1, 0, 1, 0, 1)),
    censored_at_top = list(t = c(0.3, 0.7, 1.2, 1.6, 2.1, 3, 3), s = c(1, 1, 0, 1, 1, 1, 0)),
    interval_below = list(l = c(0.2, 1, 0.5, 2.4, 3.1, 0.9), r = c(0.7, 1.8, 0.5, 2.4, 3.1, 1.4)),
    weibull = list(t = rweibull(100, 1.5))
  )
  for (name in names(cases)) {
    cs <- cases[[name]]
    y <- if (!is.null(cs$l)) {
      Surv(cs$l, cs$r, type = "interval2")
    } else {
      Surv(cs$t, if (is.null(cs$s)) rep(1, length(cs$t)) else cs$s)
    }
    w <- if (is.null(cs$w)) rep(1, nrow(y)) else cs$w
    uni <- lcfit(y, weights = w)
    # lcph has no weights: the rows repeated instead.
    yy <- y[rep(seq_len(nrow(y)), w)]
    base <- lcph(yy ~ 1)
    expect_true(uni$converged && base$converged, info = name)
    expect_identical(base$top_family, "free", info = name)
    expect_lt(abs(base$loglik - uni$loglik), 1e-6, label = name)
    expect_equal(base$loglik, ref_lcph_loglik(base), tolerance = 1e-9, info = name)
  }
  # The support ends at the largest time where no row is known to outlive it.
  expect_null(lcph(Surv(cases$exact$t) ~ 1)$baseline$tail)
})

test_that("a baseline ending at an exact largest time holds the coefficients where its multiplier is 1", {
  # Two weak covariates: the fit whose baseline ends at the largest time T,
  # with x_T' beta = 0, is higher than the tail continuing the last segment
  # (asked for with top = "highest"; the default keeps the tied family).
  set.seed(2)
  for (i in 1:2) {
    t <- rweibull(80, 1.5)
    z1 <- rnorm(80)
    z2 <- rnorm(80)
  }
  fit <- suppressWarnings(lcph(Surv(t) ~ z1 + z2, control = lcph_control(top = "highest")))
  base <- lcph(Surv(t) ~ 1)
  expect_identical(fit$top_family, "restricted")
  expect_true(fit$converged)
  expect_null(fit$baseline$tail)
  top <- which.max(t)
  xt <- c(z1[top], z2[top])
  expect_lt(abs(sum(xt * coef(fit))), 1e-12)
  expect_gt(max(abs(coef(fit))), 1e-3)
  # The free direction: beta = top_basis gamma, orthogonal to x_T.
  expect_equal(dim(fit$top_basis), c(2L, 1L))
  expect_lt(abs(sum(xt * fit$top_basis)), 1e-12)
  # Its covariance is 0 along x_T, positive along the free direction.
  v <- vcov(fit)
  expect_lt(max(abs(v %*% xt)), 1e-10 * max(abs(v)))
  expect_gt(drop(crossprod(fit$top_basis, v %*% fit$top_basis)), 0)
  expect_equal(fit$loglik, ref_lcph_loglik(fit), tolerance = 1e-9)
  expect_gte(fit$loglik, base$loglik - 1e-8)
  expect_equal(fit$loglik_null, base$loglik, tolerance = 1e-8)
  expect_null(summary(fit)$waldtest)
  expect_match(capture.output(print(fit)), "^Baseline ends at the largest time", all = FALSE)
  expect_warning(predict(fit, data.frame(z1 = 0, z2 = 0), type = "survival", times = 1,
                         interval = "confidence"), "confidence bands are NA")

  # The default: the tied family, below the restricted fit here, with
  # standard errors of every coefficient and a null fit in its own family,
  # below lcph(y ~ 1) (whose baseline ends at T), which anova() nests.
  tied <- suppressWarnings(lcph(Surv(t) ~ z1 + z2))
  expect_identical(tied$top_family, "tied")
  expect_false(is.null(tied$baseline$tail))
  expect_lt(tied$loglik, fit$loglik)
  expect_true(all(sqrt(diag(vcov(tied))) > 0.01))
  expect_equal(tied$loglik, ref_lcph_loglik(tied), tolerance = 1e-9)
  expect_lt(tied$loglik_null, base$loglik - 1e-3)
  expect_gte(tied$loglik, tied$loglik_null)
  tab <- suppressWarnings(anova(tied))
  expect_equal(tab$loglik[1], tied$loglik_null, tolerance = 1e-8)
  expect_true(all(diff(tab$loglik) >= -1e-8))
  expect_error(lcph_control(top = "free"), "`top` must be \"tied\" or \"highest\"")
})

test_that("exact and right-censored times: coefficients near coxph's", {
  set.seed(21)
  d <- sim_ph(400, exact = TRUE)
  cens <- runif(400, 0, 25)
  d$status <- as.integer(d$time <= cens)
  d$time <- pmin(d$time, cens)
  fit <- lcph(Surv(time, status) ~ x1 + x2, data = d)
  cox <- survival::coxph(Surv(time, status) ~ x1 + x2, data = d)
  expect_true(fit$converged)
  se <- sqrt(diag(vcov(cox)))
  expect_lt(max(abs(coef(fit) - coef(cox)) / se), 0.5)
  expect_equal(sqrt(diag(vcov(fit))), se, tolerance = 0.2)
})

test_that("convergence is in the object, in print and summary, and a stopped fit warns", {
  f <- Surv(left, right, type = "interval2") ~ treatment
  fit <- lcph(f, data = cosmesis)
  expect_identical(fit$engine, "newton")
  expect_identical(fit$status, "converged")
  expect_true(fit$iterations >= 1L)
  expect_true(is.finite(fit$max_gain) && is.finite(fit$grad_norm))
  expect_length(grep("^Converged after", capture.output(print(fit))), 1)
  expect_length(grep("^Converged after", capture.output(print(summary(fit)))), 1)
  expect_match(capture.output(print(summary(fit))), "knots placed freely", all = FALSE)
  expect_warning(stopped <- lcph(f, data = cosmesis, control = lcph_control(iter.max = 1)),
                 "lcph\\(\\) did not converge: iteration limit")
  expect_false(stopped$converged)
  # A likelihood-ratio figure from a fit short of its maximum is not a test.
  not_a_test <- "^Likelihood ratio test = .*\\(the fit did not converge: not a test\\)$"
  expect_match(capture.output(print(stopped)), not_a_test, all = FALSE)
  expect_match(capture.output(print(summary(stopped))), not_a_test, all = FALSE)
  expect_false(any(grepl("not a test", c(capture.output(print(fit)),
                                         capture.output(print(summary(fit)))))))
  ref <- lcph(f, data = cosmesis, engine = "reference")
  # The reference engine's fits are judged by their optimality after the fit.
  expect_true(ref$converged)
  expect_identical(ref$status, "converged")
  expect_match(capture.output(print(ref)), "^Converged \\(reference engine; largest gain",
               all = FALSE)
  ref0 <- lcph(Surv(left, right, type = "interval2") ~ 1, data = cosmesis, engine = "reference")
  expect_true(ref0$converged)
})
