# End-to-end fits of the proportional-hazards model with a log-concave
# baseline.

surv_interval <- function(d) survival::Surv(d$left, d$right, type = "interval2")

test_that("simulated data: coefficients within 0.15 of the truth at n = 500", {
  set.seed(20240611)
  d <- sim_ph(500)
  fit <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d)
  expect_named(coef(fit), c("x1", "x2"))
  expect_lt(max(abs(coef(fit) - c(0.7, -0.5))), 0.15)
  se <- sqrt(diag(vcov(fit)))
  expect_true(all(is.finite(se) & se > 0))
  # The baseline at covariates 0 is Weibull(1.5, 10): compare survival.
  times <- c(2, 5, 10, 15)
  s0 <- predict(fit, data.frame(x1 = 0, x2 = 0), type = "survival", times = times)
  expect_lt(max(abs(s0 - exp(-(times / 10)^1.5))), 0.06)
})

test_that("exact, uncensored data: close to coxph", {
  set.seed(7)
  d <- sim_ph(300, exact = TRUE)
  # Uncensored: the largest event has no survivor, and lcph warns that the
  # likelihood has no maximum; the local maximum it returns is compared.
  fit <- without_no_maximum_warning(lcph(Surv(time) ~ x1 + x2, data = d))
  cox <- survival::coxph(Surv(time) ~ x1 + x2, data = d)
  expect_identical(sign(coef(fit)), sign(coef(cox)))
  expect_true(all(abs(coef(fit) - coef(cox)) < 2 * sqrt(diag(vcov(cox)))))
  # Standard errors of the same size as the partial likelihood's.
  ratio <- sqrt(diag(vcov(fit))) / sqrt(diag(vcov(cox)))
  expect_true(all(ratio > 0.7 & ratio < 1.3))
})

test_that("cosmesis by treatment: the known effect of chemotherapy", {
  fit <- lcph(Surv(left, right, type = "interval2") ~ treatment, data = cosmesis)
  expect_s3_class(fit, "lcph")
  expect_named(coef(fit), "treatmentRCT")
  # Finkelstein (1986) estimates 0.79 (se 0.29) with an unrestricted
  # baseline; a log-concave one should be close.
  expect_lt(abs(coef(fit) - 0.79), 0.25)
  expect_equal(dimnames(vcov(fit)), list("treatmentRCT", "treatmentRCT"))
  se <- sqrt(vcov(fit)[1L, 1L])
  expect_gt(se, 0.15)
  expect_lt(se, 0.5)
  expect_identical(nobs(fit), 95L)
  ll <- logLik(fit)
  expect_identical(attr(ll, "df"), 1L + length(fit$baseline$knots))
  expect_equal(AIC(fit), -2 * fit$loglik + 2 * attr(ll, "df"))
  expect_equal(BIC(fit), -2 * fit$loglik + log(95) * attr(ll, "df"))
  ci <- confint(fit, level = 0.9)
  expect_equal(unname(ci[1L, ]), unname(coef(fit) + c(-1, 1) * qnorm(0.95) * se))
  expect_identical(colnames(ci), c("5 %", "95 %"))
  # The fit improves on the start without covariates.
  expect_gt(fit$loglik, fit$loglik_null)
  knots <- fit$baseline$knots
  expect_false(is.unsorted(knots, strictly = TRUE))
  expect_true(knots[1L] >= 0)
  expect_false(is.null(fit$baseline$tail))
})

test_that("quantile, median and mean of a fit are errors that name what gives them", {
  # The default methods returned list(NULL) for median() and a message about
  # missing values for quantile().
  fit <- lcph(Surv(left, right, type = "interval2") ~ treatment, data = cosmesis)
  for (call in list(quote(median(fit)), quote(quantile(fit, 0.5)), quote(mean(fit)))) {
    expect_error(eval(call), paste0("^", as.character(call[[1L]]), "\\(\\) of an lcph fit: .*",
                                    "predict\\(fit, newdata, type = \"quantile\".*",
                                    "fitted\\(fit, type = \"median\"\\).*qlc\\(p, fit, newdata"))
  }
  # What the message points to gives the medians.
  rct <- data.frame(treatment = "RCT")
  expect_equal(unname(predict(fit, rct, type = "quantile", p = 0.5)[1L, 1L]),
               qlc(0.5, fit, newdata = rct))
})

