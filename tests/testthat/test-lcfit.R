# lcfit() end to end: agreement with logcondens on exact data, invariance
# under collapsing and under the form of the response, consistency of the
# fit with its own distribution functions, and the methods.

# Log-likelihood of observations under a fitted distribution, computed from
# dlc/plc only: exact values by the density, intervals by their probability.
loglik_from_family <- function(fit) {
  ob <- fit$observations
  exact <- ob$left == ob$right
  sum(ob$weight[exact] * dlc(ob$left[exact], fit, log = TRUE)) +
    sum(ob$weight[!exact] * log(plc(ob$right[!exact], fit) - plc(ob$left[!exact], fit)))
}

test_that("exact data: log-likelihood and distribution function agree with logcondens", {
  skip_if_not_installed("logcondens")
  set.seed(11)
  samples <- list(normal = rnorm(60), gamma = rgamma(80, shape = 3), uniform = runif(40))
  for (name in names(samples)) {
    x <- samples[[name]]
    fit <- lcfit(x)
    ref <- logcondens::logConDens(x, smoothed = FALSE)
    # logcondens reports the mean log-density minus the integral (1).
    ref_loglik <- length(x) * (ref$L + 1)
    expect_equal(fit$loglik, ref_loglik, tolerance = 1e-6, info = name)
    expect_equal(plc(sort(x), fit), ref$Fhat, tolerance = 1e-4, info = name)
    expect_null(fit$tails$left)
    expect_null(fit$tails$right)
    expect_true(fit$converged)
  }
})

test_that("the reported log-likelihood is that of the returned distribution", {
  fits <- list(
    cosmesis = lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis,
                     subset = treatment == "RT"),
    right_censored = lcfit(Surv(c(2, 3, 3.5, 5, 6, 8, 9), c(1, 1, 0, 1, 1, 0, 1))),
    both_tails = local({
      set.seed(2)
      x <- rnorm(40)
      left <- floor(2 * x) / 2
      right <- left + 0.5
      left[x < -1] <- NA
      right[x > 1] <- NA
      lcfit(cbind(left, right))
    })
  )
  for (name in names(fits)) {
    fit <- fits[[name]]
    expect_equal(loglik_from_family(fit), fit$loglik, tolerance = 1e-6, info = name)
  }
  expect_false(is.null(fits$cosmesis$tails$right))
  expect_null(fits$cosmesis$tails$left)
  expect_false(is.null(fits$both_tails$tails$left))
  expect_false(is.null(fits$both_tails$tails$right))
})

test_that("collapsing identical intervals into weights leaves the fit unchanged", {
  set.seed(3)
  left <- sample(0:8, 40, replace = TRUE)
  right <- left + sample(1:4, 40, replace = TRUE)
  right[sample(40, 6)] <- NA
  expanded <- lcfit(cbind(left, right), support = c(0, Inf))
  key <- paste(left, right)
  first <- !duplicated(key)
  counts <- as.vector(table(key)[key[first]])
  weighted <- lcfit(cbind(left, right)[first, ], weights = counts, support = c(0, Inf))
  expect_equal(weighted$loglik, expanded$loglik, tolerance = 1e-8)
  expect_equal(weighted$knots, expanded$knots)
  expect_equal(nobs(weighted), sum(first))
  expect_equal(nobs(expanded), 40)
  # The printouts say how much weight the distinct rows carry (they counted
  # the rows alone), and nothing extra where every row weighs 1.
  for (out in list(capture.output(print(weighted)), capture.output(print(summary(weighted))))) {
    expect_match(out, paste0("^(", sum(first), " observations|Observations: +", sum(first),
                             ") \\(total weight 40\\)"), all = FALSE)
  }
  for (out in list(capture.output(print(expanded)), capture.output(print(summary(expanded))))) {
    expect_false(any(grepl("total weight", out)))
  }
  # Doubling every weight doubles the log-likelihood and keeps the fit.
  doubled <- lcfit(cbind(left, right), weights = rep(2, 40), support = c(0, Inf))
  expect_equal(doubled$loglik, 2 * expanded$loglik, tolerance = 1e-8)
  expect_equal(doubled$knots, expanded$knots)
})

