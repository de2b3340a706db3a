# Slow: 200 simulated data sets of 300 observations. Run with
# TARVEMIX_SLOW_TESTS=true.

test_that("Wald 95% intervals cover the true coefficients 90-98% of the time", {
  skip_if_not(identical(Sys.getenv("TARVEMIX_SLOW_TESTS"), "true"),
              "slow coverage study: set TARVEMIX_SLOW_TESTS=true")
  res <- coverage_study(reps = 200L, n = 300L, seed = 42L)
  message("coverage: ", paste(names(res$coverage), format(res$coverage), collapse = ", "),
          "; mean se: ", paste(format(res$mean_se, digits = 3), collapse = ", "),
          "; sd of estimates: ", paste(format(res$sd_estimate, digits = 3), collapse = ", "))
  expect_identical(unname(res$failed), c(0, 0))
  expect_true(all(res$coverage >= 0.90 & res$coverage <= 0.98))
})
