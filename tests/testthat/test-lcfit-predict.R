# Standard errors and intervals of lcfit predictions, checked against the
# delta method carried out numerically on an independent likelihood.

band_fits <- function(engine = "newton") {
  withr::local_options(tarvemix.engine = engine)
  list(
    cosmesis = lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis),
    both_tails = local({
      set.seed(5)
      x <- rnorm(80)
      left <- floor(2 * x) / 2
      right <- left + 0.5
      left[x < -1.2] <- NA
      right[x > 1.2] <- NA
      lcfit(cbind(left, right))
    })
  )
}

test_that("standard errors are those of the delta method on the independent likelihood", {
  # The evaluator's tails continue the end segments, as the reference
  # engine's do (Newton fits: test-newton-bands.R).
  for (name in names(fits <- band_fits("reference"))) {
    fit <- fits[[name]]
    d <- fit$dist
    ob <- fit$observations
    f <- function(phi) pl_loglik(d$knots, phi, d$left_tail, d$right_tail, ob$left, ob$right, ob$weight)
    v <- num_covariance(num_hessian(f, d$logdens), which.max(d$logdens))
    qs <- stats::quantile(c(ob$left, ob$right)[is.finite(c(ob$left, ob$right))], c(0.3, 0.6))
    times <- unname(c(qs, d$knots[length(d$knots)] + 0.5))
    pr <- predict(fit, times, se.fit = TRUE)
    for (i in seq_along(times)) {
      cl <- function(phi) log(-log(pl_survival(d$knots, phi, d$left_tail, d$right_tail, times[i])))
      g <- num_grad(cl, d$logdens)
      s <- pl_survival(d$knots, d$logdens, d$left_tail, d$right_tail, times[i])
      expect_equal(unname(pr$se.fit[i]), s * -log(s) * sqrt(drop(g %*% v %*% g)),
                   tolerance = 1e-4, info = paste(name, times[i]))
    }
    # Quantiles: the time where the independent survival function is 1 - p.
    p <- c(0.25, 0.5)
    pq <- predict(fit, type = "quantile", p = p, se.fit = TRUE)
    for (i in seq_along(p)) {
      q <- function(phi) {
        stats::uniroot(function(t) pl_survival(d$knots, phi, d$left_tail, d$right_tail, t) - (1 - p[i]),
                       range(d$knots), tol = 1e-13)$root
      }
      g <- num_grad(q, d$logdens, h = 1e-6)
      expect_equal(unname(pq$fit[i]), q(d$logdens), tolerance = 1e-8)
      expect_equal(unname(pq$se.fit[i]), sqrt(drop(g %*% v %*% g)), tolerance = 1e-3,
                   info = paste(name, "p =", p[i]))
    }
  }
})

test_that("intervals hold the estimate, keep to their range and widen with the level", {
  for (engine in c("newton", "reference")) {
    fit <- band_fits(engine)$both_tails
    t <- seq(-3, 3, by = 0.25)
    s90 <- predict(fit, t, interval = "confidence", level = 0.9)
    s99 <- predict(fit, t, interval = "confidence", level = 0.99)
    expect_true(all(s90$lower <= s90$fit & s90$fit <= s90$upper))
    expect_true(all(s99$lower >= 0 & s99$upper <= 1))
    expect_true(all(s99$lower <= s90$lower & s99$upper >= s90$upper))
    expect_true(any(s99$lower < s90$lower))
    # The distribution function's interval is the survival interval turned over.
    cdf <- predict(fit, t, type = "cdf", interval = "confidence", level = 0.9)
    expect_equal(cdf$fit, 1 - s90$fit)
    expect_equal(cdf$lower, 1 - s90$upper)
    expect_equal(cdf$upper, 1 - s90$lower)
    dens <- predict(fit, t, type = "density", interval = "confidence")
    expect_true(all(dens$lower < dens$fit & dens$fit < dens$upper))
    # Quantiles on the whole line: a symmetric interval in x.
    qn <- predict(fit, type = "quantile", p = c(0.1, 0.5, 0.9), interval = "confidence", se.fit = TRUE)
    expect_equal(qn$upper - qn$fit, qn$fit - qn$lower)
    expect_equal(unname(qn$upper - qn$fit), unname(stats::qnorm(0.975) * qn$se.fit))
  }
})