test_that("the forms of the response give the same fit", {
  time <- c(2, 3, 3.5, 5, 6, 8, 9, 4)
  status <- c(1, 1, 0, 1, 1, 0, 1, 1)
  by_surv <- lcfit(Surv(time, status))
  by_formula <- lcfit(Surv(time, status) ~ 1, data = data.frame(time, status))
  by_matrix <- lcfit(cbind(time, ifelse(status == 1, time, NA)), support = c(0, Inf))
  by_interval2 <- lcfit(Surv(time, ifelse(status == 1, time, NA), type = "interval2"))
  for (other in list(by_formula, by_matrix, by_interval2)) {
    expect_equal(other$loglik, by_surv$loglik)
    expect_equal(other$knots, by_surv$knots)
  }
  # Formula weights and subset are evaluated in the data.
  df <- data.frame(time, status, w = c(1, 2, 1, 1, 3, 1, 1, 1), g = rep(1:2, 4))
  expect_equal(lcfit(Surv(time, status) ~ 1, data = df, weights = w)$loglik,
               lcfit(Surv(time, status), weights = df$w)$loglik)
  expect_equal(lcfit(Surv(time, status) ~ 1, data = df, subset = g == 1)$loglik,
               lcfit(Surv(time[df$g == 1], status[df$g == 1]))$loglik)
})

test_that("open ends follow the support: a finite upper bound removes the tail", {
  y <- Surv(c(1, 2, 2.5, 4, 5), c(1, 1, 0, 1, 0))
  open <- lcfit(y)
  closed <- lcfit(y, support = c(0, 6))
  expect_false(is.null(open$tails$right))
  expect_null(closed$tails$right)
  expect_lte(max(closed$knots), 6)
  expect_equal(plc(6, closed), 1)
  expect_gt(plc(10, open, lower.tail = FALSE), 0)
})

test_that("a finer grid does not lower the log-likelihood and the default is close", {
  coarse <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis,
                  resolution = 5, engine = "reference")
  default <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis,
                   engine = "reference")
  fine <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis,
                resolution = 4 * eval(formals(lcfit)$resolution), engine = "reference")
  expect_gte(default$loglik, coarse$loglik - 1e-6)
  expect_lt(fine$loglik - default$loglik, 1e-3)
  expect_gt(fine$grid_size, default$grid_size)
  # Extra grid positions are used as such.
  extra <- lcfit(cbind(c(0, 1, 3), c(2, 4, 5)), resolution = 1, grid = 2.5,
                 engine = "reference")
  expect_equal(extra$grid_size, 7)
})

test_that("summary, quantile, mean, logLik and nobs describe the fitted distribution", {
  fit <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis,
               subset = treatment == "RCT")
  s <- summary(fit)
  expect_s3_class(s, "summary.lcfit")
  expect_equal(unname(s$quartiles), qlc(c(0.25, 0.5, 0.75), fit))
  expect_equal(unname(quantile(fit, c(0.1, 0.5))), qlc(c(0.1, 0.5), fit))
  expect_named(quantile(fit, c(0.1, 0.5)), c("10%", "50%"))
  # The mean from the expectation of the fitted density.
  expect_equal(mean(fit), integrate(function(t) t * dlc(t, fit), 0, Inf,
                                    rel.tol = 1e-10)$value, tolerance = 1e-6)
  expect_equal(s$mode, fit$knots[which.max(fit$logdens)])
  expect_equal(s$knots, length(fit$knots))
  ll <- logLik(fit)
  expect_s3_class(ll, "logLik")
  expect_equal(as.numeric(ll), fit$loglik)
  expect_equal(attr(ll, "nobs"), 49)
  expect_equal(nobs(fit), 49)
  expect_equal(AIC(fit), -2 * fit$loglik + 2 * length(fit$knots))
  out <- capture.output(print(s))
  expect_true(any(grepl("Log-likelihood", out)))
  expect_true(any(grepl("Converged after", out)))
  expect_output(print(fit), "49 observations, [0-9]+ knots, log-likelihood -79")
  # A single knot with its tail: counts agree with their nouns.
  one <- lcfit(Surv(c(1, 2, 3), c(1, 1, 0)) ~ 1)
  expect_length(one$knots, 1)
  expect_output(print(one), "3 observations, 1 knot, log-likelihood")
  expect_output(print(lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis)),
                "Right tail: exponential, rate")
  expect_error(quantile(fit, 2), "`probs` must be probabilities")
  expect_identical(quantile(fit, numeric()), stats::setNames(numeric(), character()))
})

