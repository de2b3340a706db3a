# Checks of the measuring code itself: if the log-likelihood or the
# distribution evaluator were wrong, every agreement figure would be too.
# Run: Rscript -e 'testthat::test_dir("bench/tests")'
bench_dir <- normalizePath(file.path(testthat::test_path(), ".."))
for (f in c("simulate.R", "loglik.R", "peers.R", "timing.R"))
  source(file.path(bench_dir, f), local = TRUE)

test_that("loglinear_dist reproduces distributions with closed forms", {
  q <- c(-3, -0.5, 0, 0.3, 1, 2, 5)
  cases <- list(
    exponential = list(d = loglinear_dist(0, 0, right_slope = -1),
                       p = function(q) stats::pexp(q), f = function(q) stats::dexp(q)),
    laplace = list(d = loglinear_dist(0, log(0.5), left_slope = 1, right_slope = -1),
                   p = function(q) ifelse(q < 0, exp(q) / 2, 1 - exp(-q) / 2),
                   f = function(q) exp(-abs(q)) / 2),
    uniform = list(d = loglinear_dist(c(0, 1, 2), log(c(0.5, 0.5, 0.5))),
                   p = function(q) stats::punif(q, 0, 2), f = function(q) stats::dunif(q, 0, 2)),
    # density 2u on [0, 1] is not log-linear, but exp(u) / (e - 1) is
    exp_on_unit = list(d = loglinear_dist(c(0, 1), c(0, 1) - log(exp(1) - 1)),
                       p = function(q) pmin(pmax((exp(pmin(pmax(q, 0), 1)) - 1) / (exp(1) - 1), 0), 1),
                       f = function(q) ifelse(q >= 0 & q <= 1, exp(q) / (exp(1) - 1), 0)))
  for (name in names(cases)) {
    cs <- cases[[name]]
    expect_equal(cs$d$mass, 1, tolerance = 1e-12, label = name)
    expect_equal(cs$d$cdf(q), cs$p(q), tolerance = 1e-12, label = name)
    expect_equal(cs$d$surv(q), 1 - cs$p(q), tolerance = 1e-12, label = name)
    expect_equal(cs$d$density(q), cs$f(q), tolerance = 1e-12, label = name)
  }
})

test_that("loglinear_dist integrates its density, flat and steep segments included", {
  x <- c(-1, 0, 1e-9, 2, 3)
  phi <- c(-3, 0, 1e-13, -1, -30)       # concave, one nearly flat short segment
  d <- loglinear_dist(x, phi, left_slope = 3)
  for (q in c(-2, -0.5, 1e-10, 1, 2.5, 3)) {
    num <- stats::integrate(d$density, -Inf, q, rel.tol = 1e-10)$value
    expect_equal(d$cdf(q), num, tolerance = 1e-8)
  }
  expect_equal(d$cdf(10), d$mass)
  expect_equal(d$surv(-5) + d$cdf(-5), d$mass, tolerance = 1e-14)
  expect_false(anyNA(c(d$cdf(x), d$surv(x), d$density(x))))
})

test_that("the survival function keeps digits far in the upper tail", {
  d <- loglinear_dist(0, 0, right_slope = -1)
  expect_equal(d$surv(40), exp(-40), tolerance = 1e-12)
  expect_equal(1 - d$cdf(40), 0)          # why ic_loglik takes surv
  expect_equal(ic_loglik(40, Inf, d$cdf, d$density, d$surv), -40, tolerance = 1e-12)
})

