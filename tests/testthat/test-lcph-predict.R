# Survival probabilities and quantiles under proportional hazards, checked
# against a baseline whose survival function is known in closed form: the
# unit exponential, S0(t) = exp(-t), as a log-concave distribution with one
# segment and an exponential right tail.

unit_exponential <- new_lcdist(c(0, 1), c(0, -1), right_tail = TRUE)

test_that("survival is S0(t)^exp(lp), also far in the tail", {
  lp <- c(a = -1, b = 0, c = 2)
  times <- c(0, 0.3, 1, 5, 40)
  s <- survival_matrix(unit_exponential, lp, times)
  expect_equal(dim(s), c(3L, 5L))
  expect_equal(rownames(s), names(lp))
  expected <- exp(-outer(exp(lp), times))
  expect_equal(s, expected, tolerance = 1e-12, ignore_attr = TRUE)
  # exp(-40 * e^2) is about 1e-128: relative accuracy, not just absolute.
  expect_equal(unname(s["c", 5L] / expected[3L, 5L]), 1, tolerance = 1e-8)
})

test_that("the quantile at p solves S(t | x) = 1 - p", {
  lp <- c(-0.5, 0, 1.5)
  p <- c(0.01, 0.5, 0.9, 0.999)
  q <- quantile_matrix(unit_exponential, lp, p)
  expect_equal(q, outer(exp(-lp), -log1p(-p)), tolerance = 1e-10, ignore_attr = TRUE)
})

# Independent proportional-hazards log-likelihood over (beta, knot values).
pl_ph_loglik <- function(knots, tail, left, right, x, theta) {
  k <- ncol(x)
  beta <- theta[seq_len(k)]
  phi <- theta[-seq_len(k)]
  nu <- exp(drop(x %*% beta))
  sl <- pl_survival(knots, phi, FALSE, tail, left)
  sr <- pl_survival(knots, phi, FALSE, tail, right)
  sum(log(sl^nu - sr^nu))
}

test_that("survival and quantile standard errors are the delta method on an independent likelihood", {
  set.seed(21)
  d <- sim_ph(60)
  # The evaluator's tail continues the last segment, as the reference
  # engine's does (Newton fits: test-newton-bands.R).
  fit <- lcph(Surv(left, right, type = "interval2") ~ x1 + x2, data = d, engine = "reference")
  b <- fit$baseline
  tail <- !is.null(b$tail)
  x <- cbind(d$x1, d$x2)
  theta <- c(coef(fit), b$logdens)
  f <- function(th) pl_ph_loglik(b$knots, tail, fit$y$left, fit$y$right, x, th)
  v <- num_covariance(num_hessian(f, theta), 2L + which.max(b$logdens))
  nd <- data.frame(x1 = c(0, 1), x2 = c(0.5, -1))
  xn <- cbind(nd$x1, nd$x2)
  times <- c(4, 10, 20)
  pr <- predict(fit, nd, type = "survival", times = times, se.fit = TRUE)
  p <- c(0.3, 0.6)
  pq <- predict(fit, nd, type = "quantile", p = p, se.fit = TRUE)
  for (i in 1:2) {
    for (j in seq_along(times)) {
      s <- function(th) pl_survival(b$knots, th[-(1:2)], FALSE, tail, times[j])^exp(sum(xn[i, ] * th[1:2]))
      g <- num_grad(s, theta)
      expect_equal(pr$se.fit[i, j], sqrt(drop(g %*% v %*% g)), tolerance = 1e-4,
                   info = paste("row", i, "time", times[j]))
    }
    for (j in seq_along(p)) {
      q <- function(th) {
        stats::uniroot(function(t) {
          pl_survival(b$knots, th[-(1:2)], FALSE, tail, t)^exp(sum(xn[i, ] * th[1:2])) - (1 - p[j])
        }, c(b$knots[1L], 200), tol = 1e-13)$root
      }
      g <- num_grad(q, theta, h = 1e-6)
      expect_equal(pq$se.fit[i, j], sqrt(drop(g %*% v %*% g)), tolerance = 1e-3,
                   info = paste("row", i, "p", p[j]))
    }
  }
})