test_that("median, formula and update of a fit, as for lm", {
  fit <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis)
  expect_equal(median(fit), qlc(0.5, fit))
  expect_identical(formula(fit), Surv(left, right, type = "interval2") ~ 1)
  # A refit with other arguments is the fit made with them in the first place.
  rt <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis,
              subset = treatment == "RT")
  expect_equal(update(fit, subset = treatment == "RT")$loglik, rt$loglik)
  expect_equal(update(rt, subset = NULL)$loglik, fit$loglik)
  expect_equal(update(fit, . ~ .)$knots, fit$knots)
  # The left ends alone, as exact times: another response through the formula.
  left_only <- update(fit, Surv(left + 0.5) ~ 1, subset = !is.na(left))
  expect_equal(left_only$n, sum(!is.na(cosmesis$left)))
  # Rows whose subset is NA are not selected, as with subset().
  cm <- cosmesis
  cm$group <- ifelse(cm$treatment == "RT", 1, NA)
  expect_equal(update(fit, data = cm, subset = group == 1)$loglik, rt$loglik)
  expect_equal(update(fit, engine = "reference", evaluate = FALSE),
               quote(lcfit(y = Surv(left, right, type = "interval2") ~ 1, data = cosmesis,
                           engine = "reference")))
})

test_that("plot draws every type, with the Turnbull estimate for cdf and survival", {
  fit <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis)
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  on.exit({ grDevices::dev.off(); unlink(file) })
  for (type in c("density", "cdf", "survival", "logdensity")) {
    expect_invisible(plot(fit, type = type))
  }
  expect_invisible(plot(fit, type = "survival", add = TRUE, col = "red"))
  expect_error(plot(fit, type = "hazard"), "`type` must be one of")
  tb <- tarvemix:::turnbull_estimate(fit$observations)
  expect_true(all(diff(tb$surv) <= 0))
  expect_true(all(tb$surv >= 0 & tb$surv <= 1))
})

test_that("the x axis is labelled time for survival data, x otherwise, or as given", {
  ps <- tempfile(fileext = ".ps")
  grDevices::postscript(ps, useKerning = FALSE)
  plot(lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis), type = "survival")
  plot(lcfit(c(1, 2, 2.5, 4, 7)))
  plot(lcfit(c(1, 2, 2.5, 4, 7)), xlab = "months")
  grDevices::dev.off()
  text <- readLines(ps, warn = FALSE)
  labels <- vapply(c("(time)", "(x)", "(months)"), function(l) sum(grepl(l, text, fixed = TRUE)), 0)
  expect_equal(unname(labels), c(1, 1, 1))
  unlink(ps)
})

test_that("the fitted distribution, right tail included, is a proper one", {
  fit <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis)
  k <- length(fit$knots)
  pieces <- c(0, fit$knots, Inf)
  pieces <- pieces[c(TRUE, diff(pieces) > 0)]
  mass <- mapply(function(a, b) integrate(function(t) dlc(t, fit), a, b,
                                          rel.tol = 1e-10)$value,
                 pieces[-length(pieces)], pieces[-1])
  expect_equal(sum(mass), 1, tolerance = 1e-8)
  expect_equal(mass[length(mass)], fit$tails$right$mass, tolerance = 1e-8)
  p <- c(0.001, 0.3, 0.7, 0.999)
  expect_equal(plc(qlc(p, fit), fit), p, tolerance = 1e-10)
  expect_gt(qlc(0.999, fit), fit$knots[k])
  set.seed(5)
  x <- rlc(3000, fit)
  expect_gt(mean(x > fit$knots[k]), 0)
  expect_gt(ks.test(x, function(q) plc(q, fit))$p.value, 0.01)
})

test_that("two values with equal counts: the maximum 0 (uniform) is reached, not exceeded", {
  # The log-concave maximum for two points of equal weight is the uniform
  # density between them: log-likelihood exactly 0 at unit spacing. The
  # total mass sums about 800 grid segments, so rounding may leave about
  # 1e-14 per observation above it.
  for (n in c(2, 10, 100, 1e5)) {
    for (at in c(1, -3.5, 1e4)) {
      fit <- lcfit(rep(c(at, at + 1), n / 2))
      expect_lt(fit$loglik, 1e-13 * n)
      expect_gt(fit$loglik, -1e-8)
    }
  }
})

