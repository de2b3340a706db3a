# Data shapes at the edges: times far from 0 against their spread, fits that
# put almost all their mass on one short stretch, formulas that index a
# matrix, and a Newton solve whose landing states cannot be differentiated.

test_that("a solve whose landing states have no finite Hessian ends (not converged)", {
  # Eight interval-censored rows, two covariates: the solve kept stepping
  # back to the state before the landing without counting a step.
  left <- c(0.68756772, 0.55700422, 0.5840429, 0.90836804, 0.71648077)
  right <- c(0.90563481, 0.70501996, 0.89104629, 1.072128, 0.76129003)
  x <- cbind(c(0.30243092, -0.39411451, 0.35840206, 0.036135738, 0.67070383),
             c(-0.60892638, 0.50495512, 1.0351035, -2.4142076, -0.78445901))
  rows <- c(1, 2, 2, 3, 3, 3, 4, 5)
  for (unit in c(1, 1e-8)) {
    fit <- .Call(tarvemix:::C_lc_newton_fit, left[rows] * unit, right[rows] * unit, rep(1, 8),
                 x[rows, ], c(0, Inf), numeric(), list())
    expect_false(fit$converged, info = unit)
    expect_true(is.finite(fit$loglik), info = unit)
  }
})

test_that("quantiles inside a segment too steep for exp() are finite and invert the cdf", {
  # exp(-logdens[1]) and the slope times the segment overflow a double.
  d <- tarvemix:::new_lcdist(c(0, 0.5), c(-731, 7.28))
  p <- c(1e-300, 0.01, 0.5, 0.99)
  q <- qlc(p, d)
  expect_true(all(is.finite(q)))
  expect_true(all(q > 0 & q <= 0.5))
  expect_equal(q[1], 0.5 + log(1e-300) / ((7.28 + 731) / 0.5), tolerance = 1e-6)
  expect_equal(plc(q, d), p, tolerance = 1e-9)
  # and the same segment falling
  m <- tarvemix:::new_lcdist(c(0, 0.5), c(7.28, -731))
  expect_equal(qlc(p, m, lower.tail = FALSE), 0.5 - q, tolerance = 1e-9)
})

test_that("a fit on the common part of overlapping intervals has bands and quantiles", {
  # Every interval holds [0.993, 1.0105]: the maximum puts its mass there,
  # with a steep first segment and an information with no free direction
  # left over the knot values.
  left <- c(0.132861, 0.268986, 0.992855, 0.43815, 0.109803, 0.137334, 0.946751,
            0.394271, 0.382168, 0.90827, 0.81037, 0.669965, 0.388346, 0.939395)
  right <- c(1.79396, 1.35128, 1.71002, 1.95416, 1.8811, 1.27546, 1.98152, 1.86005,
             1.76245, 1.36868, 1.30266, 1.40583, 1.01665, 1.01051)
  fit <- lcfit(cbind(left, right))
  expect_true(fit$converged)
  band <- suppressWarnings(predict(fit, c(0.5, 0.97, 1.5), interval = "confidence"))
  expect_equal(band$fit[[1]], 1)
  expect_equal(band$fit[[3]], 0)
  q <- suppressWarnings(predict(fit, type = "quantile", p = c(0.01, 0.5), se.fit = TRUE))
  expect_true(all(q$fit >= 0.99 - 1e-9 & q$fit <= 1.01051 + 1e-9))
  # The information of nothing but coefficients that is not positive
  # definite, and one of no parameter at all, have no inverse.
  expect_null(tarvemix:::unit_information_inverse(matrix(-1, 1, 1), 1L))
  expect_null(tarvemix:::unit_information_inverse(matrix(0, 0, 0), 0L))
})

test_that("ends a relative 1e-12 apart stay apart where that is much of the data's spread", {
  # Times near 1e9 a unit apart: ends 4e-4 apart are distinct measurements.
  near <- c(0.1, 0.1004, 0.35, 0.5, 0.5003, 0.7, 0.9)
  left <- near; right <- near + c(0.3, 0.2, 0.4, 0.25, 0.1, 0.3, 0.2)
  far <- lcfit(cbind(1e9 + left, 1e9 + right))
  here <- lcfit(cbind(1 + left, 1 + right))
  expect_equal(far$loglik, here$loglik, tolerance = 1e-6)
  merge <- tarvemix:::merge_close_values
  expect_identical(merge(1e9 + c(0.1, 0.1004, 0.9)), 1e9 + c(0.1, 0.1004, 0.9))
  # With the data spread far wider, the relative tolerance still applies.
  expect_identical(merge(c(1e9, 1e9 + 1e-4, 1)), c(1e9, 1e9, 1))
})

