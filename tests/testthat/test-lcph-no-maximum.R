# Data whose largest time T is an event that nothing outlives: the
# likelihood grows without bound as the baseline's density drops ever more
# steeply just before T, once the events there have multipliers short of 1
# (net of the multipliers of times censored at T). The fit is returned with
# a warning and `no_maximum = TRUE`.

# n = 40, one covariate, about a quarter right-censored; the largest time is
# an event. With seed 2 the fit gives it a multiplier below 1, with seed 44
# above 1.
no_max_data <- function(seed) {
  set.seed(seed)
  x <- rnorm(40)
  t <- rexp(40) * exp(-0.8 * x)
  cens <- rexp(40, 0.25)
  data.frame(time = round(pmin(t, cens), 3) + 0.001, status = as.integer(t <= cens), x = x)
}

# The fit and the texts of its warnings.
fit_and_warnings <- function(...) {
  warned <- character()
  fit <- withCallingHandlers(lcph(...), warning = function(w) {
    warned <<- c(warned, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(fit = fit, warned = warned, no_max = grep("no maximum", warned, value = TRUE))
}

# The baseline of `fit` cut at T - delta and dropping at rate 1 / delta
# beyond, scored by the tests' own likelihood at the fit's coefficients.
cut_loglik <- function(fit, delta) {
  b <- fit$baseline
  y <- fit$y
  t_max <- max(y$left[y$left == y$right])
  at <- t_max - delta
  keep <- b$knots < at
  value <- stats::approx(b$knots, b$logdens, at, rule = 2)$y
  if (at > max(b$knots)) value <- b$logdens[length(b$knots)] - b$tail$rate * (at - max(b$knots))
  ref_ph_loglik(c(b$knots[keep], at), c(b$logdens[keep], value), 1 / delta, y$left, y$right,
                fit$linear.predictors)
}

base <- no_max_data(2)
top <- which.max(base$time)
t_max <- base$time[top]
f <- Surv(time, status) ~ x

test_that("the warning fires where nothing outlives the largest event, and it is true", {
  for (engine in c("newton", "reference")) {
    run <- fit_and_warnings(f, data = base, engine = engine)
    fit <- run$fit
    expect_length(run$no_max, 1L)
    expect_match(run$no_max, paste0("no maximum on these data: the largest time, ", t_max,
                                    ", is an event \\(row ", top, "\\)"))
    expect_match(run$no_max, "multiplier 0.3\\d+ there falls short of 1")
    expect_match(run$no_max, "only a local maximum")
    expect_match(run$no_max, paste("treat the largest event as censored at", t_max))
    expect_true(fit$no_maximum, label = engine)
    expect_true(is.finite(fit$loglik) && all(is.finite(coef(fit))), label = engine)
    # The sequence the warning describes, from the returned fit: each step
    # of delta by 100 gains (1 - nu) log(100), and it passes the fit.
    nu <- exp(fit$linear.predictors[[top]])
    lik <- vapply(t_max * 10^-c(2, 4, 6, 8), function(d) cut_loglik(fit, d), 0)
    expect_true(all(diff(lik) > 0), label = engine)
    expect_equal(diff(lik)[2:3], rep((1 - nu) * log(100), 2L), tolerance = 1e-3, label = engine)
    expect_gt(lik[4L], fit$loglik + 5)
  }
  # print and summary say so in one line.
  fit <- suppressWarnings(lcph(f, data = base))
  for (shown in list(capture.output(print(fit)), capture.output(print(summary(fit))))) {
    expect_length(grep("^No maximum: the largest time", shown), 1L)
  }
})

test_that("which data sets warn: the multipliers at T, ties, censoring at T, survivors", {
  at_t <- function(status, x) data.frame(time = t_max, status = status, x = x)
  x_top <- base$x[top]
  cases <- list(
    # A tied event at T whose covariate cancels the first one's: the two
    # multipliers sum to at least 2 whatever the coefficient.
    list("tie at T, x and -x", rbind(base, at_t(1, -x_top)), FALSE),
    # A second event at T with the same covariate: twice the shortfall.
    list("tie at T, same x", rbind(base, at_t(1, x_top)), TRUE),
    # Censored at T: its multiplier counts against the events'. With the
    # event's covariate (0.37 each) the shortfall stays positive; at x = 3
    # (multiplier about 15) it is gone.
    list("censored at T, x = x(T)", rbind(base, at_t(0, x_top)), TRUE),
    list("censored at T, x = 3", rbind(base, at_t(0, 3)), FALSE),
    # The event at T at covariate 0: multiplier 1 at any coefficient.
    list("event at T at x = 0", within(base, x[top] <- 0), FALSE),
    # The largest time censored; a survivor beyond T.
    list("largest time censored", within(base, status[top] <- 0L), FALSE),
    list("censored beyond T", rbind(base, data.frame(time = 1.01 * t_max, status = 0, x = 0)),
         FALSE),
    # Every time exact.
    list("all exact", within(base, status <- 1L), TRUE),
    # The seed-44 set: the fit gives its largest event a multiplier above 1.
    list("largest event with multiplier above 1", no_max_data(44), FALSE)
  )
  for (case in cases) {
    run <- fit_and_warnings(f, data = case[[2L]])
    fit <- run$fit
    y <- fit$y
    exact <- y$left == y$right
    at <- y$left == max(y$left[exact])
    nu <- exp(fit$linear.predictors)
    shortfall <- sum(1 - nu[at & exact]) - sum(nu[at & !exact])
    expect_identical(shortfall > 0 && !any(!exact & y$left > max(y$left[exact])), case[[3L]],
                     label = case[[1L]])
    expect_identical(fit$no_maximum, case[[3L]], label = case[[1L]])
    expect_identical(length(run$no_max), as.integer(case[[3L]]), label = case[[1L]])
    expect_true(is.finite(fit$loglik), label = case[[1L]])
  }
  # Where the fit's multipliers at T are not short of 1, the sequence the
  # warning describes loses at the fit's coefficients.
  up <- suppressWarnings(lcph(f, data = no_max_data(44)))
  lik <- vapply(max(up$y$left) * 10^-c(2, 4, 6), function(d) cut_loglik(up, d), 0)
  expect_true(all(diff(lik) < 0))
  expect_lt(lik[1L], up$loglik)
  # With several events at T, the warning lists them.
  run <- fit_and_warnings(f, data = rbind(base, at_t(1, x_top)))
  expect_match(run$no_max, paste0("has 2 events \\(rows ", top, ", 41\\)"))
  expect_match(run$no_max, "fall short of 1 on average")
  run <- fit_and_warnings(f, data = rbind(base, at_t(0, x_top)))
  expect_match(run$no_max, paste("net of the multipliers of the 1 observation censored at", t_max))
})

test_that("rows that end at or below T change nothing; lcfit, ~ 1 and cosmesis do not warn", {
  left_int <- data.frame(L = c(base$time, 0, 1),
                         R = c(ifelse(base$status == 1, base$time, NA), t_max, t_max),
                         x = c(base$x, 0, 0))
  run <- fit_and_warnings(Surv(L, R, type = "interval2") ~ x, data = left_int)
  expect_true(run$fit$no_maximum)
  for (quiet in list(quote(lcfit(Surv(time, status) ~ 1, data = base)),
                     quote(lcph(Surv(time, status) ~ 1, data = base)),
                     # interval data with two exact times, the largest (48)
                     # given a multiplier above 1
                     quote(lcph(Surv(left, right, type = "interval2") ~ treatment,
                                data = cosmesis)))) {
    warned <- character()
    fit <- withCallingHandlers(eval(quiet), warning = function(w) {
      warned <<- c(warned, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    expect_false(any(grepl("no maximum", warned)), label = deparse(quiet))
    expect_false(isTRUE(fit$no_maximum), label = deparse(quiet))
  }
})
