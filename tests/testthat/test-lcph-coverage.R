# Slow: 200 simulated data sets of 300 observations. Run with
# TARVEMIX_SLOW_TESTS=true.

test_that("Wald 95% intervals cover the true coefficients 90-98% of the time", {
  skip_if_not(identical(Sys.getenv("TARVEMIX_SLOW_TESTS"), "true"),
              "slow coverage study: set TARVEMIX_SLOW_TESTS=true")
  res <- coverage_study(reps = 200L, n = 300L, seed = 42L)
  message("coverage: ", paste(names(res$coverage), format(res$coverage), collapse = ", "),
          " (counting fits without standard errors as misses: ",
          paste(format(res$coverage_counting_failures), collapse = ", "), "); ",
          res$failed, " of 200 fits without standard errors; mean se: ",
          paste(format(res$mean_se, digits = 3), collapse = ", "),
          "; sd of estimates: ", paste(format(res$sd_estimate, digits = 3), collapse = ", "),
          "; mean estimates: ", paste(format(res$mean_estimate, digits = 3), collapse = ", "))
  # A fit whose observed information is not positive definite reports NA
  # standard errors; that must stay rare.
  expect_lte(res$failed, 10L)
  expect_true(all(res$coverage >= 0.90 & res$coverage <= 0.98))
})