test_that("ends one rounding step apart are one value, in lcfit and in lcph", {
  near <- 0.1 + 0.05  # 0.15000000000000002
  expect_false(near == 0.15)
  pairs <- list(
    exact = list(a = c(near, 0.15, 1, 2, 3.3, 4), b = c(0.15, 0.15, 1, 2, 3.3, 4)),
    interval = list(a = cbind(c(0.1 + 0.2, 1, 0, 2), c(2, 3, 0.3, 4)),
                    b = cbind(c(0.3, 1, 0, 2), c(2, 3, 0.3, 4))),
    # Left above right by one rounding step: an exact observation.
    crossed = list(a = cbind(c(near, 1, 0, 2, 3), c(0.15, 3, 0.5, 4, 3)),
                   b = cbind(c(0.15, 1, 0, 2, 3), c(0.15, 3, 0.5, 4, 3)))
  )
  for (name in names(pairs)) {
    got <- lcfit(pairs[[name]]$a, resolution = 50)
    want <- lcfit(pairs[[name]]$b, resolution = 50)
    expect_identical(got$loglik, want$loglik, info = name)
    expect_identical(got$knots, want$knots, info = name)
    expect_identical(got$grid_size, want$grid_size, info = name)
  }
  # An end within rounding of a bound of the support is that bound.
  expect_equal(lcfit(cbind(c(1, 2, 0), c(10 * (1 + 1e-15), 3, 1)), support = c(0, 10))$loglik,
               lcfit(cbind(c(1, 2, 0), c(10, 3, 1)), support = c(0, 10))$loglik)
  # lcph too: two times one rounding step apart are one time.
  d <- data.frame(time = c(near, 0.15, 1, 2.5, 3, 4.5, 5, 6), status = c(1, 1, 1, 0, 1, 1, 0, 1),
                  x = c(0, 1, 0, 1, 1, 0, 1, 0))
  got <- lcph(Surv(time, status) ~ x, data = d)
  d$time[1] <- 0.15
  want <- lcph(Surv(time, status) ~ x, data = d)
  expect_identical(got$loglik, want$loglik)
  expect_identical(coef(got), coef(want))
})

test_that("plot on logarithmic axes starts its default ranges above 0, without warnings", {
  # A fit whose support starts at 0 (knot at 0, Turnbull steps from 0), one
  # that ends without a tail (survival 0 beyond it) and one with tails.
  fits <- list(
    cosmesis = lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis,
                     subset = treatment == "RT"),
    no_tail = lcfit(c(1, 2, 2, 3, 5)),
    tails = lcfit(c(-1.2, -0.3, 0.1, 0.4, 0.9, 1.7)))
  for (name in names(fits)) {
    fit <- fits[[name]]
    for (type in c("survival", "cdf", "density")) {
      log <- if (name == "tails") "y" else "xy"
      warned <- character()
      drawn <- withCallingHandlers(
        drawn_plot(plot(fit, type = type, log = log, conf.int = TRUE)),
        warning = function(w) {
          warned <<- c(warned, conditionMessage(w))
          invokeRestart("muffleWarning")
        })
      label <- paste(name, type, log)
      expect_identical(warned, character(), label = label)
      expect_gt(drawn$ylim[1L], 0, label = label)
      expect_lt(drawn$ylim[1L], drawn$ylim[2L], label = label)
      if (type != "density") expect_equal(drawn$ylim[2L], 1, label = label)
      # the curve's positive values lie in the window (three decades at most)
      y <- unlist(lapply(drawn$lines, `[[`, "y"))
      expect_gte(drawn$ylim[1L], 1e-3 * drawn$ylim[2L] * (1 - 1e-12), label = label)
      expect_lte(drawn$ylim[1L], max(min(y[y > 0]), 1e-3 * drawn$ylim[2L]), label = label)
      if (log == "xy") {
        expect_gt(drawn$xlim[1L], 0, label = label)
        expect_lte(drawn$xlim[1L], min(fit$knots[fit$knots > 0]), label = label)
        expect_true(all(unlist(lapply(drawn$lines, `[[`, "x")) > 0), label = label)
      }
      expect_true(all(y > 0), label = label)
    }
  }
  # Added to a logarithmic plot: no warning either.
  expect_silent(drawn_plot({
    plot(fits$cosmesis, type = "survival", log = "xy")
    plot(fits$cosmesis, type = "survival", add = TRUE, col = "red")
  }))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_error(plot(fits$tails, type = "logdensity", log = "y"),
               "cannot show the log-density.*type = \"density\"")
})