test_that("print and summary show the coxph-style tables", {
  fit <- lcph(Surv(left, right, type = "interval2") ~ treatment, data = cosmesis)
  out <- capture.output(print(fit))
  expect_true(any(grepl("coef +exp\\(coef\\) +se\\(coef\\) +z +Pr\\(>\\|z\\|\\)", out)))
  expect_true(any(grepl("^treatmentRCT", out)))
  expect_true(any(grepl("n = 95 \\(2 exact, ", out)))
  s <- summary(fit)
  expect_s3_class(s, "summary.lcph")
  expect_equal(unname(s$conf.int[1L, 3:4]), unname(exp(confint(fit)[1L, ])))
  expect_equal(unname(s$conf.int[1L, 2L]), unname(exp(-coef(fit))))
  out <- capture.output(print(s))
  expect_true(any(grepl("exp\\(-coef\\) +lower \\.95 +upper \\.95", out)))
  expect_true(any(grepl("^Wald test", out)))
  expect_true(any(grepl("^Likelihood ratio test", out)))
  expect_false(any(grepl("missingness", out)))
  # Rows that na.action left out are counted, as coxph does.
  holes <- cosmesis
  holes$treatment[c(4, 50)] <- NA
  for (action in list(na.omit, na.exclude)) {
    fh <- lcph(Surv(left, right, type = "interval2") ~ treatment, data = holes,
               na.action = action)
    for (out in list(capture.output(print(fh)), capture.output(print(summary(fh))))) {
      expect_true(any(grepl("n = 93 \\(", out)))
      expect_true(any(grepl("^ +\\(2 observations deleted due to missingness\\)$", out)))
    }
  }
})

test_that("a three-level factor; predict with new data in another level order", {
  set.seed(11)
  n <- 300
  g <- factor(sample(c("lo", "mid", "hi"), n, replace = TRUE), levels = c("lo", "mid", "hi"))
  x2 <- rnorm(n)
  effect <- c(lo = 0, mid = 0.5, hi = 1)[as.character(g)]
  time <- 10 * (rexp(n) / exp(effect + 0.3 * x2))^(1 / 1.5)
  visits <- seq(0, 30, by = 2)
  j <- findInterval(time, visits)
  d <- data.frame(left = visits[j], right = ifelse(j == length(visits), NA, visits[j + 1L]),
                  g = g, x2 = x2)
  fit <- lcph(Surv(left, right, type = "interval2") ~ g + x2, data = d)
  expect_named(coef(fit), c("gmid", "ghi", "x2"))
  expect_lt(max(abs(coef(fit) - c(0.5, 1, 0.3))), 0.3)
  cf <- coef(fit)
  nd <- data.frame(g = factor(c("hi", "lo", "mid"), levels = c("mid", "hi", "lo")),
                   x2 = c(1, -1, 0.5))
  expected <- c(cf[["ghi"]] + cf[["x2"]], -cf[["x2"]], cf[["gmid"]] + 0.5 * cf[["x2"]])
  expect_equal(unname(predict(fit, nd)), expected)
  expect_equal(unname(predict(fit, nd, type = "risk")), exp(expected))
  # Character values work too; a level the fit has not seen does not.
  nd$g <- as.character(nd$g)
  expect_equal(unname(predict(fit, nd)), expected)
  nd$g[1L] <- "max"
  expect_error(predict(fit, nd), "`newdata` does not fit the model")
  # Without new data: the fitted observations.
  expect_equal(predict(fit), fit$linear.predictors)
  expect_length(predict(fit), n)
})