test_that("rows censored far below the others do not widen the spread that merges ends", {
  # The rows right-censored near 7e8 have probability 1 at the maximum
  # wherever they lie: the ends near 1e9, 3e-4 and 4e-4 apart, stay apart
  # and the fits are those of the same rows near 1 without them. (With the
  # spread taken from all ends, those ends were merged and the fits, and
  # the log-likelihoods reported, were those of other data.)
  near <- c(0.1, 0.1004, 0.35, 0.5, 0.5003, 0.7, 0.9)
  left <- near; right <- near + c(0.3, 0.2, 0.4, 0.25, 0.1, 0.3, 0.2)
  x <- c(0, 1, 0, 1, 0, 1, 0)
  ends <- list(left = c(1e9 + left, 7e8, 6.5e8), right = c(1e9 + right, Inf, Inf))
  expect_identical(tarvemix:::merge_close_ends(ends, c(-Inf, Inf))$left, ends$left)
  expect_identical(tarvemix:::merge_close_ends(ends, 0, support = c(0, Inf), top = FALSE)$left,
                   ends$left)
  here <- lcfit(cbind(1 + left, 1 + right))
  far <- lcfit(cbind(ends$left, ends$right))
  expect_equal(far$loglik, here$loglik, tolerance = 1e-6)
  ph_here <- lcph(Surv(l, r, type = "interval2") ~ x,
                  data = data.frame(l = 1 + left, r = 1 + right, x = x))
  ph_far <- lcph(Surv(l, r, type = "interval2") ~ x,
                 data = data.frame(l = ends$left, r = c(1e9 + right, NA, NA), x = c(x, 0, 1)))
  expect_equal(ph_far$loglik, ph_here$loglik, tolerance = 1e-6)
  expect_equal(coef(ph_far), coef(ph_here), tolerance = 1e-4)
  # Rows without weight take no part in the spread either.
  w <- lcfit(cbind(c(1e9 + left, 1), c(1e9 + right, 2)), weights = c(rep(1, 7), 0))
  expect_equal(w$loglik, here$loglik, tolerance = 1e-6)
})

test_that("lcph accepts a column of a matrix in its formula", {
  set.seed(3)
  X <- cbind(rbinom(30, 1, 0.5), rnorm(30))
  time <- rexp(30) * exp(-0.5 * X[, 1])
  # one row known to outlive the largest event, so that the likelihood has a maximum
  status <- c(rep(1, 29), 0)
  time[30] <- max(time) + 1
  a <- lcph(Surv(time, status) ~ X[, 1] + X[, 2])
  b <- lcph(Surv(time, status) ~ g + z,
            data = data.frame(time = time, status = status, g = X[, 1], z = X[, 2]))
  expect_equal(unname(coef(a)), unname(coef(b)))
  expect_error(lcph(Surv(time) ~ X[, 1] + strata(X[, 1])), "strata")
})

test_that("lcph fits events near 1e9 whose tail continues the last segment", {
  # Mapped back from the engine's unit, the knots near 1e9 are rounded and
  # the tail's slope came out a rounding step above the last segment's.
  d <- data.frame(time = 1e9 + c(-1.611728e8, 1.1423247, -1.874136e8, -1.611728e8, 1.1626338,
                                 0.6834812, -1.874136e8, 1.2702827),
                  status = c(0, 1, 0, 0, 1, 1, 0, 1), x = c(0, 0, 0, 0, 0, 0, 0, 1))
  far <- suppressWarnings(lcph(Surv(time, status) ~ x, data = d))
  d$time <- d$time - 8e8
  here <- suppressWarnings(lcph(Surv(time, status) ~ x, data = d))
  # (positions near 1e9 are known to 1e-7; the slopes are near 30)
  expect_equal(far$loglik, here$loglik, tolerance = 1e-5)
  # a tail slope within rounding beyond its bound takes the bound; one
  # clearly beyond it is refused
  res <- list(knots = c(0, 1, 2), logdens = c(0, -1, -3), left_slope = NA_real_,
              right_slope = -2 + 1e-9)
  expect_equal(tarvemix:::newton_dist(res)$tail_slopes[["right"]], -2)
  res$right_slope <- -1.5
  expect_error(tarvemix:::newton_dist(res), "not concave")
})

test_that("rows right-censored far below a cluster far from 0 do not hide its kinks", {
  # A row right-censored below every other row's ends has probability 1 at
  # the maximum wherever it sits; moving it from 1.6e8 below the cluster to
  # just below it must not change the fit. (With the far rows widening the
  # scale of the kink directions, the fits stopped early, claiming
  # convergence at lower log-likelihoods.)
  events <- c(1.1626338, 1.2702827, 1.1423247, 0.6834812, 1.7299210, 0.7754527)
  ph <- function(below) {
    d <- data.frame(time = c(1e9 - below[1], 1e9 + events, 1e9 - below[2]),
                    status = c(0, rep(1, 6), 0), x = c(0, 0, 1, 0, 0, 0, 0, 0))
    lcph(Surv(time, status) ~ x, data = d)
  }
  uni <- function(below) {
    left <- c(0.62457955, NA, 0.72798479, 0.46918511, 0.53555441, 2.23261059, 1.11623931,
              1.01006544, 0.42577255, 1.39485526, 0.81595969, 0.10709381, NA, 0.22960317,
              1.3500309, 2.29804981, NA, NA, NA, 0.77498019)
    right <- c(1.35803866, Inf, 0.72798479, 0.79036319, 0.53555441, 2.51168597, 1.11623931,
               1.01006544, 0.42577255, 2.31836581, 0.81595969, 0.27844453, Inf, 1.11227238,
               1.3500309, 2.29804981, Inf, Inf, Inf, 1.47882926)
    cens <- is.na(left)
    left[cens] <- -below
    lcfit(cbind(1e9 + left, 1e9 + right))
  }
  cases <- list(
    list(fit = ph, far = c(1.611728e8, 1.874136e8), near = c(0.1, 0.2)),
    list(fit = uni, far = c(6.166191e8, 5.912521e8, 6.279111e8, 2.697000e8, 3.577652e6),
         near = c(0.5, 0.6, 0.7, 0.8, 0.9)))
  for (case in cases) {
    far <- case$fit(case$far)
    near <- case$fit(case$near)
    expect_true(far$converged)
    expect_true(near$converged)
    expect_lt(abs(far$loglik - near$loglik), 1e-6)
  }
})
