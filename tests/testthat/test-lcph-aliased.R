# Aliased covariates get NA coefficients and the fit goes on, as in coxph;
# a covariate whose likelihood is monotone gets a warning that its
# coefficient may be infinite.

base <- methods_data(70, seed = 7)
surv_formula <- function(rhs) {
  stats::as.formula(paste('Surv(left, right, type = "interval2") ~', rhs))
}

test_that("aliased columns are NA and the rest is the fit without them", {
  cases <- list(
    list(what = "collinear", rhs = "x1 + x2 + x4", data = transform(base, x4 = 2 * x1 - x2),
         na = "x4", without = "x1 + x2", warning = "`x4` is collinear"),
    list(what = "collinear with the baseline", rhs = "x2 + x4",
         data = transform(base, x4 = 1 - x2), na = "x4", without = "x2",
         warning = "`x4` is collinear"),
    list(what = "constant", rhs = "x1 + x5", data = transform(base, x5 = 2), na = "x5",
         without = "x1", warning = "`x5` is constant \\(2\\)"),
    list(what = "constant in the subset", rhs = "x1 + x2",
         data = base[base$x2 == 1, ], na = "x2", without = "x1", warning = "`x2` is constant")
  )
  for (case in cases) {
    expect_warning(f <- lcph(surv_formula(case$rhs), data = case$data), case$warning,
                   info = case$what)
    ref <- lcph(surv_formula(case$without), data = case$data)
    cf <- coef(f)
    expect_equal(names(cf)[is.na(cf)], case$na, info = case$what)
    expect_equal(cf[!is.na(cf)], coef(ref), info = case$what)
    expect_equal(f$loglik, ref$loglik, info = case$what)
    v <- vcov(f)
    expect_true(all(is.na(v[case$na, ])) && all(is.na(v[, case$na])), info = case$what)
    expect_equal(v[!is.na(cf), !is.na(cf), drop = FALSE], vcov(ref), info = case$what)
    expect_equal(f$linear.predictors, ref$linear.predictors, info = case$what)
    # Counts and tests use the estimated coefficients only.
    expect_equal(attr(logLik(f), "df"), attr(logLik(ref), "df"), info = case$what)
    expect_equal(summary(f)$logtest, summary(ref)$logtest, info = case$what)
    expect_equal(summary(f)$waldtest, summary(ref)$waldtest, info = case$what)
  }
})

test_that("predictions, bands and the bootstrap leave aliased coefficients out", {
  d <- transform(base, x4 = 2 * x1 - x2)
  # formulas written here, where the bootstrap finds `d` again
  expect_warning(f <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2 + x4, data = d),
                 "collinear")
  ref <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d)
  nd <- data.frame(x1 = c(0, 1), x2 = c(1, -0.5), x4 = c(3, 7))
  for (type in c("lp", "risk", "survival", "quantile")) {
    args <- list(nd, type = type, se.fit = TRUE, interval = "confidence")
    if (type == "survival") args$times <- c(2, 5)
    if (type == "quantile") args$p <- c(0.3, 0.6)
    got <- do.call(predict, c(list(f), args))
    want <- do.call(predict, c(list(ref), args))
    expect_true(all(is.finite(unlist(got))), info = type)
    expect_equal(got, want, info = type)
  }
  # the fit's own rows, without newdata
  expect_equal(predict(f, type = "survival", times = 3, se.fit = TRUE),
               predict(ref, type = "survival", times = 3, se.fit = TRUE))
  # The refits of resamples keep the column aliased; its coefficient stays
  # NA and the others are bootstrapped as without it.
  bf <- suppressWarnings(lcboot(f, B = 5, times = 3, seed = 11L))
  br <- lcboot(ref, B = 5, times = 3, seed = 11L)
  expect_equal(bf$failed, 0L)
  expect_true(all(is.na(bf$replicates[, "x4"])))
  expect_true(is.na(bf$se[["x4"]]) && is.na(bf$lower[["x4"]]) && is.na(bf$info_se[["x4"]]))
  keep <- c("x1", "x2", "S(3)")
  expect_equal(bf$replicates[, keep], br$replicates[, keep])
  expect_equal(bf$info_se[keep], br$info_se[keep])
  expect_output(print(bf), "x4")
})