test_that("intervals: survival within [0, 1] around the estimate, risk from the linear predictor", {
  for (engine in c("newton", "reference")) {
    fit <- lcph(Surv(left, right, type = "interval2") ~ treatment, data = cosmesis,
                engine = engine)
    nd <- data.frame(treatment = c("RT", "RCT"))
    times <- c(0, fit$baseline$knots[1L] / 2, 10, 30, 60, 100)
    s <- predict(fit, nd, type = "survival", times = times, interval = "confidence", se.fit = TRUE)
    expect_equal(dim(s$lower), c(2L, 6L))
    expect_equal(dimnames(s$lower), dimnames(s$fit))
    expect_true(all(s$lower >= 0 & s$upper <= 1 & s$lower <= s$fit & s$fit <= s$upper))
    # Before the first knot the survival is surely 1.
    expect_equal(unname(s$lower[, 1:2]), matrix(1, 2, 2))
    expect_true(all(is.na(s$se.fit[, 1:2])))
    expect_true(all(s$upper[, 3:5] - s$lower[, 3:5] > 0.01))
    lp <- predict(fit, nd, type = "lp", se.fit = TRUE, interval = "confidence", level = 0.9)
    risk <- predict(fit, nd, type = "risk", se.fit = TRUE, interval = "confidence", level = 0.9)
    se_coef <- sqrt(vcov(fit)[1, 1])
    expect_equal(unname(lp$se.fit), c(0, se_coef))
    expect_equal(risk$lower, exp(lp$lower))
    expect_equal(risk$upper, exp(lp$upper))
    expect_equal(risk$se.fit, exp(lp$fit) * lp$se.fit)
    expect_equal(unname(lp$upper[2] - lp$fit[2]), stats::qnorm(0.95) * se_coef)
    # Quantile intervals on log time.
    q <- predict(fit, nd, type = "quantile", p = c(0.2, 0.5), interval = "confidence")
    expect_equal(log(q$upper / q$fit), log(q$fit / q$lower))
    expect_true(all(q$lower < q$fit & q$fit < q$upper))
  }
})

test_that("predict pads with NA where na.exclude left rows out, as coxph does", {
  na_rows <- function(v) unname(which(is.na(v)))
  set.seed(8)
  n <- 40
  d <- data.frame(time = round(rexp(n, 0.1), 1) + 0.1, status = rbinom(n, 1, 0.7),
                  x = rnorm(n), g = factor(sample(c("a", "b"), n, TRUE)))
  d$x[c(3, 17)] <- NA
  d$g[25] <- NA
  fit <- lcph(Surv(time, status) ~ x + g, data = d, na.action = na.exclude)
  cox <- survival::coxph(Surv(time, status) ~ x + g, data = d, na.action = na.exclude)
  for (type in c("lp", "risk")) {
    p <- predict(fit, type = type)
    expect_length(p, n)
    expect_equal(na_rows(p), na_rows(predict(cox, type = type)), info = type)
    ps <- predict(fit, type = type, se.fit = TRUE)
    expect_equal(na_rows(ps$se.fit), c(3L, 17L, 25L), info = type)
  }
  s <- predict(fit, type = "survival", times = c(5, 10), interval = "confidence")
  expect_equal(dim(s$fit), c(n, 2L))
  expect_equal(na_rows(s$lower[, 1]), c(3L, 17L, 25L))
  expect_equal(s$fit[-c(3, 17, 25), ],
               predict(fit, d[-c(3, 17, 25), ], type = "survival", times = c(5, 10)),
               ignore_attr = TRUE)
  # New data: one prediction per row, NA where a covariate is missing, by
  # default and with na.exclude (as coxph's default); na.omit drops the row.
  nd <- data.frame(x = c(0, NA, 1), g = c("a", "b", "b"))
  expect_equal(na_rows(predict(fit, nd, na.action = na.exclude)), 2L)
  expect_equal(na_rows(predict(cox, nd)), 2L)
  expect_equal(predict(fit, nd), predict(fit, nd, na.action = na.exclude))
  expect_equal(na_rows(predict(fit, nd, type = "survival", times = c(5, 10))[, 2]), 2L)
  expect_equal(predict(fit, nd)[-2], predict(fit, nd[-2, ]), ignore_attr = TRUE)
  expect_length(predict(fit, nd, na.action = na.omit), 2L)
  q <- predict(fit, nd, type = "quantile", p = 0.5, se.fit = TRUE, na.action = na.exclude)
  expect_equal(nrow(q$se.fit), 3L)
  expect_true(is.na(q$fit[2, 1]) && !anyNA(q$fit[-2, 1]))
  # Without na.exclude nothing is padded.
  fit_omit <- lcph(Surv(time, status) ~ x + g, data = d)
  expect_length(predict(fit_omit), n - 3L)
})