test_that("ic_loglik scores every kind of row as the direct formula does", {
  shape <- 2; scale <- 1.3
  cdf <- function(q) stats::pweibull(q, shape, scale)
  dens <- function(q) stats::dweibull(q, shape, scale)
  rows <- data.frame(left  = c(0.5, 0.2, 0,   1.1, -Inf, 0.7, 0.7),
                     right = c(0.5, 0.9, 0.4, Inf, 0.3,  1.9, 1.9),
                     w     = c(1,   2,   1,   3,   1,    0.5, 0.5))
  direct <- with(rows, ifelse(left == right, log(dens(left)), log(cdf(right) - cdf(left))))
  expect_equal(ic_loglik(rows$left, rows$right, cdf, dens, weights = rows$w),
               sum(rows$w * direct), tolerance = 1e-13)
  expect_equal(ic_loglik(rows$left, rows$right, cdf, dens), sum(direct), tolerance = 1e-13)
  # an observation the distribution cannot produce
  expect_equal(ic_loglik(c(0.2, -2), c(0.9, -1), cdf, dens), -Inf)
  # ... unless it carries no weight
  expect_equal(ic_loglik(c(0.2, -2), c(0.9, -1), cdf, dens, weights = c(1, 0)),
               log(cdf(0.9) - cdf(0.2)))
  expect_error(ic_loglik(1, 0, cdf, dens))
})

test_that("the peers' fits are scored as the peers score them", {
  skip_if_not_installed("logcondens")
  x <- sim_exact(300, 11)
  fit <- quietly(fit_logcondens(x))
  d <- dist_logcondens(fit)
  pts <- c(min(x) - 1, stats::quantile(x, c(0.1, 0.5, 0.9)), max(x))
  own <- logcondens::evaluateLogConDens(pts, fit, which = 1:3)
  expect_equal(d$density(pts), own[, "density"], tolerance = 1e-10)
  expect_equal(d$cdf(pts), own[, "CDF"], tolerance = 1e-6)
  expect_equal(d$mass, 1, tolerance = 1e-6)

  skip_if_not_installed("logconcens")
  obs <- sim_censored(150, 12)
  fit <- quietly(fit_logcon(obs))
  d <- dist_logcon(fit)
  expect_equal(ic_loglik(obs[, 1], obs[, 2], d$cdf, d$density, d$surv) / nrow(obs),
               logconcens::loglike(fit), tolerance = 1e-8)
  finite <- is.finite(fit$tplus)
  expect_equal(d$cdf(fit$tplus[finite]), fit$Fhat, tolerance = 1e-8)
})

test_that("simulated censored data hold every kind of row and are reproducible", {
  obs <- sim_censored(2000, 5)
  expect_identical(obs, sim_censored(2000, 5))
  expect_true(all(obs[, "left"] <= obs[, "right"]))
  kinds <- table(censoring_kind(obs[, "left"], obs[, "right"]))
  expect_setequal(names(kinds), c("exact", "interval", "left", "right"))
  expect_true(all(kinds > 100))
  d <- sim_ph_interval(500, 6)
  expect_false(any(d$left == d$right))
  expect_true(all(d$left < d$right))
})

test_that("time_alternating rotates the order, records failures and honours the budget", {
  calls <- character(0)
  contenders <- list(
    a = function() { calls <<- c(calls, "a"); "A" },
    b = function() { calls <<- c(calls, "b"); warning("slow start"); "B" },
    bad = function() { calls <<- c(calls, "bad"); stop("no convergence\n at all") })
  t <- time_alternating(contenders, reps = 3)
  expect_identical(calls, c("a", "b", "bad", "b", "a", "a", "b"))
  expect_length(t$a$times, 3)
  expect_identical(t$b$result, "B")
  expect_identical(t$b$warnings, "slow start")
  expect_identical(t$a$warnings, character(0))
  expect_identical(t$bad$error, "no convergence at all")
  expect_length(t$bad$times, 0)
  expect_true(is.na(t$bad$median))

  slow <- time_alternating(list(s = function() Sys.sleep(0.05)), reps = 5, budget = 0.08)
  expect_length(slow$s$times, 2)
  expect_true(slow$s$capped)
})

test_that("loglog_slope recovers a power law", {
  n <- c(200, 1000, 5000, 20000)
  expect_equal(loglog_slope(n, 3e-5 * n^1.5)[["slope"]], 1.5)
  expect_true(is.na(loglog_slope(n, c(NA, NA, 1, NA))[["slope"]]))
})
