# Covariates far from 0 against their spread (calendar years, a shifted
# age): the fit's status names them when the fit stops short.

test_that("only covariates whose range is small against their size count as far from 0", {
  set.seed(3)
  age <- round(runif(50, 40, 80))
  x <- cbind(year = sample(1990:2010, 50, TRUE), age = age, shifted = age + 1e6,
             sex12 = sample(1:2, 50, TRUE), date = 10957 + sample(0:3000, 50, TRUE),
             days = age * 365.25, centred = age - 60, constant = rep(5, 50))
  expect_identical(far_from_zero_columns(x), c("year", "shifted"))
  status <- far_from_zero_status("stalled: no ascent step", x)
  expect_match(status, "^stalled: no ascent step; year \\(19[0-9]+ to 20[0-9]+\\), shifted ")
  expect_match(status, "are far from 0 against their spread")
  expect_identical(far_from_zero_status("iteration limit", x[, c("age", "sex12")]),
                   "iteration limit")
})

test_that("a fit with a calendar year that stops short says why, at a log-likelihood the evaluator confirms", {
  lung <- na.omit(survival::lung[, c("time", "status", "age")])
  set.seed(1)
  lung$year <- sample(1990:2010, nrow(lung), TRUE)
  expect_warning(fit <- lcph(Surv(time, status) ~ year + age, data = lung),
                 "year \\(1990 to 2010\\) is far from 0 against its spread")
  expect_false(fit$converged)
  expect_match(fit$status, "^stalled")
  expect_equal(fit$loglik, ref_lcph_loglik(fit), tolerance = 1e-8)
  # Not the age column, nor a fit that converges.
  expect_no_match(fit$status, "age \\(")
  ok <- lcph(Surv(time, status) ~ I(year - 2000) + age, data = lung)
  expect_true(ok$converged)
  expect_identical(ok$status, "converged")
})
