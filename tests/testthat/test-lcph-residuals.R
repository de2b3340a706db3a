# residuals(), fitted(), model.frame() and model.matrix() of lcph fits,
# checked against an independent evaluation of the fitted model and, for
# the handling of missing values, against coxph.

mixed <- local({
  d <- methods_data(60, seed = 11)
  # Some exact and right-censored times besides the intervals.
  d$right[1:8] <- d$left[1:8] <- round(d$left[1:8] + 1, 1)
  d$left[d$left == 0 & !is.na(d$right) & d$right > 0][1:2] <- 0
  d
})
fit <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = mixed)

test_that("Cox-Snell and martingale residuals match the fitted cumulative hazard", {
  y <- fit$y
  risk <- exp(fit$linear.predictors)
  h <- function(t) risk * -log(pmax(ref_baseline_survival(fit$baseline, t), 0))
  hl <- h(y$left)
  hr <- h(y$right)
  exact <- y$left == y$right
  censored <- y$right == Inf
  # Expected standard exponential within [hl, hr], by numerical integration.
  expect_exp <- mapply(function(a, b) {
    stats::integrate(function(e) e * exp(-e), a, b)$value / (exp(-a) - exp(-b))
  }, hl[!exact & !censored], hr[!exact & !censored])
  want <- unname(hl)
  want[!exact & !censored] <- expect_exp
  cs <- residuals(fit, type = "coxsnell")
  expect_equal(unname(cs), want, tolerance = 1e-6)
  expect_equal(names(cs), rownames(mixed))
  expect_equal(unname(residuals(fit)), as.numeric(!censored) - want, tolerance = 1e-6)
  expect_true(any(exact) && any(censored) && any(y$left == 0 & !exact))

  m <- residuals(fit, type = "martingale")
  event <- as.numeric(!censored)
  dev <- sign(m) * sqrt(-2 * (m + ifelse(event == 0, 0, event * log(event - m))))
  expect_equal(residuals(fit, type = "deviance"), dev)
})

test_that("an event where the baseline's support ends has cumulative hazard Inf", {
  # The largest time is an exact event that nothing outlives, at covariate
  # 0: the baseline ends there.
  d <- data.frame(time = c(0.5, 1, 1.5, 2.2, 3, 0.8, 1.9), status = c(1, 1, 0, 1, 1, 1, 0),
                  x = c(1, 0, 1, 0, 0, 1, 1))
  f <- lcph(Surv(time, status) ~ x, data = d)
  expect_null(f$baseline$tail)
  top <- which.max(d$time)
  cs <- residuals(f, type = "coxsnell")
  m <- residuals(f, type = "martingale")
  dev <- residuals(f, type = "deviance")
  expect_identical(unname(c(cs[top], m[top], dev[top])), c(Inf, -Inf, -Inf))
  expect_false(anyNA(dev))
  event <- d$status[-top]
  want <- sign(m[-top]) * sqrt(-2 * (m[-top] + ifelse(event == 0, 0, event * log(event - m[-top]))))
  expect_equal(dev[-top], want)
})

test_that("interval Cox-Snell residuals bracket the point residuals", {
  iv <- residuals(fit, type = "coxsnell", interval = TRUE)
  cs <- residuals(fit, type = "coxsnell")
  expect_equal(colnames(iv), c("lower", "upper"))
  expect_true(all(iv[, "lower"] <= cs + 1e-12 & cs <= iv[, "upper"] + 1e-12))
  exact <- fit$y$left == fit$y$right
  expect_equal(iv[exact, "lower"], iv[exact, "upper"])
  expect_true(all(iv[fit$y$right == Inf, "upper"] == Inf))
  expect_equal(unname(iv[fit$y$left == 0, "lower"]), rep(0, sum(fit$y$left == 0)))
  expect_error(residuals(fit, type = "martingale", interval = TRUE), "coxsnell")
  # Types named by the argument; coxph's types that have no counterpart are
  # said to be unavailable; abbreviations still match.
  bad_type <- list(
    list(quote(residuals(fit, type = "schoenfeld")),
         "^Schoenfeld residuals \\(type = \"schoenfeld\" in coxph\\) are not available.*`type` must be one of \"martingale\", \"coxsnell\", \"deviance\"$"),
    list(quote(residuals(fit, type = "dfbetas")), "^dfbeta residuals .* not available"),
    list(quote(residuals(fit, type = "pearson")),
         "^`type` must be one of \"martingale\", \"coxsnell\", \"deviance\", not \"pearson\"$"),
    list(quote(residuals(fit, type = c("coxsnell", "deviance"))), "^`type` must be one of"),
    list(quote(residuals(fit, type = NA_character_)), "^`type` must be one of"),
    list(quote(fitted(fit, type = "expected")),
         "^`type` must be one of \"lp\", \"risk\", \"median\", not \"expected\"$"))
  for (case in bad_type) expect_error(eval(case[[1L]]), case[[2L]], label = deparse(case[[1L]]))
  expect_equal(residuals(fit, type = "dev"), residuals(fit, type = "deviance"))
  expect_equal(fitted(fit, type = "med"), fitted(fit, type = "median"))
  expect_error(residuals(fit, weighted = TRUE), "got `weighted` it does not use")
  expect_error(fitted(fit, collapse = no_such_object), "got `collapse` it does not use")
})