test_that("predicted survival falls in time, lies in [0, 1], is the baseline at lp 0", {
  set.seed(5)
  d <- sim_ph(300)
  fit <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d)
  times <- c(0, 0.5, 1, 2, 4, 8, 16, 32, 64, 200)
  nd <- data.frame(x1 = c(0, 1, 1, 0), x2 = c(0, -2, 2, 1))
  s <- predict(fit, nd, type = "survival", times = times)
  expect_identical(dim(s), c(4L, length(times)))
  expect_true(all(s >= 0 & s <= 1))
  expect_true(all(apply(s, 1L, function(r) all(diff(r) <= 0))))
  expect_true(all(s[, 1L] == 1))
  # At lp = 0: one minus the integral of the baseline density, computed
  # here from the knots and the tail directly.
  b <- fit$baseline
  f0 <- function(t) {
    k <- length(b$knots)
    out <- exp(stats::approx(b$knots, b$logdens, xout = t, rule = 1)$y)
    out[is.na(out)] <- 0
    if (!is.null(b$tail)) {
      beyond <- t > b$knots[k]
      out[beyond] <- exp(b$logdens[k] - b$tail$rate * (t[beyond] - b$knots[k]))
    }
    out
  }
  # Integrate piece by piece between the kinks, where f0 is smooth.
  s0 <- sapply(times, function(t) {
    cuts <- sort(unique(c(0, b$knots[b$knots < t], t)))
    pieces <- vapply(seq_len(length(cuts) - 1L), function(i) {
      stats::integrate(f0, cuts[i], cuts[i + 1L], rel.tol = 1e-10)$value
    }, numeric(1))
    1 - sum(pieces)
  })
  expect_equal(unname(s[1L, ]), s0, tolerance = 1e-6)
  # Quantiles invert the survival function.
  q <- predict(fit, nd, type = "quantile", p = c(0.25, 0.5, 0.75))
  for (i in seq_len(nrow(nd))) {
    back <- predict(fit, nd[i, ], type = "survival", times = q[i, ])
    expect_equal(unname(back[1L, ]), 1 - c(0.25, 0.5, 0.75), tolerance = 1e-8)
  }
  expect_error(predict(fit, nd, type = "survival"), "`times` is missing")
  expect_error(predict(fit, nd, type = "survival", times = -1), "below 0")
  expect_error(predict(fit, nd, type = "quantile", p = 1.5), "probabilities")
})

test_that("~ 1 is a baseline-only fit that agrees with lcfit", {
  fit <- lcph(Surv(left, right, type = "interval2") ~ 1, data = cosmesis)
  uni <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis)
  expect_length(coef(fit), 0L)
  expect_identical(dim(vcov(fit)), c(0L, 0L))
  expect_equal(fit$loglik, uni$loglik, tolerance = 1e-3)
  times <- c(5, 10, 20, 30, 40, 50)
  s <- predict(fit, data.frame(row = 1), type = "survival", times = times)
  expect_lt(max(abs(s[1L, ] - plc(times, uni, lower.tail = FALSE))), 0.01)
  expect_true(any(grepl("baseline only", capture.output(print(fit)))))
  expect_identical(attr(logLik(fit), "df"), length(fit$baseline$knots))
})

test_that("moveKnots off keeps every knot on the grid; on does no worse", {
  set.seed(9)
  d <- sim_ph(200)
  off <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d, moveKnots = FALSE,
              engine = "reference")
  on <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d, moveKnots = TRUE,
             engine = "reference")
  grid <- lcph_grid(off$y$left, off$y$right, 25)
  expect_true(all(off$baseline$knots %in% grid))
  expect_gt(on$loglik, off$loglik - 1e-6)
  expect_lt(max(abs(coef(on) - coef(off))), 0.05)
})

