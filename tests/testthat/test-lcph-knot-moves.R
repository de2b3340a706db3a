# Knot-position moves of the reference fit must keep the baseline concave:
# a move that left a neighbouring knot below the chord of its neighbours
# had that knot dropped later without its segment being re-drawn, and the
# fit then stopped below its maximum with the coefficients' score not 0.

baseline_slopes <- function(fit) diff(fit$baseline$logdens) / diff(fit$baseline$knots)

test_that("on a fine grid the knot moves keep the fit concave and at its maximum", {
  withr::local_options(tarvemix.engine = "reference")
  cases <- list(
    list(seed = 11, n = 150, resolution = 800),
    list(seed = 11, n = 150, resolution = 400),
    list(seed = 101, n = 300, resolution = 200))
  for (cs in cases) {
    label <- paste("seed", cs$seed, "resolution", cs$resolution)
    set.seed(cs$seed)
    d <- sim_ph(cs$n)
    fit <- suppressWarnings(lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d,
                                 resolution = cs$resolution))
    expect_lt(abs(ref_lcph_loglik(fit) - fit$loglik), 1e-8 * abs(fit$loglik), label = label)
    s <- baseline_slopes(fit)
    expect_true(all(diff(s) <= 1e-8 * pmax(1, abs(s[-1L]))), label = label)
    # With the baseline held, the coefficients are at their maximum: a
    # Newton step over them alone gains nothing measurable.
    x <- stats::model.matrix(~ x1 + x2, d)[, -1L]
    r <- lcph_loglik_derivs(fit$baseline$knots, fit$baseline$logdens,
                            !is.null(fit$baseline$tail), fit$y$left, fit$y$right, x, coef(fit))
    expect_lt(max(abs(r$gradient[1:2])), 1e-3, label = label)
    # Never below the fit on the coarse default grid by more than rounding
    # of the convergence test.
    coarse <- suppressWarnings(lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d))
    expect_gt(fit$loglik, coarse$loglik - 1e-3, label = label)
  }
})