test_that("outside the knots of a bounded fit the interval is the point itself", {
  for (engine in c("newton", "reference")) {
    fit <- band_fits(engine)$cosmesis
    first <- fit$knots[1L]
    s <- predict(fit, c(0, first / 2, 20), se.fit = TRUE, interval = "confidence")
    expect_equal(unname(s$fit[1:2]), c(1, 1))
    expect_equal(unname(s$lower[1:2]), c(1, 1))
    expect_equal(unname(s$upper[1:2]), c(1, 1))
    expect_true(all(is.na(s$se.fit[1:2])))
    expect_true(s$lower[3] < s$fit[3] && s$fit[3] < s$upper[3])
    # Times on [0, Inf): quantile intervals come from log time, so are not symmetric.
    q <- predict(fit, type = "quantile", p = 0.5, interval = "confidence")
    expect_gt(q$upper - q$fit, q$fit - q$lower)
    expect_equal(log(q$upper / q$fit), log(q$fit / q$lower))
  }
})

test_that("predict rejects what it cannot use", {
  fit <- band_fits()$cosmesis
  bad <- list(
    list(quote(predict(fit, 10, conf.int = TRUE)), "predict() got `conf.int` it does not use"),
    list(quote(predict(fit, 10, newdata = data.frame(x = 1))),
         "an lcfit fit has no covariates, so predict() takes no `newdata`: give the positions as `times`"),
    list(quote(predict(fit, 1, type = "hazard")),
         "`type` must be one of \"survival\", \"cdf\", \"density\", \"quantile\", not \"hazard\""),
    list(quote(predict(fit)), "`times` is missing"),
    list(quote(predict(fit, c(1, NA))), "`times` must be numeric"),
    list(quote(predict(fit, numeric(0))), "`times` is empty: give at least one position"),
    list(quote(predict(fit, type = "quantile", p = numeric(0))),
         "`p` is empty: give at least one probability"),
    list(quote(predict(fit, type = "quantile", p = 2)), "`p` must be probabilities"),
    # times and p given for a type that does not use them would be ignored.
    list(quote(predict(fit, c(0.1, 0.5), type = "quantile")),
         "`times` is not used for type = \"quantile\": give the probabilities as `p`"),
    list(quote(predict(fit, 10, p = 0.2)), "`p` is used only for type = \"quantile\", not \"survival\""),
    list(quote(predict(fit, 10, se.fit = NA)), "`se.fit` must be TRUE or FALSE"),
    list(quote(predict(fit, 10, interval = "confidence", level = 1)), "`level` must be one number"),
    list(quote(predict(fit, 10, interval = "prediction")),
         "`interval` must be one of \"none\", \"confidence\", not \"prediction\""),
    list(quote(predict(fit, 10, interval = 2)), "`interval` must be one of \"none\", \"confidence\"")
  )
  for (b in bad) expect_error(eval(b[[1L]]), b[[2L]], fixed = TRUE, info = deparse(b[[1L]]))
})

test_that("plot draws the bands of every type around the curve", {
  fit <- band_fits()$both_tails
  curve <- list(density = function(x) dlc(x, fit), logdensity = function(x) dlc(x, fit, log = TRUE),
                cdf = function(x) plc(x, fit), survival = function(x) plc(x, fit, lower.tail = FALSE))
  for (type in names(curve)) {
    bands <- drawn_polygons(plot(fit, type = type, conf.int = TRUE))
    expect_length(bands, 1L)
    b <- bands[[1L]]
    y <- curve[[type]](b$x)
    expect_true(all(b$lower <= y + 1e-12 & y <= b$upper + 1e-12), info = type)
    expect_true(mean(b$upper - b$lower > 1e-6) > 0.9, info = type)
  }
  expect_length(drawn_polygons(plot(fit)), 0L)
  expect_error(plot(fit, conf.int = "yes"), "`conf.int` must be TRUE or FALSE")
  # newdata (plot.lcph's) was passed on as a graphical parameter, with a warning.
  for (draw in list(quote(plot(fit, newdata = data.frame(x = 1))),
                    quote(lines(fit, type = "survival", newdata = data.frame(x = 1))))) {
    expect_error(eval(draw), "an lcfit fit has no covariates, so plot() takes no `newdata`",
                 fixed = TRUE)
  }
})