test_that("plot draws baseline, per-row curves and Turnbull overlays", {
  fit <- lcph(Surv(left, right, type = "interval2") ~ treatment, data = cosmesis)
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_invisible(plot(fit))
  expect_invisible(plot(fit, newdata = data.frame(treatment = c("RT", "RCT")),
                        turnbull = "treatment"))
  expect_invisible(plot(fit, turnbull = "treatment"))
  expect_error(plot(fit, turnbull = "age"), "`turnbull` must name one variable")
})

test_that("plot groups by a variable the model holds through factor(), and takes ylim", {
  d <- methods_data(80, seed = 3)
  numeric_fit <- lcph(Surv(left, right, type = "interval2") ~ x2, data = d)
  factor_fit <- lcph(Surv(left, right, type = "interval2") ~ factor(x2), data = d)
  expect_equal(unname(coef(factor_fit)), unname(coef(numeric_fit)))
  # The same curves and Turnbull steps, one pair per value of x2.
  by_numeric <- drawn_plot(plot(numeric_fit, turnbull = "x2"))
  by_factor <- drawn_plot(plot(factor_fit, turnbull = "x2"))
  expect_length(by_factor$lines, 4L)
  expect_equal(by_factor$lines, by_numeric$lines, tolerance = 1e-8)
  # Each Turnbull step function is that of its group's observations alone.
  steps <- by_factor$lines[[1L]]
  group <- d[d$x2 == 0, ]
  km <- survival::survfit(Surv(left, right, type = "interval2") ~ 1, data = group)
  expect_equal(steps$y, c(1, km$surv))
  nd <- drawn_plot(plot(factor_fit, newdata = data.frame(x2 = 1), turnbull = "x2"))
  # (its time range is that of its own curve, so only the steps compare)
  expect_length(nd$lines, 2L)
  expect_equal(nd$lines[[1L]], by_factor$lines[[2L]], tolerance = 1e-8)
  # A transformation other than a conversion cannot be grouped by.
  logged <- lcph(Surv(left, right, type = "interval2") ~ log(x3 + 5), data = d)
  expect_error(plot(logged, turnbull = "x3"), "holds x3 only through a transformation")

  window <- drawn_plot(plot(numeric_fit, ylim = c(0.25, 1), xlim = c(0, 20)))
  expect_equal(window$ylim, c(0.25, 1))
  expect_equal(window$xlim, c(0, 20))
  expect_equal(drawn_plot(plot(numeric_fit))$ylim, c(0, 1))
  # Logarithmic axes start above 0, without R's warning about the limits.
  warned <- character()
  logged_axes <- withCallingHandlers(drawn_plot(plot(numeric_fit, log = "xy")),
    warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_identical(warned, character())
  drawn <- unlist(lapply(logged_axes$lines, `[[`, "y"))
  expect_equal(logged_axes$ylim, c(max(min(drawn[drawn > 0]), 1e-3), 1))
  knots <- numeric_fit$baseline$knots
  expect_gt(logged_axes$xlim[1L], 0)
  expect_lte(logged_axes$xlim[1L], min(knots[knots > 0]))
  uni <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = d)
  expect_equal(drawn_plot(plot(uni, ylim = c(0, 0.3)))$ylim, c(0, 0.3))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  bad <- list(
    list(quote(plot(numeric_fit, xlim = 10)), "`xlim` must be two finite numbers or NULL"),
    list(quote(plot(numeric_fit, xlim = c(0, Inf))), "`xlim` must be two finite numbers"),
    list(quote(plot(numeric_fit, ylim = NULL)), "`ylim` must be two finite numbers"),
    list(quote(plot(numeric_fit, n = -1)), "`n` must be one number of points from 2"),
    list(quote(plot(uni, xlim = "a")), "`xlim` must be two finite numbers or NULL"),
    list(quote(plot(uni, n = NA)), "`n` must be one number of points")
  )
  for (case in bad) expect_error(eval(case[[1L]]), case[[2L]], info = deparse(case[[1L]]))
})

