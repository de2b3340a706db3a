# The likelihood-ratio test compares the fit with the maximum of the model
# without covariates. Where nothing is right-censored and the largest time
# is exact, that maximum has its support ending at the largest time; the
# fit with covariates needs a tail beyond it, but its null value is still
# the baseline-only maximum, which lcph(y ~ 1) reports.
test_that("the null log-likelihood is the baseline-only maximum also when its support is bounded", {
  # The reference engine's grid fit; the Newton engine fits both models with
  # the tail continuing the last segment (test-newton-ends.R).
  withr::local_options(tarvemix.engine = "reference")
  set.seed(7)
  exact <- sim_ph(200, exact = TRUE)
  set.seed(8)
  mixed <- sim_ph(200)
  mixed$right[is.na(mixed$right)] <- mixed$left[is.na(mixed$right)]  # no right-censoring
  top <- which.max(mixed$right)
  mixed$left[top] <- mixed$right[top]  # the largest time is exact
  for (d in list(exact, mixed)) {
    # Nothing outlives the largest event: lcph warns that the likelihood has
    # no maximum; the nesting of the returned fit is what is tested here.
    fit <- without_no_maximum_warning(lcph(Surv(left, right, type = "interval2") ~ x1 + x2,
                                           data = d))
    null <- lcph(Surv(left, right, type = "interval2") ~ 1, data = d)
    expect_null(null$baseline$tail)
    expect_equal(fit$loglik_null, null$loglik, tolerance = 1e-10)
    expect_lt(abs(ref_lcph_loglik(null) - null$loglik), 1e-8 * abs(null$loglik))
    expect_gt(fit$loglik, fit$loglik_null)
    expect_equal(summary(fit)$logtest[["test"]], 2 * (fit$loglik - null$loglik))
  }
})

# A bootstrap resample of the cosmesis data whose baseline-only fit moves its
# left end down by many small steps: carried on by growing steps, it reaches
# the maximum of lcph(y ~ 1) instead of the iteration limit.
test_that("the baseline-only start carries on an end that crawls", {
  data(cosmesis, package = "tarvemix", envir = environment())
  set.seed(477)
  d <- cosmesis[sample(nrow(cosmesis), replace = TRUE), ]
  fit <- lcph(Surv(left, right, type = "interval2") ~ treatment, data = d)
  null <- lcph(Surv(left, right, type = "interval2") ~ 1, data = d)
  expect_true(fit$converged)
  expect_true(null$converged)
  expect_lt(abs(fit$loglik_null - null$loglik), 1e-7)
  expect_gte(fit$loglik, fit$loglik_null)
})