test_that("new data of another type than the fit's is refused by name; an all-NA column is missing", {
  # (veteran's largest time is an event that nothing outlives: lcph warns
  # that the likelihood has no maximum, which is not the point here.)
  fit <- without_no_maximum_warning(
    lcph(Surv(time, status) ~ trt + celltype + karno, data = survival::veteran))
  row <- function(...) {
    nd <- data.frame(trt = 1, celltype = "adeno", karno = 60)
    replace(nd, names(list(...)), list(...))
  }
  refused <- list(
    list(row(trt = "1"), "variable 'trt' was fitted with type \"numeric\" but type \"character\""),
    list(row(celltype = 2), "variable 'celltype' was fitted with type \"factor\" but type \"numeric\""),
    list(row(karno = factor(60)), "variable 'karno' was fitted with type \"numeric\" but type \"factor\""),
    list(row(celltype = "other"), "factor celltype has new level other"),
    list(row()[, c("trt", "karno")], "object 'celltype' not found")
  )
  for (r in refused) {
    expect_error(predict(fit, r[[1]]), paste("`newdata` does not fit the model:", r[[2]]),
                 fixed = TRUE, info = r[[2]])
    expect_error(model.matrix(fit, r[[1]]), paste("`data` does not fit the model:", r[[2]]),
                 fixed = TRUE, info = r[[2]])
  }
  # data.frame(x = NA) makes a logical column: a missing value of a number
  # (as coxph takes it) or of a factor alike.
  cox <- survival::coxph(Surv(time, status) ~ trt + celltype + karno, data = survival::veteran)
  expect_true(is.na(predict(cox, row(karno = NA))))
  for (nd in list(row(karno = NA), row(celltype = NA))) {
    expect_identical(unname(predict(fit, nd)), NA_real_)
    expect_identical(dim(predict(fit, nd, type = "survival", times = c(10, 50))), c(1L, 2L))
    expect_error(plot(fit, newdata = nd), "`newdata` has missing covariates")
  }
  expect_true(is.na(model.matrix(fit, row(karno = NA))[, "karno"]))
})

test_that("predict.lcph rejects unknown arguments and bad settings", {
  fit <- lcph(Surv(left, right, type = "interval2") ~ treatment, data = cosmesis)
  bad <- list(
    # times and p given for a type that does not use them would be ignored.
    list(quote(predict(fit, type = "quantile", times = c(0.1, 0.5))),
         "`times` is not used for type = \"quantile\": give the probabilities as `p`"),
    list(quote(predict(fit, type = "lp", times = 10)), "`times` is not used for type = \"lp\""),
    list(quote(predict(fit, type = "survival", times = 10, p = 0.2)),
         "`p` is used only for type = \"quantile\", not \"survival\""),
    list(quote(predict(fit, type = "survival", times = 10, conf.int = 0.9)),
         "predict() got `conf.int` it does not use"),
    list(quote(predict(fit, NULL, "lp", 10, 0.5, FALSE, "none", 0.95, na.omit, 3)),
         "predict() got an unnamed argument it does not use"),
    list(quote(predict(fit, se.fit = "yes")), "`se.fit` must be TRUE or FALSE"),
    list(quote(predict(fit, interval = "confidence", level = 0)), "`level` must be one number"),
    list(quote(predict(fit, interval = "prediction")),
         "`interval` must be one of \"none\", \"confidence\", not \"prediction\""),
    list(quote(predict(fit, type = "expected")),
         "`type` must be one of \"lp\", \"risk\", \"survival\", \"quantile\", not \"expected\""),
    # An empty vector was reported as not numeric or holding NA.
    list(quote(predict(fit, type = "survival", times = numeric(0))),
         "`times` is empty: give at least one time"),
    list(quote(predict(fit, type = "quantile", p = numeric(0))),
         "`p` is empty: give at least one probability"),
    list(quote(lcboot(fit, B = 2, times = numeric(0))), "`times` is empty: give at least one time")
  )
  for (b in bad) expect_error(eval(b[[1L]]), b[[2L]], fixed = TRUE, info = deparse(b[[1L]]))
})

test_that("plot.lcph draws one band around each curve", {
  fit <- lcph(Surv(left, right, type = "interval2") ~ treatment, data = cosmesis)
  nd <- data.frame(treatment = c("RT", "RCT"))
  bands <- drawn_polygons(plot(fit, newdata = nd, conf.int = TRUE, level = 0.9))
  expect_length(bands, 2L)
  for (i in 1:2) {
    b <- bands[[i]]
    s <- predict(fit, nd[i, , drop = FALSE], type = "survival", times = b$x,
                 interval = "confidence", level = 0.9)
    expect_true(all(b$lower <= s$fit + 1e-12 & s$fit <= b$upper + 1e-12))
    expect_equal(b$lower, as.vector(s$lower))
  }
  expect_length(drawn_polygons(plot(fit, conf.int = TRUE)), 1L)
  expect_length(drawn_polygons(plot(fit, newdata = nd)), 0L)
})