# Runs lcph, letting through only the warnings that the standard errors are
# not available and that the fit is not at the maximum (the reference
# engine stops short on a few of these data sets, where the likelihood still
# rises as a tiny mass above some observation goes to zero; see
# test-reference-convergence.R), and that the likelihood has no maximum,
# which must come exactly where the fit's multipliers at the largest time
# say so; any other warning fails the test.
lcph_quiet <- function(...) {
  no_maximum <- FALSE
  fit <- withCallingHandlers(lcph(...), warning = function(w) {
    msg <- conditionMessage(w)
    if (grepl("standard errors are NA|did not converge: not at the maximum", msg)) {
      invokeRestart("muffleWarning")
    }
    if (grepl(no_maximum_pattern, msg, fixed = TRUE)) {
      no_maximum <<- TRUE
      invokeRestart("muffleWarning")
    }
    fail(paste("unexpected warning:", msg))
    invokeRestart("muffleWarning")
  })
  expect_identical(no_maximum, fit_lacks_maximum(fit))
  expect_identical(fit$no_maximum, no_maximum)
  fit
}

expect_reported_loglik_is_the_estimates <- function(fit, label) {
  expect_true(all(is.finite(c(fit$loglik, fit$loglik_null, coef(fit), fit$baseline$knots,
                              fit$baseline$logdens))), label = label)
  ref <- ref_lcph_loglik(fit)
  expect_lt(abs(ref - fit$loglik) / max(1, abs(ref)), 1e-8, label = label)
}

random_fits_report_their_likelihood <- function(seeds, engine) {
  for (seed in seeds) {
    g <- random_ph_data(seed)
    label <- paste("seed", seed, g$kind, "with", g$k, "covariates,", engine)
    fit <- tryCatch(lcph_quiet(g$formula, data = g$data, engine = engine), error = identity)
    if (inherits(fit, "error")) {
      # Refused only where the likelihood is unbounded: nothing censored
      # starts above the largest exact time and an interval reaches past it.
      expect_match(conditionMessage(fit), "the likelihood has no maximum", label = label)
      left <- ifelse(is.na(g$data$L), 0, g$data$L)
      right <- ifelse(is.na(g$data$R), Inf, g$data$R)
      exact <- left == right
      t_max <- max(left[exact])
      expect_false(any(!exact & left > t_max), label = label)
      expect_true(any(!exact & is.finite(right) & right > t_max), label = label)
      next
    }
    expect_reported_loglik_is_the_estimates(fit, label)
    expect_gte(fit$loglik, fit$loglik_null - 1e-8, label = label)
  }
}

test_that("random data sets of every kind fit, and report their estimate's likelihood", {
  random_fits_report_their_likelihood(1:90, "reference")
  random_fits_report_their_likelihood(1:90, "newton")
})

test_that("the data sets on which the fit used to fail now fit", {
  withr::local_options(tarvemix.engine = "reference")
  # 100 exact times, three strong N(0, 1) covariates: at every resolution,
  # with and without knot moves.
  set.seed(11)
  z <- matrix(rnorm(300), 100, 3, dimnames = list(NULL, c("z1", "z2", "z3")))
  time <- pmax(1e-4, round(rexp(100) / exp(drop(z %*% c(-2.8, 2.4, -1.9))), 4))
  d <- data.frame(time = time, z)
  for (resolution in c(10, 25, 50)) {
    for (moveKnots in c(TRUE, FALSE)) {
      fit <- lcph_quiet(Surv(time) ~ z1 + z2 + z3, data = d, resolution = resolution,
                        moveKnots = moveKnots)
      label <- paste("exact, resolution", resolution, "moveKnots", moveKnots)
      expect_reported_loglik_is_the_estimates(fit, label)
      expect_identical(sign(coef(fit)), c(z1 = -1, z2 = 1, z3 = -1), label = label)
    }
  }
  # 100 right-censored times with one covariate, knots moving.
  set.seed(12)
  x <- rnorm(100)
  t <- rweibull(100, 1.5) / exp(0.5 * x)
  cens <- rexp(100, 0.8)
  d <- data.frame(time = round(pmin(t, cens), 3) + 0.001, status = as.integer(t <= cens), x = x)
  fit <- lcph_quiet(Surv(time, status) ~ x, data = d, moveKnots = TRUE)
  expect_reported_loglik_is_the_estimates(fit, "right-censored")
  # A bootstrap resample of the veteran data.
  set.seed(65)
  db <- survival::veteran[sample(nrow(survival::veteran), replace = TRUE), ]
  fit <- lcph_quiet(Surv(time, status) ~ trt + celltype + karno + age + prior, data = db)
  expect_reported_loglik_is_the_estimates(fit, "veteran resample")
  cox <- survival::coxph(Surv(time, status) ~ trt + celltype + karno + age + prior, data = db)
  expect_identical(sign(coef(fit)[["karno"]]), sign(coef(cox)[["karno"]]))
})

