# dlc(), plc(), qlc() and rlc() given an lcph fit: the distribution of one
# subject with `newdata`, a refusal that says how without it.

ph <- lcph(Surv(left, right, type = "interval2") ~ treatment, data = cosmesis)
rct <- data.frame(treatment = "RCT")

test_that("an lcph fit without newdata is refused with directions", {
  for (call in list(quote(dlc(10, ph)), quote(plc(10, ph)), quote(qlc(0.5, ph)),
                    quote(rlc(3, ph)))) {
    expect_error(eval(call), "give `newdata`, a data frame with one row", info = deparse(call))
  }
  expect_error(plc(10, ph, newdata = data.frame(treatment = c("RT", "RCT"))),
               "one row of covariates")
  expect_error(plc(10, ph, newdata = data.frame(treatment = NA_character_)), "missing covariates")
  uni <- lcfit(Surv(left, right, type = "interval2") ~ 1, data = cosmesis)
  expect_error(plc(10, uni, newdata = rct), "`newdata` is for proportional-hazards fits")
})

test_that("a subject's distribution is S0^exp(lp)", {
  r <- exp(coef(ph)[["treatmentRCT"]])
  t <- c(0, 5, 12, 24, 40, 60)
  s0 <- ref_baseline_survival(ph$baseline, t)
  expect_equal(plc(t, ph, newdata = rct), 1 - s0^r, tolerance = 1e-7)
  expect_equal(plc(t, ph, newdata = rct, lower.tail = FALSE, log.p = TRUE), r * log(s0),
               tolerance = 1e-7)
  expect_equal(plc(t, ph, newdata = rct, log.p = TRUE), log1p(-s0^r), tolerance = 1e-7)
  # The reference level gives the baseline itself.
  expect_equal(plc(t, ph, newdata = data.frame(treatment = "RT")), plc(t, ph$dist))
  # The density integrates to the distribution function.
  for (q in c(12, 30)) {
    area <- stats::integrate(function(u) dlc(u, ph, newdata = rct), 0, q,
                             subdivisions = 500L, rel.tol = 1e-9)$value
    expect_equal(area, plc(q, ph, newdata = rct), tolerance = 1e-6)
  }
  expect_equal(dlc(c(10, 20), ph, newdata = rct, log = TRUE),
               log(dlc(c(10, 20), ph, newdata = rct)))
  # Quantiles invert the distribution function, in both tails.
  p <- c(0.1, 0.5, 0.8)
  expect_equal(plc(qlc(p, ph, newdata = rct), ph, newdata = rct), p, tolerance = 1e-8)
  expect_equal(plc(qlc(p, ph, newdata = rct, lower.tail = FALSE), ph, newdata = rct,
                   lower.tail = FALSE), p, tolerance = 1e-8)
  set.seed(4)
  x <- rlc(5, ph, newdata = rct)
  set.seed(4)
  expect_equal(x, qlc(runif(5), ph, newdata = rct))
})

test_that("a subject's quantiles and NA/NaN positions match the baseline's conventions", {
  # Survival probabilities below exp()'s range, given on the log scale.
  q <- max(ph$baseline$knots) + c(100, 5000)
  ls <- plc(q, ph, newdata = rct, lower.tail = FALSE, log.p = TRUE)
  expect_lt(ls[2], -800)
  expect_equal(qlc(ls, ph, newdata = rct, lower.tail = FALSE, log.p = TRUE), q,
               tolerance = 1e-9)
  expect_equal(qlc(-1e-20, ph, newdata = rct, log.p = TRUE),
               qlc(log(1e-20), ph, newdata = rct, lower.tail = FALSE, log.p = TRUE))
  x <- c(NA, NaN, 10)
  for (f in list(dlc, plc, qlc)) {
    arg <- if (identical(f, qlc)) c(NA, NaN, 0.5) else x
    expect_identical(is.nan(f(arg, ph, newdata = rct)), c(FALSE, TRUE, FALSE))
    expect_identical(is.na(f(arg, ph, newdata = rct)), c(TRUE, TRUE, FALSE))
    expect_identical(is.nan(f(arg, ph$dist)), c(FALSE, TRUE, FALSE))
  }
})