test_that("an interaction with an empty cell is NA as in coxph", {
  d <- base
  d$h <- factor(ifelse(d$x1 > 0, "hi", "lo"))
  d$g[d$h == "hi" & d$g == "c"] <- "b"  # no subject with h = hi and g = c
  d$time <- ifelse(is.na(d$right), d$left, d$left + 1)
  d$status <- as.numeric(!is.na(d$right))
  expect_warning(f <- lcph(Surv(time, status) ~ g * h, data = d), "collinear")
  cx <- suppressWarnings(survival::coxph(Surv(time, status) ~ g * h, data = d))
  expect_equal(names(coef(f)), names(coef(cx)))
  expect_equal(names(coef(f))[is.na(coef(f))], names(coef(cx))[is.na(coef(cx))])
  expect_true(all(is.finite(coef(f)[!is.na(coef(f))])))
  # The methods go on: printing, prediction for new data, residuals.
  expect_output(print(f), "NA")
  nd <- data.frame(g = "c", h = "lo")
  lp <- sum(coef(f)[c("gc", "hlo")])
  expect_equal(plc(5, f, newdata = nd), 1 - ref_baseline_survival(f$baseline, 5)^exp(lp),
               tolerance = 1e-6)
  expect_length(residuals(f), nrow(d))
})

test_that("every column aliased leaves the baseline fit", {
  expect_warning(f <- lcph(surv_formula("x5"), data = transform(base, x5 = 1)), "constant")
  ref <- lcph(surv_formula("1"), data = base)
  expect_true(is.na(coef(f)))
  expect_equal(f$loglik, ref$loglik)
  expect_equal(f$baseline, ref$baseline)
})

monotone_warnings <- function(expr) {
  seen <- character()
  withCallingHandlers(expr, warning = function(w) {
    seen <<- c(seen, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  grep("may be infinite", seen, value = TRUE)
}

test_that("a separating covariate warns that its coefficient may be infinite", {
  set.seed(1)
  n <- 60
  x <- rbinom(n, 1, 0.5)
  t <- ifelse(x == 1, runif(n, 0, 1), runif(n, 1.5, 3))
  sep <- data.frame(t, x, st = 1, z = rnorm(n), left = floor(t * 2) / 2)
  sep$right <- sep$left + 0.5
  # Exact times (the log-concave baseline keeps the estimate finite, but
  # the data say nothing about its size) and intervals (the log-likelihood
  # still rises as the coefficient grows).
  w <- monotone_warnings(lcph(Surv(t, st) ~ x + z, data = sep))
  expect_length(w, 1L)
  expect_match(w, "coefficient of `x`")
  w <- monotone_warnings(lcph(Surv(left, right, type = "interval2") ~ x, data = sep))
  expect_length(w, 1L)
  expect_match(w, "coefficient of `x`")
  # Ordinary data: no such warning, also where the baseline ends on a
  # constraint (the fits of veteran and ovarian).
  for (seed in 1:3) {
    d <- methods_data(80, seed = seed)
    expect_length(monotone_warnings(lcph(surv_formula("x1 + x2 + g"), data = d)), 0L)
  }
  expect_length(monotone_warnings(lcph(Surv(time, status) ~ trt + karno + celltype,
                                       data = survival::veteran)), 0L)
  expect_length(monotone_warnings(lcph(Surv(futime, fustat) ~ age + rx,
                                       data = survival::ovarian)), 0L)
})

test_that("separation is a complete ordering of the comparable pairs", {
  cases <- list(
    # v, left, right, separates
    list(v = c(1, 1, 0, 0), left = c(1, 2, 3, 4), right = c(1, 2, 3, 4), want = TRUE),
    list(v = c(0, 0, 1, 1), left = c(1, 2, 3, 4), right = c(1, 2, 3, 4), want = TRUE),
    list(v = c(1, 0, 1, 0), left = c(1, 2, 3, 4), right = c(1, 2, 3, 4), want = FALSE),
    # Overlapping intervals are not comparable: one ordered pair suffices.
    list(v = c(1, 0, 0), left = c(0, 2, 1), right = c(2, 3, 4), want = TRUE),
    # A right-censored time before an event says nothing.
    list(v = c(0, 1, 0), left = c(1, 2, 3), right = c(Inf, 2, 3), want = TRUE),
    list(v = c(0, 1, 0), left = c(1, 2, 3), right = c(1, 2, 3), want = FALSE),
    # Tied exact times are not ordered; constant values never separate.
    list(v = c(1, 0), left = c(2, 2), right = c(2, 2), want = FALSE),
    list(v = c(1, 1, 1), left = c(1, 2, 3), right = c(1, 2, 3), want = FALSE)
  )
  for (i in seq_along(cases)) {
    c <- cases[[i]]
    expect_identical(separates(c$v, c$left, c$right), c$want, info = i)
  }
})