test_that("the Newton engine fits the data sets on which the reference fit used to fail", {
  set.seed(12)
  x <- rnorm(100)
  t <- rweibull(100, 1.5) / exp(0.5 * x)
  cens <- rexp(100, 0.8)
  d <- data.frame(time = round(pmin(t, cens), 3) + 0.001, status = as.integer(t <= cens), x = x)
  expect_reported_loglik_is_the_estimates(lcph_quiet(Surv(time, status) ~ x, data = d),
                                          "right-censored")
  set.seed(65)
  db <- survival::veteran[sample(nrow(survival::veteran), replace = TRUE), ]
  f <- Surv(time, status) ~ trt + celltype + karno + age + prior
  fit <- lcph_quiet(f, data = db)
  expect_reported_loglik_is_the_estimates(fit, "veteran resample")
  # Its largest time is an event with a multiplier below 1: no maximum, and
  # the two engines' local maxima need not be ordered; on this resample the
  # Newton fit is the higher (it used to stop below the reference).
  expect_gte(fit$loglik,
             without_no_maximum_warning(lcph(f, data = db, engine = "reference"))$loglik - 1e-6)
})

test_that("the Newton engine on exact times with three strong covariates", {
  set.seed(11)
  z <- matrix(rnorm(300), 100, 3, dimnames = list(NULL, c("z1", "z2", "z3")))
  time <- pmax(1e-4, round(rexp(100) / exp(drop(z %*% c(-2.8, 2.4, -1.9))), 4))
  d <- data.frame(time = time, status = 1, z)
  f <- Surv(time, status) ~ z1 + z2 + z3
  # Uncensored, these data have no maximum to compare with: the last event
  # gets nu far below 1, and a right tail steepening from there raises the
  # likelihood without bound (the independent evaluator, from the reference
  # engine's estimate).
  expect_warning(ref <- lcph(f, data = d, engine = "reference"),
                 "no maximum on these data: the largest time, 16367.71, is an event")
  expect_true(ref$no_maximum)
  b <- ref$baseline
  steeper <- vapply(c(1e2, 1e4, 1e6), function(rate) {
    ref_ph_loglik(b$knots, b$logdens, rate, ref$y$left, ref$y$right, ref$linear.predictors)
  }, 0)
  expect_true(all(diff(c(ref$loglik, steeper)) > 1))
  # One survivor past the last event gives a maximum: the fit reaches it
  # although nu spans 14 orders of magnitude and the log-likelihood's terms
  # round far above |loglik| (it used to stop short of the gradient target).
  d2 <- rbind(d, data.frame(time = 1.5 * max(time), status = 0, z1 = 0, z2 = 0, z3 = 0))
  fit <- lcph_quiet(f, data = d2)
  expect_true(fit$converged)
  expect_reported_loglik_is_the_estimates(fit, "exact, strong covariates, one survivor")
  expect_gt(diff(range(fit$linear.predictors)), log(1e14))
  expect_gte(fit$loglik, lcph(f, data = d2, engine = "reference")$loglik - 1e-6)
})

