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

test_that("fits with a calendar year or a shifted age reach a certified maximum", {
  # (The rows of bench/fuzz/run_far_covariates.R.)
  lung <- na.omit(survival::lung[, c("time", "status", "age", "sex", "ph.ecog", "wt.loss",
                                     "meal.cal")])
  set.seed(1)
  lung$year <- sample(1990:2010, nrow(lung), TRUE)
  # The climb moves the year's coefficient negative: the baseline's survival
  # at the data's times then lies far below the range of doubles.
  for (f in list(Surv(time, status) ~ year + age, Surv(time, status) ~ I(age + 1e6))) {
    expect_no_warning(fit <- lcph(f, data = lung))
    expect_true(fit$converged)
    expect_identical(fit$status, "converged")
    expect_lt(min(fit$baseline$logdens), -745)
    expect_equal(fit$loglik, ref_lcph_loglik(fit), tolerance = 1e-8)
  }
})

test_that("a fit whose maximum lies beyond double precision stops short and says why", {
  # colon's age + 1e6: the climb needs log survivals of -1e5 and below at the
  # data with the coefficient still moving; double precision runs out first.
  col <- survival::colon[survival::colon$etype == 2, ]
  col <- na.omit(col[, c("time", "status", "age")])
  col$age1e6 <- col$age + 1e6
  # (It also warns that its information is not positive definite.)
  warned <- character()
  fit <- withCallingHandlers(lcph(Surv(time, status) ~ age1e6, data = col), warning = function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_true(any(grepl("age1e6 \\(1000018 to 1000085\\) is far from 0 against its spread",
                        warned)))
  expect_false(fit$converged)
  expect_match(fit$status, "^stalled")
  expect_equal(fit$loglik, ref_lcph_loglik(fit), tolerance = 1e-8)
  ok <- lcph(Surv(time, status) ~ age, data = col)
  expect_true(ok$converged)
  expect_no_match(ok$status, "far from 0")
})

test_that("a score 20-100 with a strong effect reaches a certified maximum", {
  # As bench/far_scores.R's seed 1: the baseline at score 0 falls more than
  # 1,000 log units over the data; the fit used to stop "stalled" 0.31 lower.
  set.seed(1)
  n <- 60
  score <- round(runif(n, 20, 100) / 10) * 10
  group <- rbinom(n, 1, 0.5)
  time <- 900 * (-log(runif(n)) / exp(-0.1 * score + 0.8 * group + 5))^(1 / 1.3)
  cens <- runif(n, 200, 3000)
  d <- data.frame(time = pmax(1, round(pmin(time, cens))), delta = as.integer(time <= cens),
                  score = score, group = group)
  fit <- lcph(Surv(time, delta) ~ score + group, data = d)
  expect_true(fit$converged)
  expect_lt(min(fit$baseline$logdens), -1000)
  expect_equal(fit$loglik, ref_lcph_loglik(fit), tolerance = 1e-8)
  expect_gt(fit$loglik, -212.5)
  expect_gt(fit$loglik, lcph(Surv(time, delta) ~ 1, data = d)$loglik)
})

test_that("with a covariate far from 0 on the positive side the reported log-likelihood is that of the fit", {
  # Calendar years put nu = exp(x'beta) near 1e13 and the baseline's survival
  # at the data within 1e-11 of 1: nu log S needs log S to its last digits.
  set.seed(1)
  year <- sample(1990:2000, 200, TRUE)
  d <- data.frame(time = rexp(200, exp(0.1 * (year - 1995))), status = 1, year = year)
  col <- survival::colon[survival::colon$etype == 2, ]
  col <- na.omit(col[, c("time", "status", "age")])
  col$age1e4 <- col$age + 1e4
  cases <- list(list(Surv(time, status) ~ year, d, "year"),
                list(Surv(time, status) ~ age1e4, col, "age1e4"))
  for (case in cases) {
    warned <- character()
    fit <- withCallingHandlers(lcph(case[[1]], data = case[[2]]), warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    expect_gt(min(fit$linear.predictors), 19)
    expect_equal(fit$loglik, ref_lcph_loglik(fit), tolerance = 1e-10, info = case[[3]])
    if (!fit$converged)
      expect_true(any(grepl(paste(case[[3]], "\\(.*\\) is far from 0"), warned)), info = case[[3]])
  }
})