test_that("fitted values are the linear predictors, risks and medians", {
  expect_equal(fitted(fit), fit$linear.predictors)
  expect_equal(fitted(fit, type = "risk"), exp(fit$linear.predictors))
  med <- fitted(fit, type = "median")
  s0 <- ref_baseline_survival(fit$baseline, med)
  expect_equal(unname(s0^exp(fit$linear.predictors)), rep(0.5, length(med)), tolerance = 1e-6)
})

test_that("na.exclude pads residuals and fitted values as coxph does", {
  # Right-censored times, which coxph takes too.
  d <- mixed
  d$time <- ifelse(is.na(d$right), d$left, (d$left + d$right) / 2)
  d$status <- as.numeric(!is.na(d$right))
  d$x1[c(3, 10)] <- NA
  d$x2[17] <- NA
  ex <- lcph(Surv(time, status) ~ x1 + x2, data = d, na.action = na.exclude)
  om <- lcph(Surv(time, status) ~ x1 + x2, data = d)
  cx <- survival::coxph(Surv(time, status) ~ x1 + x2, data = d, na.action = na.exclude)
  ref <- residuals(cx)
  for (type in c("martingale", "coxsnell", "deviance")) {
    r <- residuals(ex, type = type)
    expect_length(r, nrow(d))
    expect_equal(which(is.na(r)), which(is.na(ref)), info = type)
    expect_equal(names(r), names(ref), info = type)
    expect_equal(r[!is.na(r)], residuals(om, type = type), info = type)
    expect_length(residuals(om, type = type), nrow(d) - 3L)
  }
  iv <- residuals(ex, type = "coxsnell", interval = TRUE)
  expect_equal(nrow(iv), nrow(d))
  expect_equal(unname(which(is.na(iv[, "lower"]))), c(3L, 10L, 17L))
  for (type in c("lp", "risk", "median")) {
    f <- fitted(ex, type = type)
    expect_length(f, nrow(d))
    expect_equal(unname(which(is.na(f))), c(3L, 10L, 17L), info = type)
    expect_equal(f[!is.na(f)], fitted(om, type = type), info = type)
  }
})

test_that("model.frame and model.matrix return the fit's data and covariates", {
  d <- methods_data(50, seed = 5)
  d$x1[4] <- NA
  f <- lcph(Surv(left, right, type = "interval2") ~ x1 + g + x1:x2, data = d)
  mf <- model.frame(f)
  expect_equal(nrow(mf), 49L)
  expect_identical(mf, f$model)
  mm <- model.matrix(f)
  ref <- stats::model.matrix(~ x1 + g + x1:x2, data = d[-4, ])
  expect_equal(mm, ref[, -1L], ignore_attr = TRUE)
  expect_equal(colnames(mm), names(coef(f)))
  expect_equal(attr(mm, "assign"), attr(ref, "assign")[-1L])
  expect_equal(drop(mm %*% coef(f)), f$linear.predictors)
  # New data: the fit's factor levels, rows with missing values kept.
  nd <- data.frame(x1 = c(1, NA), x2 = c(0, 1), g = c("c", "a"))
  mn <- model.matrix(f, data = nd)
  expect_equal(colnames(mn), names(coef(f)))
  expect_equal(unname(mn[1L, ]), c(1, 0, 1, 0))
  expect_true(all(is.na(mn[2L, c("x1", "x1:x2")])))
  expect_error(model.matrix(f, data = data.frame(x1 = 1, x2 = 0, g = "z")),
               "`data` does not fit the model")
  expect_error(model.matrix(f, contrasts = NULL), "does not use")
})