test_that("on continuous inspection data the knot search adds knots to its start", {
  withr::local_options(tarvemix.engine = "reference")
  set.seed(5)
  n <- 300
  x <- rnorm(n)
  t <- rweibull(n, 1.5) / exp(0.6 * x)^(1 / 1.5)
  visits <- t(apply(matrix(rexp(n * 4, 3), n, 4), 1L, cumsum))
  before <- rowSums(visits < t)
  left <- ifelse(before == 0, 0, visits[cbind(seq_len(n), pmax(before, 1L))])
  right <- ifelse(before == 4, NA, visits[cbind(seq_len(n), pmin(before + 1L, 4L))])
  d <- data.frame(left = left, right = right, x = x)
  fit <- lcph_quiet(Surv(left, right, type = "interval2") ~ x, data = d, moveKnots = FALSE)
  ns <- asNamespace("tarvemix")
  grid <- ns$lcph_grid(fit$y$left, fit$y$right, 25)
  start <- ns$lcph_start(grid, match(fit$y$left, grid), match(fit$y$right, grid))
  expect_true(any(!fit$baseline$knots %in% grid[start$knots]))
  expect_gt(fit$loglik, fit$loglik_null)
  expect_reported_loglik_is_the_estimates(fit, "continuous inspections")
})

test_that("an interval beyond the largest exact time: no maximum unless something survives past it", {
  ev <- subset(survival::lung, status == 2, c(time, sex))
  d <- rbind(data.frame(L = ev$time, R = ev$time, sex = ev$sex),
             data.frame(L = 0, R = 1100, sex = 1))
  # Nothing is seen to survive to 883, the largest exact time: the
  # baseline's survival can drop to 0 right after it. From the fit without
  # the interval (coefficient below 0, so the event at 883, a man, has a
  # multiplier below 1), ever steeper tails after 883 raise the likelihood
  # of the data with the interval without bound.
  bounded <- lcph_quiet(Surv(L, R, type = "interval2") ~ sex, data = d[-nrow(d), ])
  expect_lt(coef(bounded), 0)
  lp <- coef(bounded) * d$sex
  steeper <- vapply(c(1e2, 1e4, 1e6), function(rate) {
    ref_ph_loglik(bounded$baseline$knots, bounded$baseline$logdens, rate, d$L, d$R, lp)
  }, numeric(1))
  expect_true(all(diff(steeper) > 1))
  for (engine in c("reference", "newton")) {
    # The error alone: no warning about the estimate it refuses (its
    # standard errors may be NA).
    warned <- character()
    withCallingHandlers(
      expect_error(lcph(Surv(L, R, type = "interval2") ~ sex, data = d, engine = engine),
                   "no maximum: nothing is observed to survive to the largest exact time 883"),
      warning = function(w) {
        warned <<- c(warned, conditionMessage(w))
        invokeRestart("muffleWarning")
      })
    expect_identical(warned, character(), info = engine)
  }
  # The baseline alone has a maximum.
  expect_true(is.finite(lcph_quiet(Surv(L, R, type = "interval2") ~ 1, data = d)$loglik))
  # One patient known to be alive at 1000 bounds it: a real estimate near
  # coxph's on the exact events.
  alive <- rbind(d, data.frame(L = 1000, R = NA, sex = 2))
  fit <- lcph_quiet(Surv(L, R, type = "interval2") ~ sex, data = alive)
  cox <- survival::coxph(Surv(time, rep(1, nrow(ev))) ~ sex, data = ev)
  expect_lt(abs(coef(fit) - coef(cox)), 2 * sqrt(vcov(cox)[1, 1]))
  expect_gt(fit$loglik - fit$loglik_null, 1)
  expect_reported_loglik_is_the_estimates(fit, "lung with an interval beyond and a survivor")
})

