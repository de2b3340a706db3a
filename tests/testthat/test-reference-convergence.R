# Convergence of reference-engine lcph fits, judged after the fit by the
# optimality conditions: the Newton step over (coefficients, knot values)
# and the best new knot on the fit's grid must gain nothing. The gains are
# checked against the likelihood of helper-ph-loglik.R, which shares no
# code with the package.

ref_loglik_of <- function(fit, knots, logdens, beta = fit$coefficients) {
  m <- length(knots)
  rate <- if (!is.null(fit$baseline$tail)) {
    -(logdens[m] - logdens[m - 1L]) / (knots[m] - knots[m - 1L])
  }
  x <- model.matrix(fit)
  lp <- if (ncol(x)) drop(x %*% beta) else rep(0, fit$n)
  ref_ph_loglik(knots, logdens, rate, fit$y$left, fit$y$right, lp)
}

convergence_fits <- function() {
  set.seed(11)
  n <- 250
  x1 <- rbinom(n, 1, 0.5)
  t <- 5 * (rexp(n) / exp(0.7 * x1))^(1 / 1.5)
  v <- t(apply(matrix(sample(c(1, 1.5, 2), 10 * n, replace = TRUE), n), 1, cumsum))
  k <- rowSums(v < t)
  sim <- data.frame(left = ifelse(k == 0, 0, v[cbind(1:n, pmax(k, 1))]),
                    right = ifelse(k == 10, NA, v[cbind(1:n, pmin(k + 1, 10))]), x1)
  list(
    cosmesis = lcph(Surv(left, right, type = "interval2") ~ treatment, data = cosmesis,
                    engine = "reference"),
    simulated = lcph(Surv(left, right, type = "interval2") ~ x1, data = sim,
                     engine = "reference", moveKnots = TRUE),
    baseline_only = lcph(Surv(left, right, type = "interval2") ~ 1, data = cosmesis,
                         engine = "reference"))
}

test_that("reference lcph fits are judged converged by their optimality, and say so", {
  for (name in names(fits <- convergence_fits())) {
    fit <- fits[[name]]
    expect_true(fit$converged, label = name)
    expect_identical(fit$status, "converged", label = name)
    expect_identical(fit$iterations, NA_integer_, label = name)
    expect_lte(fit$max_gain, 1e-7 * fit$n, label = name)
    expect_true(is.finite(fit$grad_norm), label = name)
    for (out in list(capture.output(print(fit)), capture.output(print(summary(fit))))) {
      expect_length(grep("^Converged \\(reference engine; largest gain", out), 1L)
    }
  }
})

test_that("the check finds the gain of a moved coefficient and of a missing knot", {
  fit <- convergence_fits()$simulated
  b <- fit$baseline
  grid <- sort(unique(c(fit$baseline$knots, seq(0, max(b$knots), by = 0.25))))
  x <- model.matrix(fit)

  # A coefficient off the maximum: the Newton step's gain is about the
  # likelihood it gives back (the likelihood is nearly quadratic there).
  moved <- fit
  moved$coefficients <- fit$coefficients + 2 * sqrt(diag(vcov(fit)))
  info <- reference_ph_convergence(moved, grid, fit$y$left, fit$y$right, x)
  expect_false(info$converged)
  expect_match(info$status, "^not at the maximum: a Newton step")
  lost <- ref_loglik_of(fit, b$knots, b$logdens) - ref_loglik_of(fit, b$knots, b$logdens,
                                                                   moved$coefficients)
  expect_equal(info$max_gain, lost, tolerance = 0.2)
  text <- convergence_text(info)
  expect_match(text, "^Did not converge: not at the maximum")
  expect_warning(warn_not_converged("lcph", info),
                 "^lcph\\(\\) did not converge: not at the maximum: .* \\(largest gain")

  # An interior knot removed (the log-density made linear across it): the
  # best new knot lies near it; the hat's slope and curvature there are
  # those of the likelihood along it, and raising the log-density by the
  # best height of the hat gains in the order the check predicts.
  j <- which.max(diff(b$knots[-1L]) + diff(b$knots[-length(b$knots)]))  # a well-spaced knot
  drop <- j + 1L
  knots <- b$knots[-drop]
  logdens <- b$logdens[-drop]
  best <- best_new_knot(knots, logdens, !is.null(b$tail), grid, fit$y$left, fit$y$right, x,
                        fit$coefficients)
  expect_gt(best$gain, 1e-3)
  seg <- findInterval(best$at, knots)
  hat <- function(h) {
    kk <- c(knots, best$at)
    o <- order(kk)
    vv <- c(logdens, stats::approx(knots, logdens, best$at)$y + h)
    ref_loglik_of(fit, kk[o], vv[o])
  }
  base <- hat(0)
  eps <- 1e-4
  expect_equal(best$slope, (hat(eps) - hat(-eps)) / (2 * eps), tolerance = 1e-5)
  expect_equal(best$curvature, -(hat(eps) - 2 * base + hat(-eps)) / eps^2, tolerance = 1e-3)
  top <- optimize(function(h) hat(h) - base, c(0, 5), maximum = TRUE)
  expect_gt(top$objective, 0.5 * best$gain)
  expect_lt(top$objective, 2 * best$gain)
  expect_gte(seg, drop - 1L)
  expect_lte(seg, drop)
})

test_that("at the fit no grid point between the knots gains as a new knot", {
  # Brute force over a few grid points: the best hat height is 0 (to the
  # optimiser's precision) and the likelihood cannot rise.
  fit <- convergence_fits()$cosmesis
  b <- fit$baseline
  inside <- unique(c(cosmesis$left, cosmesis$right))
  inside <- sort(inside[is.finite(inside) & inside > b$knots[1L] &
                          inside < b$knots[length(b$knots)] & !inside %in% b$knots])
  base <- ref_loglik_of(fit, b$knots, b$logdens)
  for (at in inside[round(seq(1, length(inside), length.out = 5))]) {
    kk <- c(b$knots, at)
    o <- order(kk)
    gain <- optimize(function(h) {
      ref_loglik_of(fit, kk[o], c(b$logdens, stats::approx(b$knots, b$logdens, at)$y + h)[o]) - base
    }, c(0, 1), maximum = TRUE)$objective
    expect_lte(gain, 1e-7 * fit$n, label = paste("a knot at", at))
  }
})