test_that("the null fit is the baseline-only maximum on the same grid", {
  withr::local_options(tarvemix.engine = "reference")
  # With knot moves the baseline-only fit gains on the univariate fit of the
  # same grid; the likelihood-ratio test compares the two maxima.
  fit <- lcph_quiet(Surv(left, right, type = "interval2") ~ treatment, data = cosmesis)
  null <- lcph_quiet(Surv(left, right, type = "interval2") ~ 1, data = cosmesis)
  expect_equal(fit$loglik_null, null$loglik, tolerance = 1e-10)
  grid <- asNamespace("tarvemix")$lcph_grid(fit$y$left, fit$y$right, 25)
  uni <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis,
               grid = grid[is.finite(grid)], resolution = 1)
  expect_gt(fit$loglik_null, uni$loglik + 1e-3)
  expect_gte(fit$loglik, fit$loglik_null)
  expect_equal(summary(fit)$logtest[["test"]], 2 * (fit$loglik - fit$loglik_null))
})

test_that("summary holds its tests and counts under coxph's names", {
  # A script written for coxph's summary reads the same elements here.
  lung <- survival::lung
  fit <- lcph(Surv(time, status) ~ age + sex, data = lung)
  cox <- summary(survival::coxph(Surv(time, status) ~ age + sex, data = lung))
  s <- summary(fit)
  for (el in c("logtest", "waldtest")) expect_named(s[[el]], names(cox[[el]]))
  expect_equal(s$nevent, cox$nevent)
  expect_equal(s$n, cox$n)
  expect_equal(colnames(s$coefficients), colnames(cox$coefficients))
  expect_equal(colnames(s$conf.int), colnames(cox$conf.int))
  b <- coef(fit)
  wald <- drop(t(b) %*% solve(vcov(fit), b))
  expect_equal(s$waldtest[["test"]], wald)
  expect_equal(s$waldtest[["pvalue"]], pchisq(wald, 2, lower.tail = FALSE))
  expect_equal(s$logtest[["pvalue"]], pchisq(2 * (fit$loglik - fit$loglik_null), 2,
                                             lower.tail = FALSE))
  expect_output(print(s), sprintf("Wald test += %s on 2 df", format(round(wald, 2))))
  # interval-censored rows count as events, right-censored ones do not
  ic <- summary(lcph(Surv(left, right, type = "interval2") ~ treatment, data = cosmesis))
  expect_equal(ic$nevent, sum(!is.na(cosmesis$right)))
})

test_that("lcph(y ~ 1) and lcfit(y) reach the same maximum on the same grid", {
  withr::local_options(tarvemix.engine = "reference")
  set.seed(1)
  t <- rweibull(200, 1.5, 10)
  cens <- runif(200, 0, 20)
  right_censored <- data.frame(L = pmin(t, cens), R = ifelse(t <= cens, pmin(t, cens), NA))
  set.seed(3)
  t <- rgamma(150, 3)
  visit <- runif(150, 0, 6)
  current_status <- data.frame(L = ifelse(t <= visit, NA, visit), R = ifelse(t <= visit, visit, NA))
  intervals <- data.frame(L = cosmesis$left, R = cosmesis$right)
  # Largest time exact, nothing right-censored.
  set.seed(4)
  t <- rweibull(100, 2, 3)
  exact_last <- data.frame(L = floor(t), R = floor(t) + 1)
  exact_last <- rbind(exact_last, data.frame(L = 9.5, R = 9.5))
  ns <- asNamespace("tarvemix")
  for (d in list(right_censored, current_status, intervals, exact_last)) {
    ph <- lcph_quiet(Surv(L, R, type = "interval2") ~ 1, data = d, moveKnots = FALSE)
    grid <- ns$lcph_grid(ph$y$left, ph$y$right, 25)
    uni <- lcfit(Surv(L, R, type = "interval2") ~ 1, data = d, grid = grid[is.finite(grid)],
                 resolution = 1)
    expect_equal(ph$loglik, uni$loglik, tolerance = 1e-8 / abs(uni$loglik))
    expect_lt(abs(ref_lcph_loglik(ph) - ph$loglik), 1e-8 * abs(ph$loglik))
  }
})
